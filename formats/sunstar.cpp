// Sunstar: .sst and the Sunstar dialect of .dat. Both hold 3-byte records of
// x, y and a function byte behind a fixed header, with y growing upwards in
// .dat and downwards in .sst:
// - .sst: magnitudes, signs in the function byte (0x40: x negative, 0x10: y
//   upwards), function in its low four bits;
// - .dat: x and y each a magnitude with its sign in bit 7, function byte whole.
#include <cstdint>
#include <optional>

#include "core/byte_reader.h"
#include "core/stitch_file.h"
#include "formats/families.h"
#include "formats/sunstar.h"
#include "formats/three_byte_records.h"

namespace thumbrix {
namespace {

constexpr std::uint64_t kSstRecordsStart = 0xA0;
constexpr std::uint8_t kSstNegativeX = 0x40;
constexpr std::uint8_t kSstUpwards = 0x10;
constexpr std::uint8_t kSstFunctionMask = 0x0F;
constexpr std::uint8_t kSstStitch = 0x00, kSstJump = 0x02, kSstEnd = 0x04;

constexpr std::uint64_t kSunstarDatRecordsStart = 256;
constexpr std::uint8_t kSignBit = 0x80;

struct TSunstarMove {
  std::uint8_t Code;  // kStitch, kJump, kEnd; kTrim or kColourChange before a jump
  int Dx, Dy;         // 0.1 mm, y upwards
};

// One .sst record. Functions the samples do not show move without a stitch, so
// the design is still drawn whole.
constexpr TSunstarMove DecodeSst(std::uint8_t x, std::uint8_t y, std::uint8_t function) {
  int dx = (function & kSstNegativeX) ? -int(x) : int(x);
  int dy = (function & kSstUpwards) ? int(y) : -int(y);
  switch (function & kSstFunctionMask) {
    case kSstStitch: return {kStitch, dx, dy};
    case kSstEnd: return {kEnd, 0, 0};
    case kSstJump:
    default: return {kJump, dx, dy};
  }
}

constexpr int SignMagnitude(std::uint8_t value) { return (value & kSignBit) ? -int(value & 0x7F) : int(value); }

// One Sunstar .dat record; nothing for a function that is not Sunstar's.
// Besides plain stitches (0x07) a run of stitches has a first (0x84) and a
// last one (0x87) around the jumps between runs; the sample files show them
// in designs of one colour as often as in designs of several, so neither is
// taken for a colour change.
constexpr std::optional<TSunstarMove> DecodeSunstarDat(std::uint8_t x, std::uint8_t y, std::uint8_t function) {
  int dx = SignMagnitude(x), dy = SignMagnitude(y);
  switch (function) {
    case 0x07:
    case 0x84:
    case 0x87: return TSunstarMove{kStitch, dx, dy};
    case 0x04: return TSunstarMove{kJump, dx, dy};
    case 0x80: return TSunstarMove{kTrim, dx, dy};
    case 0x00: return TSunstarMove{kEnd, 0, 0};
    default: return std::nullopt;
  }
}

}  // namespace

void TranslateSst(TTranslateCall& call) {
  if (call.Failed) return;
  TByteReader source(call.Source);
  TStitchWriter out(call);
  bool stitched = false;
  ReadThreeByteRecords(call, source, kSstRecordsStart, [&](std::uint8_t x, std::uint8_t y, std::uint8_t function) {
    const TSunstarMove move = DecodeSst(x, y, function);
    return WriteDecodedMove(move.Code, move.Dx, move.Dy, out, stitched);
  });
  out.Finish();
}

bool ReadSunstarDat(TTranslateCall& call, TByteReader& source, TStitchWriter& out) {
  if (source.Size() <= kSunstarDatRecordsStart) return false;
  bool stitched = false, first = true, sunstar = true;
  auto take = [&](std::uint8_t x, std::uint8_t y, std::uint8_t function) {
    auto move = DecodeSunstarDat(x, y, function);
    if (first) sunstar = move.has_value();
    first = false;
    return !move || WriteDecodedMove(move->Code, move->Dx, move->Dy, out, stitched);
  };
  ReadThreeByteRecords(call, source, kSunstarDatRecordsStart, take);
  return sunstar && !first;
}

// --- The family in the registry ----------------------------------------------

namespace {

constexpr TFormatRow kRows[] = {
    DesignRow(".sst", fmt::Sst, 71, TranslateSst, variant::None),
};

}  // namespace

std::span<const TFormatRow> SunstarRows() { return kRows; }

}  // namespace thumbrix
