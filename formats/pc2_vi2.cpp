// Pfaff .pc2 and .vi2: a byte stream of signed (dx, dy) stitch pairs with
// commands escaped by 0x80. The file is read twice: the first pass measures the
// design, the second writes it centred on the middle of the measured box.
#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <string>

#include "core/byte_reader.h"
#include "core/stitch_file.h"
#include "formats/colour_data.h"
#include "formats/families.h"
#include "formats/pfaff.h"
#include "formats/viking.h"

namespace thumbrix {
namespace {

constexpr std::uint8_t kEscape = 0x80;
constexpr std::uint8_t kCommandPosition = '.';  // 4 bytes follow: X high, X low, Y high, Y low
constexpr std::uint8_t kCommandStop = '/';
constexpr std::uint8_t kVi2ColourMark = ')';
constexpr std::uint8_t kPc2FirstDigit = '0';
constexpr std::size_t kColourPosition = 5;  // escape byte that may carry a colour
constexpr std::size_t kMaxThreadList = 255;

// A move longer than this makes the design invalid anyway (it cannot fit in
// 1 m); clamping it keeps the number of records of one move bounded.
constexpr std::int64_t kMoveClamp = 2 * kMaxDesignExtent + 1;

// What the escape decoder reports for one byte.
enum class TPc2Event { None, Stitch, Jump, Colour, Stop };

// The byte-stream decoder: pairs outside escapes, commands inside them.
struct TPc2Decoder {
  bool Vi2 = false;
  std::int64_t X = 0, Y = 0;
  std::uint8_t ColourIndex = 0;  // valid after a Colour event

  bool InEscape = false;
  std::size_t Position = 0;  // of the byte inside the escape; 0 is the command
  int Pending = 0;           // data bytes of a position command still to come
  std::uint8_t Command = 0;
  std::uint8_t Saved = 0;  // high byte of a position value, or the .vi2 colour mark
  bool SecondOfPair = false;
  std::int8_t PairDx = 0;

  void StartPass() {
    X = Y = 0;
    InEscape = false;
    SecondOfPair = false;
  }

  TPc2Event Take(std::uint8_t b) {
    if (!InEscape) {
      if (b == kEscape) {
        InEscape = true;
        Position = 0;
        Pending = 0;
        return TPc2Event::None;
      }
      if (!SecondOfPair) {
        PairDx = std::int8_t(b);
        SecondOfPair = true;
        return TPc2Event::None;
      }
      SecondOfPair = false;
      X += PairDx;
      Y += std::int8_t(b);
      return TPc2Event::Stitch;
    }
    std::size_t at = Position++;
    if (at == 0) {
      Command = b;
      if (b == kCommandPosition) Pending = 4;
      return b == kCommandStop ? TPc2Event::Stop : TPc2Event::None;
    }
    if (Pending > 0) {
      --Pending;
      switch (at) {
        case 1:
        case 3: Saved = b; break;
        case 2: X = std::int16_t(std::uint16_t(Saved << 8 | b)); break;
        case 4: Y = std::int16_t(std::uint16_t(Saved << 8 | b)); return TPc2Event::Jump;
      }
      return TPc2Event::None;
    }
    if (b == kEscape) {
      InEscape = false;
      return TPc2Event::None;
    }
    if (!Vi2) {
      if (at == kColourPosition && b >= kPc2FirstDigit) {
        ColourIndex = std::uint8_t(b - kPc2FirstDigit);
        return TPc2Event::Colour;
      }
    } else if (at == kColourPosition) {
      if (b == kVi2ColourMark) Saved = b;
    } else if (at == kColourPosition + 1 && Saved == kVi2ColourMark) {
      ColourIndex = b;
      return TPc2Event::Colour;
    }
    return TPc2Event::None;
  }
};

struct TBox {
  std::int64_t MinX = INT32_MAX, MinY = INT32_MAX, MaxX = INT32_MIN, MaxY = INT32_MIN;
  void Widen(std::int64_t x, std::int64_t y) {
    if (x < MinX) MinX = x;
    if (x > MaxX) MaxX = x;
    if (y < MinY) MinY = y;
    if (y > MaxY) MaxY = y;
  }
};

std::int64_t Clamp(std::int64_t v) { return v > kMoveClamp ? kMoveClamp : v < -kMoveClamp ? -kMoveClamp : v; }

// Writes the move from the previous point to the decoder's point.
class TPc2Mover {
 public:
  TPc2Mover(TStitchWriter& out, bool turned) : Out_(out), Turned_(turned) {}

  std::int64_t PreviousX = 0, PreviousY = 0;

