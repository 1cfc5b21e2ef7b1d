// Viking .shv and .sh2: a colour table in which each colour states how many
// stitch pairs it covers, then a stream of byte pairs that switches between
// short (8-bit) and long (16-bit, high byte first) moves. The file's y axis
// points down.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/byte_reader.h"
#include "core/stitch_file.h"
#include "formats/families.h"
#include "formats/hus_vip.h"
#include "formats/viking.h"

namespace thumbrix {
namespace {

// .shv: banner, name, a 4-bit preview picture, then the colour table.
constexpr std::size_t kShvNameLengthOffset = 86;
constexpr std::uint8_t kShvExtendedPicture = 255;  // A = B = 255: 16-bit picture size follows
constexpr std::size_t kShvPictureLead = 4;         // bytes before the picture
constexpr std::size_t kShvExtendedPictureLead = 8;
constexpr std::size_t kShvColourTableLead = 19;   // from the colour count to the first record
constexpr std::size_t kShvColourRecordSize = 14;  // uint32 BE pair count, colour code, 9 bytes

// .sh2: colour count at 0, records from 29.
constexpr std::size_t kSh2ColourTableOffset = 29;
constexpr std::size_t kSh2ColourRecordSize = 7;  // uint16 BE pair count, colour code, 4 bytes

constexpr std::uint8_t kControl = 0x80;
constexpr std::uint8_t kLongModeOn = 0x01;
constexpr std::uint8_t kLongModeOff = 0x02;
constexpr int kMaxMoveComponent = 10000;  // larger components are dropped
constexpr std::size_t kMaxThreadListLength = 255;

// Colour codes that name a Viking palette entry by their position here.
constexpr std::array<std::uint8_t, 29> kShvColourCodes = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 33, 34,
                                                          35, 19, 36, 20, 37, 21, 38, 22, 41, 25, 42, 26, 43, 27};

std::uint8_t MapShvColourCode(std::uint8_t code) {
  for (std::size_t i = 0; i < kShvColourCodes.size(); ++i)
    if (kShvColourCodes[i] == code) return std::uint8_t(i);
  return code;
}

struct TShvLayout {
  std::size_t ColourTable = 0;  // first colour record
  std::size_t RecordSize = 0;
  std::size_t Stream = 0;  // first stitch pair
};

// Walks the header to the colour table and the stitch stream. Nothing is
// validated here: positions beyond the file simply leave no stitches.
TShvLayout LocateShvParts(const TByteReader& in, std::uint8_t member) {
  if (member == variant::Sh2) {
    std::size_t k = in.At(0);
    return {kSh2ColourTableOffset, kSh2ColourRecordSize, kSh2ColourTableOffset + kSh2ColourRecordSize * k};
  }
  std::size_t pos = kShvNameLengthOffset + 1 + in.At(kShvNameLengthOffset);
  std::size_t a = in.At(pos), b = in.At(pos + 1);
  pos += 2;
  std::size_t p;
  if (a == kShvExtendedPicture && b == kShvExtendedPicture) {
    std::size_t height = std::size_t(in.At(pos + 1)) << 8 | in.At(pos + 2);
    std::size_t width = std::size_t(in.At(pos + 3)) << 8 | in.At(pos + 4);
    p = pos + 5 + kShvExtendedPictureLead + height * ((width + 1) / 2);
  } else {
    p = pos + kShvPictureLead + a * ((b + 1) / 2);
  }
  std::size_t k = in.At(p);
  std::size_t table = p + kShvColourTableLead;
  return {table, kShvColourRecordSize, table + kShvColourRecordSize * k};
}

struct TShvColour {
  std::uint32_t PairCount = 0;
  std::uint8_t Code = 0;
};

// One colour record; bytes past the end of the file read as 0.
TShvColour ReadShvColour(TByteReader& in, std::size_t at, std::uint8_t member) {
  in.Seek(at);
  TShvColour c;
  c.PairCount = member == variant::Sh2 ? in.U16BE() : in.U32BE();
  c.Code = in.U8();
  return c;
}

// Writes one move (x right, y up); a move longer than 127 on an axis becomes
// jump records in proportion, the last piece a stitch. A long-mode move
// repositions the needle: all of its pieces are jumps.
void WriteShvMove(TStitchWriter& out, int x, int y, bool jump) {
  if (std::abs(x) > kMaxMoveComponent) x = 0;
  if (std::abs(y) > kMaxMoveComponent) y = 0;
  std::uint8_t signs = std::uint8_t((y < 0 ? kNegativeDy : 0) | (x < 0 ? kNegativeDx : 0));
  int ax = std::abs(x), ay = std::abs(y);
  while (ax > 0 || ay > 0) {
    int h = ax, g = ay;
    std::uint8_t code = jump ? kJump : kStitch;
    if (h > kMaxRecordMove) {
      code = kJump;
      h = kMaxRecordMove;
      g = RoundHalfEven(double(ay) * kMaxRecordMove / ax);
    }
    if (g > kMaxRecordMove) {
      code = kJump;
      g = kMaxRecordMove;
      h = RoundHalfEven(double(ax) * kMaxRecordMove / ay);
    }
    std::uint8_t flags = std::uint8_t(code | signs | (g == 0 ? kNegativeDy : 0) | (h == 0 ? kNegativeDx : 0));
    out.Record(flags, std::uint8_t(g), std::uint8_t(h));
    ax -= h;
    ay -= g;
  }
}

// The pair stream's state: short or long moves, and the X word of a long move
// waiting for its Y word.
class TShvPairReader {
 public:
  explicit TShvPairReader(TStitchWriter& out) : Out_(out) {}

