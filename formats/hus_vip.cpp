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
#include "core/file_access.h"
#include "core/stitch_file.h"
#include "formats/arcode.h"
#include "formats/hus_vip.h"
#include "formats/families.h"
#include "formats/colour_data.h"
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
  if (h.CommandOffset <= 0 || h.XOffset <= h.CommandOffset || h.YOffset <= h.XOffset) return false;
  if (std::uint64_t(h.YOffset) >= in.Size()) return false;
  if (std::abs(int(h.X1) - int(h.X2)) > kMaxBoundSpan || std::abs(int(h.Y1) - int(h.Y2)) > kMaxBoundSpan)
    return false;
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
  if (call.Failed || !FileExistsQuiet(call.Source)) return;
  auto fail = [&] {
    call.Failed = true;
    DeleteFileForce(call.Target);
  };
  std::vector<std::uint8_t> bytes;
  if (!ReadWholeFile(call.Source, bytes)) return fail();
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
      file.subspan(std::size_t(h.XOffset), std::size_t(h.YOffset - h.XOffset)),
      file.subspan(std::size_t(h.YOffset))};
  std::array<std::vector<std::uint8_t>, 3> expanded;
  for (std::size_t s = 0; s < sections.size(); ++s) {
    if (ArDecompress(sections[s], expanded[s], h.StitchCount) ||
        expanded[s].size() < std::size_t(h.StitchCount))
      return fail();
  }
  bytes = {};

  TStitchExtent extent;
  {
    TStitchWriter out(call.Target, call.Buffer, call.Failed);
    const auto &commands = expanded[0], &xs = expanded[1], &ys = expanded[2];
    for (std::size_t i = 0; i < std::size_t(h.StitchCount) && !call.Failed; ++i)
      out.Record(HusRecord(commands[i], std::int8_t(xs[i]), std::int8_t(ys[i])));
    out.Record(kEnd, 0, 0);
    out.Close();
  }
  if (call.Failed) return fail();
  if (!FinalizeStitchFile(call.Target, call.Failed, true, call.Reject, call.Buffer, extent)) return;
  call.HoopCode = call.Variant == variant::Hus ? HusHoopCode(extent) : VipHoopCode(extent);
}

// --- The family in the registry ----------------------------------------------

