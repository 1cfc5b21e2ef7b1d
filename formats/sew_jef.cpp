// Janome .sew, .jef, .je2 and .jpx and Elna .emd: a header, then byte pairs
// of signed 8-bit x and y steps (y upwards), with 0x80 escaping a control
// pair. A .jpx design is a .jef stream behind a header of its own.
// The Elna design is read twice: the second pass puts the centre of the first
// pass's extent at the origin.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/byte_reader.h"
#include "core/stitch_file.h"
#include "formats/colour_data.h"
#include "formats/families.h"

namespace thumbrix {
namespace {

enum class TJanomeKind { Sew, Jef, Jpx, Emd };

std::optional<TJanomeKind> JanomeKindOf(std::uint8_t member) {
  switch (member) {
    case variant::Sew: return TJanomeKind::Sew;
    case variant::Jef:
    case variant::Je2: return TJanomeKind::Jef;
    case variant::Jpx: return TJanomeKind::Jpx;
    case variant::Emd: return TJanomeKind::Emd;
    default: return std::nullopt;
  }
}

constexpr std::uint64_t kSewStream = 7544;  // after the colour table and picture
constexpr std::uint64_t kEmdStream = 48;
constexpr std::uint64_t kJefStreamOffset = 0;  // int32: where the stream starts
constexpr std::uint64_t kJefHoopNumber = 32;   // int32
constexpr std::uint64_t kJefColourCount = 24;  // int32, then Janome colour numbers (int32) from 116
constexpr std::uint64_t kJefColourNumbers = 116;
constexpr std::uint64_t kJpxStreamOffset = 0;  // int32: where the stream starts
constexpr std::uint64_t kJpxColourCount = 32;  // int32, then Janome colour numbers (int32) from 60
constexpr std::uint64_t kJpxColourNumbers = 60;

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
    case 0: return 101;   // 110 x 110 mm
    case 1: return 100;   // 50 x 50 mm
    case 3: return 112;   // 126 x 110 mm
    default: return 102;  // 140 x 200 mm
  }
}
constexpr std::uint8_t kSewHoop = 109;  // 125 x 90 mm

// Janome, numbers 1 to 78; index 0 is no thread and never looked up.
constexpr std::array<TColour, 79> kJanomePalette{{
    kFallbackColour,           MakeColour(0, 0, 0),       MakeColour(240, 240, 240), MakeColour(255, 255, 23),
    MakeColour(255, 102, 0),   MakeColour(47, 89, 51),    MakeColour(35, 115, 54),   MakeColour(101, 194, 200),
    MakeColour(171, 90, 150),  MakeColour(246, 105, 160), MakeColour(255, 0, 0),     MakeColour(156, 100, 69),
    MakeColour(11, 47, 132),   MakeColour(228, 195, 93),  MakeColour(72, 26, 5),     MakeColour(172, 156, 199),
    MakeColour(253, 245, 181), MakeColour(249, 153, 183), MakeColour(250, 179, 129), MakeColour(215, 189, 164),
    MakeColour(151, 5, 51),    MakeColour(160, 184, 204), MakeColour(127, 194, 28),  MakeColour(229, 229, 229),
    MakeColour(136, 155, 155), MakeColour(152, 214, 189), MakeColour(178, 225, 227), MakeColour(152, 243, 254),
    MakeColour(112, 169, 226), MakeColour(29, 84, 120),   MakeColour(7, 22, 80),     MakeColour(255, 187, 187),
    MakeColour(255, 96, 72),   MakeColour(255, 90, 39),   MakeColour(226, 161, 136), MakeColour(181, 148, 116),
    MakeColour(245, 219, 139), MakeColour(255, 204, 0),   MakeColour(255, 189, 227), MakeColour(195, 0, 126),
    MakeColour(168, 0, 67),    MakeColour(84, 5, 113),    MakeColour(255, 9, 39),    MakeColour(198, 238, 203),
    MakeColour(96, 133, 65),   MakeColour(96, 148, 24),   MakeColour(6, 72, 13),     MakeColour(91, 210, 181),
    MakeColour(76, 181, 143),  MakeColour(4, 145, 123),   MakeColour(89, 91, 97),    MakeColour(255, 255, 220),
    MakeColour(230, 101, 30),  MakeColour(230, 150, 90),  MakeColour(240, 156, 150), MakeColour(167, 108, 61),
    MakeColour(180, 90, 48),   MakeColour(110, 57, 55),   MakeColour(92, 38, 37),    MakeColour(98, 49, 189),
    MakeColour(20, 50, 156),   MakeColour(22, 95, 167),   MakeColour(196, 227, 157), MakeColour(253, 51, 163),
    MakeColour(238, 113, 175), MakeColour(132, 49, 84),   MakeColour(163, 145, 102), MakeColour(12, 137, 24),
    MakeColour(247, 242, 151), MakeColour(204, 153, 0),   MakeColour(199, 151, 50),  MakeColour(255, 157, 0),
    MakeColour(255, 186, 94),  MakeColour(252, 241, 33),  MakeColour(255, 71, 32),   MakeColour(0, 181, 82),
    MakeColour(2, 87, 181),    MakeColour(208, 186, 176), MakeColour(227, 190, 129),
}};