  void Take(std::uint8_t first, std::uint8_t second) {
    if (first == kControl) {
      if (second == kLongModeOn) {
        Long_ = true;
        WantY_ = false;
      } else if (second == kLongModeOff) {
        Long_ = false;
      }
      return;
    }
    if (!Long_) {
      WriteShvMove(Out_, std::int8_t(first), -int(std::int8_t(second)), false);
      return;
    }
    auto word = std::int16_t(std::uint16_t(first << 8 | second));
    if (!WantY_) {
      X_ = word;
      WantY_ = true;
    } else {
      WantY_ = false;
      WriteShvMove(Out_, X_, -int(word), true);
    }
  }

 private:
  TStitchWriter& Out_;
  bool Long_ = false;
  bool WantY_ = false;
  std::int16_t X_ = 0;
};

}  // namespace

void TranslateShv(TTranslateCall& call) {
  if (call.Failed) return;
  call.ThreadList.clear();
  std::span<const std::uint8_t> bytes = call.Source;
  TByteReader in(bytes);
  TShvLayout layout = LocateShvParts(in, call.Variant);

  std::size_t nextColour = layout.ColourTable;
  auto readColour = [&] {
    TShvColour c = ReadShvColour(in, nextColour, call.Variant);
    nextColour += layout.RecordSize;
    if (call.ThreadList.size() < kMaxThreadListLength) call.ThreadList.push_back(char(MapShvColourCode(c.Code)));
    return c.PairCount;
  };

  TStitchExtent extent;
  {
    TStitchWriter out(call);
    TShvPairReader pairs(out);
    std::uint32_t colourPairs = readColour();
    std::uint32_t counter = 0;
    for (std::size_t at = layout.Stream; at + 1 < bytes.size() && !call.Failed; at += 2) {
      if (counter == colourPairs) {
        out.ColourChange();
        colourPairs = readColour();
        counter = 0;
      }
      pairs.Take(bytes[at], bytes[at + 1]);
      ++counter;
    }
    extent = out.Finish();
  }
  if (!call.Failed) call.HoopCode = HusHoopCode(extent);
}

// --- The family in the registry ----------------------------------------------

namespace {

constexpr TFormatRow kRows[] = {
    DesignRow(".shv", fmt::Shv, 29, TranslateShv, variant::Shv, ColoursOfViking, &kVikingHoops),
    DesignRow(".sh2", fmt::Sh2, 24, TranslateShv, variant::Sh2, ColoursOfViking, &kVikingHoops),
};

}  // namespace

std::span<const TFormatRow> ShvRows() { return kRows; }

}  // namespace thumbrix
