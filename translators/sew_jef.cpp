// Janome .sew, .jef and .je2 and Elna .emd: a header, then byte pairs of
// signed 8-bit x and y steps (y upwards), with 0x80 escaping a control pair.
// The Elna design is read twice: the second pass puts the centre of the first
// pass's extent at the origin.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/byte_reader.h"
#include "core/file_access.h"
#include "core/stitch_file.h"
#include "translators/translators.h"

namespace thumbrix {
namespace {

enum class TJanomeKind { Sew, Jef, Emd };

std::optional<TJanomeKind> JanomeKindOf(std::uint8_t variant) {
  switch (variant) {
    case 14: return TJanomeKind::Sew;
    case 15: case 40: return TJanomeKind::Jef;  // .jef, .je2
    case 21: return TJanomeKind::Emd;
    default: return std::nullopt;
  }
}

constexpr std::uint64_t kSewStream = 7544;  // after the colour table and picture
constexpr std::uint64_t kEmdStream = 48;
constexpr std::uint64_t kJefStreamOffset = 0;  // int32: where the stream starts
constexpr std::uint64_t kJefHoopNumber = 32;   // int32

// Where the .sew design starts relative to its first stored move (0.1 mm).
constexpr int kSewStartX = -175, kSewStartY = 99;

constexpr std::uint8_t kEscape = 0x80;

enum class TControl { None, ColourChange, Jump, Join, End };

// The second byte of a control pair.
TControl DecodeControl(TJanomeKind kind, std::uint8_t code) {
  if (kind == TJanomeKind::Emd) {
    switch (code) {
      case 0x2A: return TControl::ColourChange;
      case 0x80: return TControl::Jump;
      case 0x7D: return TControl::Join;
      case 0xFD: return TControl::End;
      default: return TControl::None;
    }
  }
  switch (code) {
    case 0x01: return TControl::ColourChange;
    case 0x02: return TControl::Jump;
    case 0x10: return TControl::End;
    default: return TControl::None;
  }
}

// One Janome pair: a control code or a step. Writers that keep steps in
// -128..127 and negate y for the file produce two bytes no conforming writer
// does: +128 as 0x80 in the y byte, and -128 in the x byte, where 0x80 is the
// escape. The y byte is therefore read as +128, and an escape with an unknown
// code as a step of x -128.
struct TJanomeStep {
  TControl Control = TControl::None;
  int X = 0, Y = 0;
};

constexpr int JanomeYStep(std::uint8_t b) { return b == 0x80 ? 128 : int(std::int8_t(b)); }

TJanomeStep DecodeJanomePair(std::uint8_t first, std::uint8_t second) {
  if (first == kEscape) {
    TControl control = DecodeControl(TJanomeKind::Jef, second);
    if (control != TControl::None) return {control};
    return {TControl::None, -128, JanomeYStep(second)};
  }
  return {TControl::None, int(std::int8_t(first)), JanomeYStep(second)};
}

// Janome hoop number in a .jef header to hoop code.
constexpr std::uint8_t JefHoopCode(std::int32_t number) {
  switch (number) {
    case 0: return 101;  // 110 x 110 mm
    case 1: return 100;  // 50 x 50 mm
    case 3: return 112;  // 126 x 110 mm
    default: return 102; // 140 x 200 mm
  }
}
constexpr std::uint8_t kSewHoop = 109;  // 125 x 90 mm

// Elna hoops, smallest first: the first whose half-sizes hold the design.
struct TElnaHoop {
  int HalfWidth, HalfHeight;  // 0.1 mm, strict limits on twice the extent
  std::uint8_t Code;
};
constexpr std::array<TElnaHoop, 6> kElnaHoops = {{{550, 550, 160},
                                                  {1140, 1140, 161},
                                                  {1350, 2350, 162},
                                                  {2350, 1350, 163},
                                                  {2500, 4500, 164},
                                                  {4500, 2500, 165}}};
constexpr std::uint8_t kElnaLargestHoop = 164;

std::uint8_t ElnaHoopCode(const TStitchExtent& e) {
  int a = 2 * e.MaxU, b = -2 * e.MinU, c = 2 * e.MaxV, d = -2 * e.MinV;
  for (const auto& h : kElnaHoops)
    if (a < h.HalfWidth && b < h.HalfWidth && c < h.HalfHeight && d < h.HalfHeight) return h.Code;
  return kElnaLargestHoop;
}

// Gathers the steps of the stream into moves and writes them.
class TJanomeMoves {
 public:
  explicit TJanomeMoves(TStitchWriter& out) : Out_(out) {}

