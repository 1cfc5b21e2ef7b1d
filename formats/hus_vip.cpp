// Husqvarna .hus and Pfaff .vip: a fixed header with the stitch and colour
// counts, the design's bounds and the offsets of three ArCode sections that
// each expand to one byte per stitch: the commands, the X moves and the Y moves.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "core/byte_reader.h"
#include "core/stitch_file.h"
#include "formats/arcode.h"
#include "formats/colour_data.h"
#include "formats/families.h"
#include "formats/hus_vip.h"
#include "formats/viking.h"

namespace thumbrix {
namespace {

constexpr std::size_t kHusColoursOffset = 42;  // behind the fixed header: .hus colour indices, uint16 each
constexpr std::size_t kMaxThreadListLength = 255;
constexpr int kMaxBoundSpan = 10000;  // 0.1 mm, between the two bounds of an axis
// Far beyond any real design; keeps three expanded sections within a few MB
// whatever a damaged header claims.
constexpr std::int32_t kMaxHusStitches = 1 << 22;

constexpr std::uint8_t kHusStitch = 0x80;
constexpr std::uint8_t kHusColourChange = 0x84;

struct THusHeader {
  std::int32_t StitchCount = 0;
  std::int32_t ColourCount = 0;
  std::int16_t X1 = 0, Y1 = 0, X2 = 0, Y2 = 0;  // the design's bounds, in 0.1 mm
  std::int32_t CommandOffset = 0, XOffset = 0, YOffset = 0;
};

// Reads and checks the fixed header against the file size; false when the
// file cannot be a design.
bool ReadHusHeader(TByteReader& in, THusHeader& h) {
  in.Seek(4);  // signature, not used
  h.StitchCount = in.S32LE();
  h.ColourCount = in.S32LE();
  h.X1 = in.S16LE();
  h.Y1 = in.S16LE();
  h.X2 = in.S16LE();
  h.Y2 = in.S16LE();
  h.CommandOffset = in.S32LE();
  h.XOffset = in.S32LE();
  h.YOffset = in.S32LE();
  in.Skip(10);  // design name
  if (in.Overrun()) return false;
  if (h.StitchCount <= 0 || h.StitchCount > kMaxHusStitches) return false;
  // The sections give one record per stitch and the end record follows: a
  // count the record writer would refuse is refused before anything expands.
  if (h.StitchCount >= StitchRecordLimit(in.Size())) return false;
  if (h.CommandOffset <= 0 || h.XOffset <= h.CommandOffset || h.YOffset <= h.XOffset) return false;
  if (std::uint64_t(h.YOffset) >= in.Size()) return false;
  if (std::abs(int(h.X1) - int(h.X2)) > kMaxBoundSpan || std::abs(int(h.Y1) - int(h.Y2)) > kMaxBoundSpan) return false;
  if (std::int32_t(h.X1) * h.X2 > 0 || std::int32_t(h.Y1) * h.Y2 > 0) return false;
  return h.StitchCount > h.ColourCount;
}

// The record of one stitch from its command, X and Y bytes.
TStitchRecord HusRecord(std::uint8_t command, std::int8_t x, std::int8_t y) {
  std::uint8_t flags = command == kHusStitch ? kStitch : command == kHusColourChange ? kColourChange : kJump;
  if (y <= 0) flags |= kNegativeDy;
  if (x <= 0) flags |= kNegativeDx;
  return {flags, std::uint8_t(std::abs(int(y))), std::uint8_t(std::abs(int(x)))};
}

// Twice the farthest reach from the origin on each axis, from the finalizer's
// extents of the negated position.
struct TReach {
  int W, H;
};
TReach ReachOf(const TStitchExtent& e) {
  return {std::max(2 * int(e.MaxU), -2 * int(e.MinU)), std::max(2 * int(e.MaxV), -2 * int(e.MinV))};
}

// The hoop for a .vip design, by the same measure as .vi2.
std::uint8_t VipHoopCode(const TStitchExtent& extent) {
  auto [w, h] = ReachOf(extent);
  return VikingHoopForExtent(w, h);
}

}  // namespace

std::uint8_t HusHoopCode(const TStitchExtent& extent) {
  auto [w, h] = ReachOf(extent);
  if (w <= 1000 && h <= 1000) return 255;
  if (w <= 1010 && h <= 1710) return 247;
  if (w <= 1710 && h <= 1010) return 248;
  if (w <= 1510 && h <= 2410) return 253;
  if (w <= 2410 && h <= 1510) return 252;
  if (w <= 1510 && h <= 3610) return 246;
  if (w <= 3610 && h <= 1510) return 245;
  return h >= w ? 246 : 245;
}

void TranslateHusVip(TTranslateCall& call) {
  if (call.Failed) return;
  auto fail = [&] {
    call.Failed = true;
    call.Target->clear();
  };
  std::span<const std::uint8_t> bytes = call.Source;
  TByteReader in(bytes);
  THusHeader h;
  if (!ReadHusHeader(in, h)) return fail();

  call.ThreadList.clear();
  if (call.Variant == variant::Hus) {
    in.Seek(kHusColoursOffset);
    for (std::int32_t i = 0; i < h.ColourCount && call.ThreadList.size() < kMaxThreadListLength && in.Has(2); ++i)
      call.ThreadList.push_back(char(in.U16LE() & 0xFF));
  }

  std::span<const std::uint8_t> file(bytes);
  std::array<std::span<const std::uint8_t>, 3> sections = {
      file.subspan(std::size_t(h.CommandOffset), std::size_t(h.XOffset - h.CommandOffset)),
      file.subspan(std::size_t(h.XOffset), std::size_t(h.YOffset - h.XOffset)), file.subspan(std::size_t(h.YOffset))};
  std::array<std::vector<std::uint8_t>, 3> expanded;
  for (std::size_t s = 0; s < sections.size(); ++s) {
    if (ArDecompress(sections[s], expanded[s], h.StitchCount) || expanded[s].size() < std::size_t(h.StitchCount))
      return fail();
  }
  bytes = {};

  TStitchWriter out(call);
  const auto &commands = expanded[0], &xs = expanded[1], &ys = expanded[2];
  for (std::size_t i = 0; i < std::size_t(h.StitchCount) && !call.Failed; ++i)
    out.Record(HusRecord(commands[i], std::int8_t(xs[i]), std::int8_t(ys[i])));
  TStitchExtent extent = out.Finish();
  if (call.Failed) return;
  call.HoopCode = call.Variant == variant::Hus ? HusHoopCode(extent) : VipHoopCode(extent);
}

// --- The family in the registry ----------------------------------------------

namespace {

constexpr std::size_t kVipKeyBytes = kVipColourKey.size();

}  // namespace

// Each byte is scrambled with its key byte and the scrambled byte before it.
void UnscrambleVipColours(std::span<std::uint8_t> block) {
  std::uint8_t previous = 0;
  for (std::size_t i = 0; i < block.size() && i < kVipKeyBytes; ++i) {
    std::uint8_t c = block[i];
    block[i] = std::uint8_t(c ^ previous ^ kVipColourKey[i]);
    previous = c;
  }
}

namespace {

void ColoursOfVip(const TFormatColourCall& call) {
  TColourSource file(call.Design);
  std::size_t n = file.ByteAt(8);
  if (4 * n > kVipKeyBytes) n = kVipKeyBytes / 4;
  std::array<std::uint8_t, kVipKeyBytes> block;
  file.ReadAt(46, block.data(), 4 * n);
  UnscrambleVipColours(std::span(block.data(), 4 * n));
  for (std::size_t pos = 1; pos <= n; ++pos) call.Slots.Palette[pos] = ColourFromBytes(block.data() + 4 * (pos - 1));
}

constexpr TFormatRow kRows[] = {
    DesignRow(".hus", fmt::Hus, 24, TranslateHusVip, variant::Hus, ColoursOfViking, &kVikingHoops),
    DesignRow(".vip", fmt::Vip, 30, TranslateHusVip, variant::Vip, ColoursOfVip, &kVikingHoops),
};

}  // namespace

std::span<const TFormatRow> HusVipRows() { return kRows; }

}  // namespace thumbrix