// Janome hoops by code (0.1 mm): .sew designs name 109 (every code not
// listed), .jef designs the hoop their header's number names.
constexpr THoopEntry kSewHoopList[] = {
    {105, {1400, 1250}}, {106, {1250, 1400}}, {107, {850, 700}}, {108, {700, 850}}, {110, {900, 1250}},
};
constexpr THoopTable kSewHoops{{1250, 900}, kSewHoopList};

constexpr THoopEntry kJefHoopList[] = {
    {100, {500, 500}},   {101, {1100, 1100}}, {103, {2300, 2000}}, {104, {2000, 2300}},
    {111, {2000, 1400}}, {112, {1260, 1100}}, {113, {1100, 1260}},
};
constexpr THoopTable kJefHoops{{1400, 2000}, kJefHoopList};

// Elna hoops; the first six, smallest first, are chosen by the design's size.
constexpr THoopEntry kElnaHoopList[] = {
    {160, {550, 550}},   {161, {1140, 1140}}, {162, {1350, 2350}}, {163, {2350, 1350}},
    {164, {2500, 4500}}, {165, {4500, 2500}}, {166, {500, 1200}},  {167, {1200, 500}},
};
constexpr std::size_t kElnaHoopsBySize = 6;
constexpr THoopTable kElnaHoops{{1350, 2350}, kElnaHoopList};
constexpr std::uint8_t kElnaLargestHoop = 164;

// The first hoop by size whose sides are strictly beyond twice the design's
// reach from the origin on each side.
std::uint8_t ElnaHoopCode(const TStitchExtent& e) {
  int a = 2 * e.MaxU, b = -2 * e.MinU, c = 2 * e.MaxV, d = -2 * e.MinV;
  for (const auto& h : std::span(kElnaHoopList).first(kElnaHoopsBySize))
    if (a < h.Size.Width && b < h.Size.Width && c < h.Size.Height && d < h.Size.Height) return h.Code;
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
TStitchExtent TranslatePass(std::span<const std::uint8_t> file, TJanomeKind kind, int centreX, int centreY,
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
    case TJanomeKind::Jpx: {
      in.Seek(kJpxStreamOffset);
      std::int32_t offset = in.S32LE();
      start = offset < 0 ? 0 : std::uint64_t(offset);
      firstMove = false;
      break;
    }
    case TJanomeKind::Emd:
      start = kEmdStream;
      firstX = centreX;
      firstY = centreY;
      break;
  }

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
  TStitchExtent extent = out.Finish();
  if (kind == TJanomeKind::Sew) call.HoopCode = kSewHoop;
  if (kind == TJanomeKind::Emd) call.HoopCode = ElnaHoopCode(extent);
  return extent;
}

}  // namespace