  bool Emit = true;
  bool JumpPending = false;

  void Add(int x, int y) {
    X_ += x;
    Y_ += y;
  }

  // Writes the gathered move: all jumps after a jump code (and a still stitch
  // to close the jump), else jumps for the part beyond 127 and one stitch.
  void Flush() {
    if (X_ != 0 || Y_ != 0) Out_.Move(X_, Y_, JumpPending ? kJump : kStitch);
    if (JumpPending) {
      Out_.Stitch(0, 0);
      JumpPending = false;
    }
    X_ = Y_ = 0;
  }

 private:
  TStitchWriter& Out_;
  long X_ = 0, Y_ = 0;
};

// One pass over the file. `centre` is the first move's adjustment of the
// second Elna pass. Returns the finalizer's extent.
TStitchExtent TranslatePass(const std::vector<std::uint8_t>& file, TJanomeKind kind, int centreX, int centreY,
                            TTranslateCall& call) {
  TByteReader in(file);
  std::uint64_t start = kSewStream;
  int firstX = 0, firstY = 0;
  bool firstMove = true;
  switch (kind) {
    case TJanomeKind::Sew:
      firstX = kSewStartX;
      firstY = kSewStartY;
      break;
    case TJanomeKind::Jef: {
      in.Seek(kJefStreamOffset);
      std::int32_t offset = in.S32LE();
      start = offset < 0 ? 0 : std::uint64_t(offset);
      in.Seek(kJefHoopNumber);
      call.HoopCode = JefHoopCode(in.S32LE());
      firstMove = false;
      break;
    }
    case TJanomeKind::Emd:
      start = kEmdStream;
      firstX = centreX;
      firstY = centreY;
      break;
  }

  TStitchExtent extent;
  TStitchWriter out(call);
  TJanomeMoves moves(out);
  for (std::uint64_t at = start; at + 1 < file.size() && !call.Failed; at += 2) {
    std::uint8_t first = file[std::size_t(at)], second = file[std::size_t(at + 1)];
    int x, y;
    if (kind == TJanomeKind::Emd) {
      if (first == kEscape) {
        TControl control = DecodeControl(kind, second);
        if (control == TControl::End) break;
        if (control == TControl::ColourChange) out.ColourChange();
        if (control == TControl::Jump) moves.JumpPending = true;
        if (control == TControl::Jump || control == TControl::Join) moves.Emit = false;
        continue;
      }
      x = std::int8_t(first);
      y = std::int8_t(second);
    } else {
      TJanomeStep step = DecodeJanomePair(first, second);
      if (step.Control == TControl::End) break;
      if (step.Control == TControl::ColourChange) out.ColourChange();
      if (step.Control == TControl::Jump) {
        moves.JumpPending = true;
        moves.Emit = false;
      }
      if (step.Control != TControl::None) continue;
      x = step.X;
      y = step.Y;
    }
    moves.Add(x, y);
    if (firstMove) {
      firstMove = false;
      moves.Add(firstX, firstY);
    }
    if (moves.Emit) moves.Flush();
    moves.Emit = true;
  }
  out.End();
  out.Close();
  if (call.Failed)
    DeleteFileForce(call.Target);
  else
    FinalizeStitchFile(call.Target, call.Failed, true, call.Reject, call.Buffer, extent);
  if (kind == TJanomeKind::Sew) call.HoopCode = kSewHoop;
  if (kind == TJanomeKind::Emd) call.HoopCode = ElnaHoopCode(extent);
  return extent;
}

}  // namespace

void TranslateSewJef(TTranslateCall& call) {
  if (call.Failed || !FileExistsQuiet(call.Source)) return;
  auto kind = JanomeKindOf(call.Variant);
  std::vector<std::uint8_t> file;
  if (!kind || !ReadWholeFile(call.Source, file)) {
    call.Failed = true;
    DeleteFileForce(call.Target);
    return;
  }
  TStitchExtent first = TranslatePass(file, *kind, 0, 0, call);
  if (*kind == TJanomeKind::Emd && !call.Failed) {
    // Second pass: the centre of the first pass's extent (origin included) to the origin.
    int centreX = detail::RoundHalfEven((double(first.MaxU) + first.MinU) / 2);
    int centreY = detail::RoundHalfEven((double(first.MaxV) + first.MinV) / 2);
    TranslatePass(file, *kind, centreX, centreY, call);
  }
}

}  // namespace thumbrix
