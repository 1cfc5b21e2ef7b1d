// Zeng Hsing .zhs: the header gives the offsets of the records (int32 at 0x0F)
// and of the thread block (int32 at 0x13: a colour count, that many red,
// green, blue triples, then thread names). Records of 3 bytes: a function
// byte, then an x and a y step of 8 bits each, interleaved over the two bytes.
#include <algorithm>
#include <cstdint>
#include <string>

#include "core/byte_reader.h"
#include "core/stitch_file.h"
#include "formats/colour_data.h"
#include "formats/families.h"
#include "formats/three_byte_records.h"

namespace thumbrix {
namespace {

constexpr std::uint64_t kZhsRecordsOffset = 0x0F;  // int32
constexpr std::uint64_t kZhsThreadsOffset = 0x13;  // int32

constexpr std::uint8_t kZhsJump = 0x01;
constexpr std::uint8_t kZhsStitch = 0x02;
constexpr std::uint8_t kZhsColourChange = 0x04;  // its step is not a move
constexpr std::uint8_t kZhsChecksum = 0x10;      // not a move either
constexpr std::uint8_t kZhsEnd = 0x80;
// Records of other functions move the needle with the next stitch or jump.

// The bits of x alternate with those of y: x takes bits 0, 2, 4 and 6 of the
// first byte and 1, 3, 5 and 7 of the second, y the others.
constexpr std::uint8_t kZhsEvenBits = 0x55, kZhsOddBits = 0xAA;

// A signed step; steps of 63 or more are stored one short.
constexpr int ZhsStep(std::uint8_t bits) {
  int v = std::int8_t(bits);
  if (v >= 63) return v + 1;
  if (v <= -63) return v - 1;
  return v;
}

struct TZhsStep {
  int Dx = 0, Dy = 0;
};

constexpr TZhsStep DecodeZhsStep(std::uint8_t first, std::uint8_t second) {
  std::uint8_t x = std::uint8_t((first & kZhsEvenBits) | (second & kZhsOddBits));
  std::uint8_t y = std::uint8_t((first & kZhsOddBits) | (second & kZhsEvenBits));
  return {ZhsStep(x), ZhsStep(y)};
}

constexpr std::size_t kMaxThreads = kPaletteEntries;

// Gathered moves beyond any design's extent are held there: the finalizer
// refuses the design, and no sum can overflow.
constexpr int kMaxGathered = 2 * kMaxDesignExtent;
constexpr int Gather(int sum, int step) { return std::clamp(sum + step, -kMaxGathered, kMaxGathered); }

std::uint64_t OffsetAt(TByteReader& source, std::uint64_t at) {
  std::uint8_t b[4] = {};
  source.Seek(at);
  if (source.Read(b, sizeof b) != sizeof b) return 0;
  return std::uint64_t(b[0]) | std::uint64_t(b[1]) << 8 | std::uint64_t(b[2]) << 16 | std::uint64_t(b[3]) << 24;
}

// The colour triples of the thread block, at most kMaxThreads of them.
std::string ReadZhsThreads(TByteReader& source, std::uint64_t at) {
  std::string triples;
  if (at == 0 || at >= source.Size()) return triples;
  std::uint8_t bytes[1 + 3 * kMaxThreads] = {};
  source.Seek(at);
  std::size_t got = source.Read(bytes, sizeof bytes);
  std::size_t count = std::min<std::size_t>(bytes[0], kMaxThreads);
  count = std::min(count, got == 0 ? 0 : (got - 1) / 3);
  triples.assign(reinterpret_cast<const char*>(bytes + 1), 3 * count);
  return triples;
}

}  // namespace

void TranslateZhs(TTranslateCall& call) {
  if (call.Failed) return;
  TByteReader source(call.Source);
  const std::uint64_t records = OffsetAt(source, kZhsRecordsOffset);
  call.ThreadList = ReadZhsThreads(source, OffsetAt(source, kZhsThreadsOffset));
  TStitchWriter out(call);
  int dx = 0, dy = 0;  // moves of records that neither stitch nor jump, gathered
  if (records >= kZhsThreadsOffset + 4) {
    ReadThreeByteRecords(call, source, records, [&](std::uint8_t function, std::uint8_t first, std::uint8_t second) {
      if (function == kZhsEnd) return true;
      if (function == kZhsChecksum) return false;
      TZhsStep step = DecodeZhsStep(first, second);
      switch (function) {
        case kZhsColourChange:
          out.ColourChange();
          dx = dy = 0;
          return false;
        case kZhsStitch:
        case kZhsJump:
          out.Move(dx + step.Dx, dy + step.Dy, function == kZhsStitch ? kStitch : kJump);
          dx = dy = 0;
          return false;
        default:
          dx = Gather(dx, step.Dx);
          dy = Gather(dy, step.Dy);
          return false;
      }
    });
  }
  out.Finish();
}

// --- The format in the registry ----------------------------------------------

namespace {

constexpr TFormatRow kRows[] = {
    DesignRow(".zhs", fmt::Zhs, 64, TranslateZhs, variant::None, ColoursOfTriples),
};

}  // namespace

std::span<const TFormatRow> ZhsRows() { return kRows; }

}  // namespace thumbrix
