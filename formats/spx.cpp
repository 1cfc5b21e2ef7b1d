// .spx: "%spx%", then nested blocks of a tag byte, two bytes and a big-endian
// 32-bit length. The block with tag 2 holds the stitches: records of the
// marker 0x80 0x2F, a big-endian 16-bit dy (upwards) and dx in 0.1 mm and one
// more byte, each followed by the marker 0x80 0x0F. No public description
// settles more than that; the layout is the one the sample files show.
#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "core/byte_reader.h"
#include "core/stitch_file.h"
#include "formats/families.h"

namespace thumbrix {
namespace {

constexpr std::array<std::uint8_t, 5> kSpxMagic{'%', 's', 'p', 'x', '%'};
constexpr std::array<std::uint8_t, 3> kStitchBlockTag{0x02, 0x01, 0x01};
constexpr std::size_t kBlockHeaderSize = 7;  // tag, two bytes, length
constexpr std::uint8_t kMarker = 0x80;
constexpr std::uint8_t kStitchMarker = 0x2F, kSeparator = 0x0F;
constexpr std::size_t kStitchRecordSize = 7;  // marker, dy, dx, one byte

bool HasMagic(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= kSpxMagic.size() && std::equal(kSpxMagic.begin(), kSpxMagic.end(), bytes.begin());
}

// The stitch block: the first block with the stitch tag whose length fits the
// file and whose content starts with a stitch record. Empty when none does.
std::span<const std::uint8_t> FindStitchBlock(std::span<const std::uint8_t> bytes) {
  for (std::size_t at = kSpxMagic.size(); at + kBlockHeaderSize + 2 <= bytes.size(); ++at) {
    if (!std::equal(kStitchBlockTag.begin(), kStitchBlockTag.end(), bytes.begin() + std::ptrdiff_t(at))) continue;
    TByteReader length(bytes.subspan(at + kStitchBlockTag.size(), 4));
    std::uint64_t size = length.U32BE();
    std::size_t content = at + kBlockHeaderSize;
    if (size > bytes.size() - content) continue;
    if (bytes[content] != kMarker || bytes[content + 1] != kStitchMarker) continue;
    return bytes.subspan(content, std::size_t(size));
  }
  return {};
}

}  // namespace

void TranslateSpx(TTranslateCall& call) {
  if (call.Failed) return;
  std::span<const std::uint8_t> bytes = call.Source;
  TStitchWriter out(call);
  // A file that is not one has no stitch block: the finalizer rejects it.
  TByteReader block(HasMagic(bytes) ? FindStitchBlock(bytes) : std::span<const std::uint8_t>{});
  while (block.Has(kStitchRecordSize) && !call.Failed) {
    if (block.U8() != kMarker || block.U8() != kStitchMarker) break;
    int dy = block.S16BE();
    int dx = block.S16BE();
    block.Skip(1);
    out.Stitch(dx, dy);
    if (block.Has(2) && block.At(block.Position()) == kMarker && block.At(block.Position() + 1) == kSeparator)
      block.Skip(2);
  }
  out.Finish();
}

// --- The family in the registry ----------------------------------------------

namespace {

constexpr TFormatRow kRows[] = {
    DesignRow(".spx", fmt::Spx, 72, TranslateSpx, variant::None),
};

}  // namespace

std::span<const TFormatRow> SpxRows() { return kRows; }

}  // namespace thumbrix
