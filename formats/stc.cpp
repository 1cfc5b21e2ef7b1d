// Gunold .stc: a 40-byte text header ("DESIGN:", "STITCHES:"), then 3-byte
// records of signed 8-bit x and y steps (y upwards) and a function byte.
#include <cstdint>

#include "core/byte_reader.h"
#include "core/stitch_file.h"
#include "formats/families.h"
#include "formats/three_byte_records.h"

namespace thumbrix {
namespace {

constexpr std::uint64_t kStcRecordsStart = 0x28;

constexpr std::uint8_t kStcJump = 0x00;
constexpr std::uint8_t kStcStitch = 0x01;
constexpr std::uint8_t kStcEnd = 0x19;  // every other function names the needle to change to

enum class TStcFunction { Jump, Stitch, ColourChange, End };

constexpr TStcFunction StcFunction(std::uint8_t function) {
  switch (function) {
    case kStcJump: return TStcFunction::Jump;
    case kStcStitch: return TStcFunction::Stitch;
    case kStcEnd: return TStcFunction::End;
    default: return TStcFunction::ColourChange;
  }
}

}  // namespace

void TranslateStc(TTranslateCall& call) {
  if (call.Failed) return;
  TByteReader source(call.Source);
  TStitchWriter out(call);
  ReadThreeByteRecords(call, source, kStcRecordsStart, [&](std::uint8_t x, std::uint8_t y, std::uint8_t function) {
    int dx = std::int8_t(x), dy = std::int8_t(y);
    switch (StcFunction(function)) {
      case TStcFunction::End: return true;
      case TStcFunction::Stitch: out.Stitch(dx, dy); break;
      case TStcFunction::Jump: out.Jump(dx, dy); break;
      case TStcFunction::ColourChange:
        out.ColourChange();
        if (dx != 0 || dy != 0) out.Jump(dx, dy);
        break;
    }
    return false;
  });
  out.Finish();
}

// --- The format in the registry ----------------------------------------------

namespace {

constexpr TFormatRow kRows[] = {
    DesignRow(".stc", fmt::Stc, 62, TranslateStc, variant::None),
};

}  // namespace

std::span<const TFormatRow> StcRows() { return kRows; }

}  // namespace thumbrix