namespace {

// The fixed key of the scrambled colour block of .vip designs: K[1] is
// element 0.
constexpr std::array<std::uint8_t, 400> kVipColourKey{{
    0x2E, 0x82, 0xE4, 0x6F, 0x38, 0xA9, 0xDC, 0xC6, 0x7B, 0xB6, 0x28, 0xAC, 0xFD, 0xAA, 0x8A, 0x4E,
    0x76, 0x2E, 0xF0, 0xE4, 0x25, 0x1B, 0x8A, 0x68, 0x4E, 0x92, 0xB9, 0xB4, 0x95, 0xF0, 0x3E, 0xEF,
    0xF7, 0x40, 0x24, 0x18, 0x39, 0x31, 0xBB, 0xE1, 0x53, 0xA8, 0x1F, 0xB1, 0x3A, 0x07, 0xFB, 0xCB,
    0xE6, 0x00, 0x81, 0x50, 0x0E, 0x40, 0xE1, 0x2C, 0x73, 0x50, 0x0D, 0x91, 0xD6, 0x0A, 0x5D, 0xD6,
    0x8B, 0xB8, 0x62, 0xAE, 0x47, 0x00, 0x53, 0x5A, 0xB7, 0x80, 0xAA, 0x28, 0xF7, 0x5D, 0x70, 0x5E,
    0x2C, 0x0B, 0x98, 0xE3, 0xA0, 0x98, 0x60, 0x47, 0x89, 0x9B, 0x82, 0xFB, 0x40, 0xC9, 0xB4, 0x00,
    0x0E, 0x68, 0x6A, 0x1E, 0x09, 0x85, 0xC0, 0x53, 0x81, 0xD1, 0x98, 0x89, 0xAF, 0xE8, 0x85, 0x4F,
    0xE3, 0x69, 0x89, 0x03, 0xA1, 0x2E, 0x8F, 0xCF, 0xED, 0x91, 0x9F, 0x58, 0x1E, 0xD6, 0x84, 0x3C,
    0x09, 0x27, 0xBD, 0xF4, 0xC3, 0x90, 0xC0, 0x51, 0x1B, 0x2B, 0x63, 0xBC, 0xB9, 0x3D, 0x40, 0x4D,
    0x62, 0x6F, 0xE0, 0x8C, 0xF5, 0x5D, 0x08, 0xFD, 0x3D, 0x50, 0x36, 0xD7, 0xC9, 0xC9, 0x43, 0xE4,
    0x2D, 0xCB, 0x95, 0xB6, 0xF4, 0x0D, 0xEA, 0xC2, 0xFD, 0x66, 0x3F, 0x5E, 0xBD, 0x69, 0x06, 0x2A,
    0x03, 0x19, 0x47, 0x2B, 0xDF, 0x38, 0xEA, 0x4F, 0x80, 0x49, 0x95, 0xB2, 0xD6, 0xF9, 0x9A, 0x75,
    0xF4, 0xD8, 0x9B, 0x1D, 0xB0, 0xA4, 0x69, 0xDB, 0xA9, 0x21, 0x79, 0x6F, 0xD8, 0xDE, 0x33, 0xFE,
    0x9F, 0x04, 0xE5, 0x9A, 0x6B, 0x9B, 0x73, 0x83, 0x62, 0x7C, 0xB9, 0x66, 0x76, 0xF2, 0x5B, 0xC9,
    0x5E, 0xFC, 0x74, 0xAA, 0x6C, 0xF1, 0xCD, 0x93, 0xCE, 0xE9, 0x80, 0x53, 0x03, 0x3B, 0x97, 0x4B,
    0x39, 0x76, 0xC2, 0xC1, 0x56, 0xCB, 0x70, 0xFD, 0x3B, 0x3E, 0x52, 0x57, 0x81, 0x5D, 0x56, 0x8D,
    0x51, 0x90, 0xD4, 0x76, 0xD7, 0xD5, 0x16, 0x02, 0x6D, 0xF2, 0x4D, 0xE1, 0x0E, 0x96, 0x4F, 0xA1,
    0x3A, 0xA0, 0x60, 0x59, 0x64, 0x04, 0x1A, 0xE4, 0x67, 0xB6, 0xED, 0x3F, 0x74, 0x20, 0x55, 0x1F,
    0xFB, 0x23, 0x92, 0x91, 0x53, 0xC8, 0x65, 0xAB, 0x9D, 0x51, 0xD6, 0x73, 0xDE, 0x01, 0xB1, 0x80,
    0xB7, 0xC0, 0xD6, 0x80, 0x1C, 0x2E, 0x3C, 0x83, 0x63, 0xEE, 0xBC, 0x33, 0x25, 0xE2, 0x0E, 0x7A,
    0x67, 0xDE, 0x3F, 0x71, 0x14, 0x49, 0x9C, 0x92, 0x93, 0x0D, 0x26, 0x9A, 0x0E, 0xDA, 0xED, 0x6F,
    0xA4, 0x89, 0x0C, 0x1B, 0xF0, 0xA1, 0xDF, 0xE1, 0x9E, 0x3C, 0x04, 0x78, 0xE4, 0xAB, 0x6D, 0xFF,
    0x9C, 0xAF, 0xCA, 0xC7, 0x88, 0x17, 0x9C, 0xE5, 0xB7, 0x33, 0x6D, 0xDC, 0xED, 0x8F, 0x6C, 0x18,
    0x1D, 0x71, 0x06, 0xB1, 0xC5, 0xE2, 0xCF, 0x13, 0x77, 0x81, 0xC5, 0xB7, 0x0A, 0x14, 0x0A, 0x6B,
    0x40, 0x26, 0xA0, 0x88, 0xD1, 0x62, 0x6A, 0xB3, 0x50, 0x12, 0xB9, 0x9B, 0xB5, 0x83, 0x9B, 0x37,
}};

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
  if (!FileExistsQuiet(call.Design)) return;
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
