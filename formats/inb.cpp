// Inbro .inb: an 8 KB header, then 3-byte records of |dx|, |dy| and a flags
// byte. The flags carry each step's sign in a pair of bits (x: 0x80 plus,
// 0x40 minus; y: 0x10 plus, 0x20 minus; y upwards) and the function in their
// low bits.
#include <cstdint>

#include "core/byte_reader.h"
#include "core/stitch_file.h"
#include "formats/families.h"
#include "formats/three_byte_records.h"

namespace thumbrix {
namespace {

constexpr std::uint64_t kInbRecordsStart = 0x2000;

constexpr std::uint8_t kInbXNegative = 0x40;
constexpr std::uint8_t kInbYNegative = 0x20;
constexpr std::uint8_t kInbColourChange = 0x01;
constexpr std::uint8_t kInbTrim = 0x02;  // the machine trims, then moves without sewing
constexpr std::uint8_t kInbEnd = 0x04;

enum class TInbFunction { Stitch, ColourChange, TrimAndMove, End };

constexpr TInbFunction InbFunction(std::uint8_t flags) {
  if (flags & kInbEnd) return TInbFunction::End;
  if (flags & kInbTrim) return TInbFunction::TrimAndMove;
  if (flags & kInbColourChange) return TInbFunction::ColourChange;
  return TInbFunction::Stitch;
}

struct TInbStep {
  int Dx = 0, Dy = 0;
};

constexpr TInbStep InbStep(std::uint8_t x, std::uint8_t y, std::uint8_t flags) {
  return {(flags & kInbXNegative) ? -int(x) : int(x), (flags & kInbYNegative) ? -int(y) : int(y)};
}

}  // namespace

void TranslateInb(TTranslateCall& call) {
  if (call.Failed) return;
  TByteReader source(call.Source);
  TStitchWriter out(call);
  ReadThreeByteRecords(call, source, kInbRecordsStart, [&](std::uint8_t x, std::uint8_t y, std::uint8_t flags) {
    TInbStep step = InbStep(x, y, flags);
    bool moves = step.Dx != 0 || step.Dy != 0;
    switch (InbFunction(flags)) {
      case TInbFunction::End: return true;
      case TInbFunction::Stitch: out.Stitch(step.Dx, step.Dy); break;
      case TInbFunction::TrimAndMove:
        out.Trim();
        if (moves) out.Jump(step.Dx, step.Dy);
        break;
      case TInbFunction::ColourChange:
        out.ColourChange();
        if (moves) out.Jump(step.Dx, step.Dy);
        break;
    }
    return false;
  });
  out.Finish();
}

// --- The format in the registry ----------------------------------------------

namespace {

constexpr TFormatRow kRows[] = {
    DesignRow(".inb", fmt::Inb, 59, TranslateInb, variant::None),
};

}  // namespace

std::span<const TFormatRow> InbRows() { return kRows; }

}  // namespace thumbrix