  void MoveTo(std::int64_t x, std::int64_t y, bool jump, bool suppress) {
    // The stream's y grows downward; .pc2 designs are also a quarter turn round.
    std::int64_t dx = Turned_ ? PreviousY - y : x - PreviousX;
    std::int64_t dy = Turned_ ? PreviousX - x : PreviousY - y;
    PreviousX = x;
    PreviousY = y;
    if (dx == 0 && dy == 0) {
      if (!suppress) Out_.Record(MakeRecord(kStitch, 0, 0));
      return;
    }
    Out_.Move(int(Clamp(dx)), int(Clamp(dy)), jump ? kJump : kStitch);
    if (jump) Out_.Record(MakeRecord(kStitch, 0, 0));
  }

 private:
  TStitchWriter& Out_;
  bool Turned_;
};

// The .pc2 trailer names the hoop: an offset at (size - 12) to a byte 1 or 2.
std::uint8_t ReadPc2Hoop(TByteReader& source) {
  std::uint64_t size = source.Size();
  if (size < 12) return 3;
  std::array<std::uint8_t, 4> b{};
  source.Seek(size - 12);
  if (source.Read(b.data(), b.size()) != b.size()) return 3;
  std::int32_t at = std::int32_t(std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 |
                                 std::uint32_t(b[3]) << 24);
  if (at < 0) return 3;
  source.Seek(std::uint64_t(at));
  if (source.Read(b.data(), 1) != 1) return 3;
  return b[0] == 1 ? 2 : 3;
}

}  // namespace

void TranslatePc2(TTranslateCall& call) {
  call.HoopCode = 3;
  call.ThreadList.clear();
  if (call.Failed) return;
  const bool pc2 = call.Variant == variant::Pc2;
  TByteReader source(call.Source);
  TStitchWriter out(call);
  std::uint8_t* chunk = call.Buffer.Chunk();

  TPc2Decoder decoder;
  decoder.Vi2 = !pc2;
  TPc2Mover mover(out, pc2);
  TBox box;
  for (int pass = 0; pass < 2 && !call.Failed; ++pass) {
    source.Seek(0);
    decoder.StartPass();
    call.ThreadList.assign(1, '\0');
    bool suppress = true, stop = false;
    while (!stop && !call.Failed) {
      std::size_t got = source.Read(chunk, kChunkSize);
      for (std::size_t at = 0; at < got && !stop && !call.Failed; ++at) {
        TPc2Event event = decoder.Take(chunk[at]);
        switch (event) {
          case TPc2Event::Stitch:
          case TPc2Event::Jump:
            if (pass == 0) {
              box.Widen(decoder.X, decoder.Y);
            } else {
              mover.MoveTo(decoder.X, decoder.Y, event == TPc2Event::Jump, suppress);
            }
            if (event == TPc2Event::Stitch) suppress = false;
            break;
          case TPc2Event::Colour:
            if (suppress) break;
            if (pass == 1) out.ColourChange();
            if (call.ThreadList.size() < kMaxThreadList) call.ThreadList.push_back(char(decoder.ColourIndex));
            break;
          case TPc2Event::Stop: stop = true; break;
          case TPc2Event::None: break;
        }
      }
      if (got < kChunkSize) break;
    }
    // The written design starts from the middle of the measured box.
    mover.PreviousX = (box.MinX + box.MaxX) / 2;
    mover.PreviousY = (box.MinY + box.MaxY) / 2;
  }
  if (pc2) call.HoopCode = ReadPc2Hoop(source);
  TStitchExtent extent = out.Finish();
  if (!pc2 && !call.Failed) {
    int width = 2 * std::max(-int(extent.MinU), int(extent.MaxU));
    int height = 2 * std::max(-int(extent.MinV), int(extent.MaxV));
    call.HoopCode = VikingHoopForExtent(width, height);
  }
}

// --- The family in the registry ----------------------------------------------

namespace {

// .pc2 and .vi2: the colour records behind the design, found through the
// offset in the file's last 8 bytes.
void ColoursOfPc2(const TFormatColourCall& call) {
  TColourSource file(call.Design);
  if (file.Size() < 8) return;
  file.Seek(file.OffsetAt(file.Size() - 8));
  std::uint8_t count[2];
  file.Read(count, 2);
  std::size_t n = count[0] | std::size_t(count[1]) << 8;
  if (n < 1 || n > kPaletteEntries) return;
  std::array<std::uint8_t, kRawColourBytes> records;
  file.Read(records.data(), 4 * n);
  ColoursFromRecords(call.ThreadList, records.data(), 0, n, call.Slots.Palette);
}

constexpr TFormatRow kRows[] = {
    DesignRow(".pc2", fmt::Pc2, 18, TranslatePc2, variant::Pc2, ColoursOfPc2, &kPfaffHoops),
    DesignRow(".vi2", fmt::Vi2, 30, TranslatePc2, variant::Vi2, ColoursOfPc2, &kVikingHoops),
};

}  // namespace

std::span<const TFormatRow> Pc2Vi2Rows() { return kRows; }

}  // namespace thumbrix
