// Compucon .xxx: byte pairs from offset 256, with 0x7F escape pairs for jumps,
// trims and colours and 5-byte records for long moves. The colours are
// numbered here and handed on in the thread list; the hoop follows the size.
#include <cstdint>
#include <span>
#include <vector>

#include "core/byte_reader.h"
#include "core/stitch_file.h"
#include "formats/colour_data.h"
#include "formats/families.h"
#include "formats/xxx.h"

namespace thumbrix {
namespace {

constexpr std::size_t kEndValueOffset = 252;
constexpr std::size_t kStreamStart = 256;

constexpr std::uint8_t kLongMove = 0x7D;
constexpr std::uint8_t kShortLongMove = 0x7E;  // long move split into pieces of at most 38
constexpr std::uint8_t kControl = 0x7F;
constexpr std::uint8_t kControlJump = 0x01;
constexpr std::uint8_t kControlTrim = 0x03;
constexpr std::uint8_t kControlNextColour = 0x08;  // 0x09..0x0F: colour 1..7
constexpr std::uint8_t kControlLastColour = 0x0F;

constexpr int kLongPieceLimit = 127;
constexpr int kShortPieceLimit = 38;
constexpr std::uint8_t kColourWrap = 20;         // colour numbers run 1..20
constexpr std::size_t kLongestThreadList = 255;  // bytes

// Compucon hoops (0.1 mm). The first six are chosen by the design's reach
// from its start on each side: the first whose sides are strictly beyond
// twice the horizontal and twice the vertical reaches wins.
constexpr THoopEntry kXxxHoopList[] = {
    {150, {550, 550}},   {151, {1140, 1140}}, {152, {1300, 2400}}, {155, {1400, 2400}},
    {153, {2100, 4300}}, {154, {4300, 2100}}, {156, {500, 1500}},
};
constexpr std::size_t kXxxHoopsBySize = 6;
constexpr THoopTable kXxxHoopTable{{1300, 2400}, kXxxHoopList};

enum class TMarker { None, Jump, Trim };

// Writes one move, split into pieces of at most `limit`. Once a piece had to
// be cut short, that piece and all after it are jumps.
void WriteXxxMove(TStitchWriter& out, int x, int y, TMarker marker, int limit) {
  std::uint8_t flags = marker == TMarker::Jump ? kJump : marker == TMarker::Trim ? kTrim : kStitch;
  if (x == 0 && y == 0) {
    out.Record(MakeRecord(flags, 0, 0));
    return;
  }
  flags = std::uint8_t(flags | (y < 0 ? kNegativeDy : 0) | (x < 0 ? kNegativeDx : 0));
  long rx = x < 0 ? -long(x) : long(x), ry = y < 0 ? -long(y) : long(y);
  while (rx > 0 || ry > 0) {
    long h = rx, g = ry;
    if (h > limit) {
      flags = std::uint8_t((flags & 0xE0) | 0x01);
      h = limit;
      g = RoundHalfEven(double(ry) * limit / double(rx));
    }
    if (g > limit) {
      flags = std::uint8_t((flags & 0xE0) | 0x01);
      g = limit;
      h = RoundHalfEven(double(rx) * limit / double(ry));
    }
    if (g == 0 && h == 0) break;  // cannot happen with remaining movement; guards the loop
    std::uint8_t f = std::uint8_t(flags | (g == 0 ? kNegativeDy : 0) | (h == 0 ? kNegativeDx : 0));
    out.Record(f, std::uint8_t(g), std::uint8_t(h));
    rx -= h;
    ry -= g;
  }
}

}  // namespace

std::uint8_t XxxHoopFor(const TStitchExtent& e) {
  int a = 2 * e.MaxU, b = -2 * e.MinU, c = 2 * e.MaxV, d = -2 * e.MinV;
  for (const auto& h : std::span(kXxxHoopList).first(kXxxHoopsBySize))
    if (a < h.Size.Width && b < h.Size.Width && c < h.Size.Height && d < h.Size.Height) return h.Code;
  return kNoHoop;
}

void TranslateXxx(TTranslateCall& call) {
  if (call.Failed) return;
  std::span<const std::uint8_t> bytes = call.Source;
  TStitchWriter out(call);
  TByteReader in(bytes);

  // The stream ends at E when the pair at E is 0x7F 0x7F (or missing), else 256 further.
  in.Seek(kEndValueOffset);
  std::int64_t endValue = in.S32LE();
  if (endValue < 0) endValue = 0;
  std::uint64_t end = std::uint64_t(endValue);
  if (end + 1 < bytes.size() && !(bytes[end] == kControl && bytes[end + 1] == kControl)) end += 256;

  call.ThreadList.assign(1, char(1));
  std::uint8_t colour = 1;
  TMarker marker = TMarker::None;
  std::uint64_t p = kStreamStart;
  while (p < end && p + 1 < bytes.size() && !call.Failed) {
    std::uint8_t b = bytes[p], second = bytes[p + 1];
    if (marker != TMarker::None) {
      WriteXxxMove(out, std::int8_t(b), std::int8_t(second), marker, kLongPieceLimit);
      marker = TMarker::None;
    } else if (b == kLongMove || b == kShortLongMove) {
      if (p + 5 <= bytes.size()) {
        in.Seek(p + 1);
        int x = in.S16LE(), y = in.S16LE();
        WriteXxxMove(out, x, y, TMarker::None, b == kShortLongMove ? kShortPieceLimit : kLongPieceLimit);
        p += 3;
      }
      // A long record cut short by the end of the file is passed over by pairs.
    } else if (b == kControl) {
      // The end mark: what follows it is no longer stitch data, whatever E says.
      if (second == kControl) break;
      if (second == kControlJump) {
        marker = TMarker::Jump;
      } else if (second == kControlTrim) {
        marker = TMarker::Trim;
      } else if (second >= kControlNextColour && second <= kControlLastColour) {
        out.ColourChange();
        if (second == kControlNextColour)
          colour = colour >= kColourWrap ? 1 : std::uint8_t(colour + 1);
        else
          colour = std::uint8_t(second - kControlNextColour);
        if (call.ThreadList.size() < kLongestThreadList) call.ThreadList.push_back(char(colour));
      }
    } else {
      WriteXxxMove(out, std::int8_t(b), std::int8_t(second), TMarker::None, kLongPieceLimit);
    }
    p += 2;
  }
  TStitchExtent extent = out.Finish();
  if (!call.Failed) call.HoopCode = XxxHoopFor(extent);
}

// --- The family in the registry ----------------------------------------------

namespace {

// Colour records behind the stitches, at the offset stored at 252 (256 bytes
// further when the stitches do not end with 0x7F7F there).
void ColoursOfXxx(const TFormatColourCall& call) {
  TColourSource file(call.Design);
  std::uint64_t p = file.OffsetAt(252);
  std::uint8_t w[2];
  if (file.ReadAt(p, w, 2) > 0 && (w[0] | w[1] << 8) != 0x7F7F) p += 256;
  std::array<std::uint8_t, 80> records;
  file.ReadAt(p + 7, records.data(), records.size());
  ColoursFromRecords(call.ThreadList, records.data(), 1, 20, call.Slots.Palette);
}

constexpr TFormatRow kRows[] = {
    DesignRow(".xxx", fmt::Xxx, 11, TranslateXxx, variant::None, ColoursOfXxx, &kXxxHoopTable),
};

}  // namespace

std::span<const TFormatRow> XxxRows() { return kRows; }

}  // namespace thumbrix
