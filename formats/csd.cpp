// Singer/Poem .csd: every byte is scrambled with a keystream that depends on
// its file offset and on a seed taken from the first byte. Behind a 75-byte
// header of colours come 3-byte records already close to the stitch file's.
#include "formats/csd.h"

#include <array>
#include <cstdint>
#include <vector>

#include "core/byte_reader.h"
#include "core/stitch_file.h"
#include "formats/colour_data.h"
#include "formats/families.h"

namespace thumbrix {
namespace {

constexpr std::uint8_t kPlainModeMarker = 0x7C;  // raw first byte of plain-mode files
constexpr std::uint32_t kPlainSeed = 12;

constexpr std::size_t kColoursOffset = 8;  // 16 colours, red, green, blue
constexpr std::size_t kColoursLength = 48;
constexpr std::size_t kSequenceOffset = 58;  // one colour number per colour block
constexpr std::size_t kSequenceLength = 14;
constexpr std::size_t kRecordsOffset = 75;

// Record functions (flags AND 0x9F).
constexpr std::uint8_t kCsdStitch = 0x80;
constexpr std::uint8_t kCsdColour = 0x85;
constexpr std::uint8_t kCsdEnd = 0x87;
constexpr std::uint8_t kCsdSkip = 0x8A;
constexpr std::uint8_t kCsdJump = 0x90;

// Offsets (mod 768) at which permuted mode latches the high part of the position.
constexpr std::uint32_t kLatchPeriod = 768;
constexpr std::uint32_t kLatchSecond = 258;
constexpr std::uint32_t kLatchThird = 513;

}  // namespace

TCsdKey MakeCsdKey(std::uint8_t firstByte) {
  TCsdKey key;
  std::uint32_t seed;
  if (firstByte == kPlainModeMarker) {
    key.Permuted = false;
    seed = kPlainSeed;
  } else {
    key.Permuted = true;
    seed = firstByte == 0 ? 1u : firstByte;
  }
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return std::uint8_t(seed >> 16);
  };
  for (auto& b : key.S) b = next();
  for (auto& b : key.T) b = next();
  return key;
}

std::uint32_t CsdPositionValue(const TCsdKey& key, std::uint32_t offset) {
  if (!key.Permuted) return offset;
  // The latch holds the last offset at or before this one that lies 0, 258 or
  // 513 past a multiple of 768.
  std::uint32_t r = offset % kLatchPeriod, latch = offset - r;
  if (r >= kLatchThird)
    latch += kLatchThird;
  else if (r >= kLatchSecond)
    latch += kLatchSecond;
  return (latch & ~0xFFu) | kCsdPositionMap[offset & 0xFF];
}

std::uint8_t DescrambleCsdByte(const TCsdKey& key, std::uint8_t c, std::uint32_t offset) {
  std::uint32_t p = CsdPositionValue(key, offset);
  return std::uint8_t((c ^ key.T[p % key.T.size()]) - key.S[p % key.S.size()]);
}

void TranslateCsd(TTranslateCall& call) {
  if (call.Failed) return;
  std::vector<std::uint8_t> bytes(call.Source.begin(), call.Source.end());
  TStitchWriter out(call);

  TCsdKey key = MakeCsdKey(bytes.empty() ? 0 : bytes[0]);
  for (std::size_t n = 0; n < bytes.size(); ++n) bytes[n] = DescrambleCsdByte(key, bytes[n], std::uint32_t(n));

  call.ThreadList.clear();
  for (std::size_t n = kSequenceOffset; n < kSequenceOffset + kSequenceLength && n < bytes.size(); ++n)
    call.ThreadList.push_back(char(bytes[n]));
  for (std::size_t n = kColoursOffset; n < kColoursOffset + kColoursLength && n < bytes.size(); ++n)
    call.ThreadList.push_back(char(bytes[n]));

  bool ended = false;
  for (std::size_t at = kRecordsOffset; at + 2 < bytes.size() && !ended && !call.Failed; at += 3) {
    std::uint8_t f = bytes[at], dy = bytes[at + 1], dx = bytes[at + 2];
    std::uint8_t signs = f & kSignBits, code;
    switch (f & kCodeMask) {
      case kCsdSkip: continue;
      case kCsdStitch: code = kStitch; break;
      case kCsdColour: code = kColourChange, dy = 0, dx = 0; break;
      case kCsdEnd: code = kEnd, ended = true; break;
      case kCsdJump: code = kJump; break;
      default: code = kStitch; break;
    }
    std::uint8_t flags = std::uint8_t(code | signs | (dy == 0 ? kNegativeDy : 0) | (dx == 0 ? kNegativeDx : 0));
    out.Record(flags, dy, dx);
  }
  out.Finish();
}

// --- The family in the registry ----------------------------------------------

namespace {

// The thread list is 14 colour numbers followed by 16 colour triples.
void ColoursOfCsd(const TFormatColourCall& call) {
  const std::string& list = call.ThreadList;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(list.data());
  for (std::size_t pos = 1; pos <= 14 && pos <= list.size(); ++pos) {
    std::size_t b = bytes[pos - 1];
    if (b <= 15 && list.size() >= 17 + 3 * b) call.Slots.Palette[pos] = ColourFromBytes(bytes + 14 + 3 * b);
  }
}

constexpr TFormatRow kRows[] = {
    DesignRow(".csd", fmt::Csd, 34, TranslateCsd, variant::None, ColoursOfCsd),
};

}  // namespace

std::span<const TFormatRow> CsdRows() { return kRows; }

}  // namespace thumbrix
