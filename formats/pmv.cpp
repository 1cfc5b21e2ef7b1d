// Pfaff .pmv: a sewing machine's stitch pattern. Behind a 100-byte header come
// blocks, each a 16-bit stitch count and a 16-bit length (both little-endian),
// then that many stitches of two bytes: x, a 6-bit step along the pattern,
// and y, a 5-bit position across it (upwards), both in 0.25 mm and negative
// above half their range. A length of 256 or more ends the stitches; the
// tables behind them are not read. The pattern is sewn in one thread.
#include <cstdint>

#include "core/byte_reader.h"
#include "core/stitch_file.h"
#include "formats/families.h"

namespace thumbrix {
namespace {

constexpr std::uint64_t kPmvBlocksStart = 0x64;
constexpr std::uint16_t kPmvLastBlockLength = 256;  // this length or more: no stitches follow

// A step's or position's stored value with `bits` bits: values above half the
// range are negative (x: above 32, y: above 16); higher bits are ignored.
constexpr int PmvSigned(std::uint8_t stored, int bits) {
  const int value = stored & ((1 << bits) - 1);
  return value > (1 << (bits - 1)) ? value - (1 << bits) : value;
}

// A coordinate in 0.25 mm as 0.1 mm, halves rounded away from zero.
constexpr std::int64_t PmvTenths(std::int64_t quarters) {
  const std::int64_t halves = 5 * quarters;  // 0.05 mm
  return halves >= 0 ? (halves + 1) / 2 : -((1 - halves) / 2);
}

static_assert(PmvSigned(33, 6) == -31 && PmvSigned(32, 6) == 32 && PmvSigned(17, 5) == -15 && PmvSigned(16, 5) == 16);
static_assert(PmvTenths(1) == 3 && PmvTenths(-1) == -3 && PmvTenths(2) == 5 && PmvTenths(-3) == -8);

}  // namespace

void TranslatePmv(TTranslateCall& call) {
  if (call.Failed) return;
  TByteReader source(call.Source);
  TStitchWriter out(call);
  source.Seek(kPmvBlocksStart);
  // The needle goes to the first stitch without sewing; x adds up, y is
  // where the needle stands across the pattern.
  std::int64_t along = 0, atX = 0, atY = 0;
  bool first = true;
  while (!call.Failed && source.Has(4)) {
    const std::uint16_t count = source.U16LE();
    if (source.U16LE() >= kPmvLastBlockLength) break;
    for (std::uint16_t i = 0; i < count && !call.Failed && source.Has(2); ++i) {
      along += PmvSigned(source.U8(), 6);
      const std::int64_t x = PmvTenths(along), y = PmvTenths(PmvSigned(source.U8(), 5));
      const int dx = int(x - atX), dy = int(y - atY);
      if (first && (dx != 0 || dy != 0)) out.Jump(dx, dy);
      if (!first) out.Stitch(dx, dy);
      first = false;
      atX = x;
      atY = y;
    }
  }
  out.Finish();
}

// --- The format in the registry ----------------------------------------------

namespace {

constexpr TFormatRow kRows[] = {
    DesignRow(".pmv", fmt::Pmv, 75, TranslatePmv, variant::None),
};

}  // namespace

std::span<const TFormatRow> PmvRows() { return kRows; }

}  // namespace thumbrix