void TranslateSewJef(TTranslateCall& call) {
  if (call.Failed) return;
  auto kind = JanomeKindOf(call.Variant);
  std::span<const std::uint8_t> file = call.Source;
  if (!kind) {
    call.Failed = true;
    call.Target->clear();
    return;
  }
  TStitchExtent first = TranslatePass(file, *kind, 0, 0, call);
  if (*kind == TJanomeKind::Emd && !call.Failed) {
    // Second pass: the centre of the first pass's extent (origin included) to the origin.
    int centreX = RoundHalfEven((double(first.MaxU) + first.MinU) / 2);
    int centreY = RoundHalfEven((double(first.MaxV) + first.MinV) / 2);
    TranslatePass(file, *kind, centreX, centreY, call);
  }
}

// --- The family in the registry ----------------------------------------------

namespace {

void ColoursOfSew(const TFormatColourCall& call) {
  TColourSource file(call.Design);
  std::size_t n = std::min<std::size_t>(file.ByteAt(0), 200);
  std::array<std::uint8_t, 400> records;
  file.ReadAt(2, records.data(), 2 * n);
  for (std::size_t pos = 1; pos <= n; ++pos) {
    std::size_t b = records[2 * (pos - 1)];
    call.Slots.Palette[pos] = b >= 1 && b <= 78 ? kJanomePalette[b] : kFallbackColour;
    SetThreadNumber(call.Threads, TThreadChart::Janome, pos, b, kJanomeChartColours);
  }
}

// Janome colour numbers as int32 from `numbers`, their count as int32 at `countAt`.
void ColoursOfJanomeNumbers(const TFormatColourCall& call, std::uint64_t countAt, std::uint64_t numbers) {
  TColourSource file(call.Design);
  std::int32_t count = file.Int32(countAt);
  std::size_t n = count < 0 ? 0 : std::min<std::size_t>(std::size_t(count), kPaletteEntries);
  std::array<std::uint8_t, kRawColourBytes> values;
  file.ReadAt(numbers, values.data(), 4 * n);
  for (std::size_t pos = 1; pos <= n; ++pos) {
    std::int32_t v = Int32At(values.data() + 4 * (pos - 1));
    std::size_t b = v < 0 ? 0 : std::uint8_t(v);
    call.Slots.Palette[pos] = b >= 1 && b <= 78 ? kJanomePalette[b] : kFallbackColour;
    SetThreadNumber(call.Threads, TThreadChart::Janome, pos, b, kJanomeChartColours);
  }
}

void ColoursOfJef(const TFormatColourCall& call) { ColoursOfJanomeNumbers(call, kJefColourCount, kJefColourNumbers); }
void ColoursOfJpx(const TFormatColourCall& call) { ColoursOfJanomeNumbers(call, kJpxColourCount, kJpxColourNumbers); }

// .emd: the colours of a companion .col file.
void ColoursOfEmd(const TFormatColourCall& call) {
  if (!call.Companions) return;
  if (auto col = FindCompanion(call.Name, ".col")) ReadColFile(*col, call.Slots);
}

constexpr TFormatRow kRows[] = {
    DesignRow(".sew", fmt::Sew, 15, TranslateSewJef, variant::Sew, ColoursOfSew, &kSewHoops),
    DesignRow(".jef", fmt::Jef, 14, TranslateSewJef, variant::Jef, ColoursOfJef, &kJefHoops),
    DesignRow(".je2", fmt::Je2, 14, TranslateSewJef, variant::Je2, ColoursOfJef, &kJefHoops),
    DesignRow(".emd", fmt::Emd, 31, TranslateSewJef, variant::Emd, ColoursOfEmd, &kElnaHoops),
    DesignRow(".jpx", fmt::Jpx, 60, TranslateSewJef, variant::Jpx, ColoursOfJpx),
};

}  // namespace

std::span<const TFormatRow> SewJefRows() { return kRows; }

}  // namespace thumbrix
