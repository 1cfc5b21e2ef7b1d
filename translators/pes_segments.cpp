// The segment list of a PES body: after "CSewSeg", blocks of 4-byte groups.
// A marker group (second byte 0x8_) names the block type (1 = jump), the next
// group the colour number and point count, then one group per point (int16 x,
// int16 y, y growing downwards). Each segment carries its own translation.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/byte_reader.h"
#include "core/file_access.h"
#include "core/stitch_file.h"
#include "translators/pes_segments.h"

namespace thumbrix {
namespace {

constexpr std::array<std::uint8_t, 7> kSegmentTag = {'C', 'S', 'e', 'w', 'S', 'e', 'g'};
constexpr std::int64_t kFirstTranslation = 41;  // TX, TY lie this far before the first segment
constexpr std::int64_t kLaterTranslation = 30;  // and this far before every later one
constexpr std::int64_t kSegmentGap = 64;        // from one segment's colour table to the next segment
constexpr std::size_t kMaxThreads = 255;
constexpr std::int64_t kReadChunk = std::int64_t(kChunkSize);

// The position just after the first "CSewSeg", or -1.
std::int64_t FindSegmentList(const std::vector<std::uint8_t>& file) {
  auto it = std::search(file.begin(), file.end(), kSegmentTag.begin(), kSegmentTag.end());
  return it == file.end() ? -1 : std::int64_t(it - file.begin()) + std::int64_t(kSegmentTag.size());
}

float FloatAt(const TByteReader& in, std::int64_t at) {
  TByteReader r = in;
  r.Seek(std::uint64_t(at));
  std::uint32_t bits = r.U32LE();
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

// A point coordinate: rounded to the nearest integer (ties to even) and
// truncated to 16 bits; a translation that is no number counts as 0.
std::int16_t PlacedCoordinate(float value) {
  if (!std::isfinite(value)) return 0;
  double d = std::fmod(double(value), 65536.0);
  return std::int16_t(std::uint16_t(std::int32_t(std::nearbyint(d)) & 0xFFFF));
}

bool IsMarker(const std::uint8_t* group) { return (group[1] & 0xF0) == 0x80; }

// Writes a move between two points: a stitch (split into jumps and a final
// stitch when long), or only jumps right after a jump block.
void WriteLongMove(TStitchWriter& out, int dx, int dy, bool jumpPending) {
  if (dx == 0 && dy == 0)
    out.Stitch(0, 0);
  else
    out.Move(dx, dy, jumpPending ? kJump : kStitch);
}

}  // namespace

void TranslatePesSegments(TTranslateCall& call) {
  if (call.Failed || !FileExistsQuiet(call.Source)) return;
  std::vector<std::uint8_t> file;
  std::int64_t e = -1;
  if (ReadWholeFile(call.Source, file)) e = FindSegmentList(file);
  TStitchExtent extent;
  if (e < 0) {
    // Nothing to read: no target, which the finalizer counts as invalid.
    DeleteFileForce(call.Target);
    FinalizeStitchFile(call.Target, call.Failed, true, call.Reject, call.Buffer, extent);
    return;
  }
  const TByteReader in(file);
  const std::int64_t size = std::int64_t(file.size());
  TByteReader header = in;
  header.Seek(8);
  const std::int64_t limit = header.S32LE();

  TStitchWriter out(call);
  call.ThreadList.clear();
  auto addThread = [&](unsigned colour) {
    if (call.ThreadList.size() < kMaxThreads) call.ThreadList.push_back(char(colour & 0xFF));
  };
  unsigned currentColour = 0;
  int px = 0, py = 0;
  bool headerExpected = false;
  int startX = 0, startY = 0;
  bool runaway = false;
  for (int segment = 0; !call.Failed && !runaway; ++segment) {
    const std::int64_t back = segment == 0 ? kFirstTranslation : kLaterTranslation;
    e = std::max(e, back);
    const float tx = FloatAt(in, e - back), ty = FloatAt(in, e - back + 4);

    bool first = true, jumpPending = false, jumpBlock = false, afterHeader = false;
    std::int64_t blockEnd = 0;
    int colourCounter = 1;
    e = std::max<std::int64_t>(e - 2, 0);
    const std::int64_t readStart = e;
    bool stopped = false;
    while (!stopped && !call.Failed && e + 4 <= size) {
      std::uint8_t group[4];
      std::memcpy(group, file.data() + e, 4);
      // Every chunk read before the first point is taken as starting with a
      // marker; in later segments that holds for the first chunk only.
      if ((e - readStart) % kReadChunk == 0 && first) {
        group[0] = 0x03;
        group[1] = 0x80;
        if (segment > 0) first = false;
      }
      if (IsMarker(group)) {
        headerExpected = true;
        jumpBlock = group[2] == 1;
        if (jumpBlock) jumpPending = true;
      } else if (headerExpected) {
        headerExpected = false;
        unsigned colour = unsigned(group[0] | group[1] << 8);
        unsigned count = unsigned(group[2] | group[3] << 8);
        blockEnd = e + 4 + 4 * std::int64_t(count);
        if (first) {
          currentColour = colour;
          addThread(colour);
        }
        if (colour != currentColour) {
          out.ColourChange();
          currentColour = colour;
          addThread(colour);
          ++colourCounter;
        }
        afterHeader = true;
      } else if (e == blockEnd) {
        stopped = true;
      } else {
        auto storedX = std::int16_t(group[0] | group[1] << 8);
        auto storedY = std::int16_t(group[2] | group[3] << 8);
        int x = PlacedCoordinate(float(storedX) + tx);
        int y = PlacedCoordinate(-float(storedY) - ty);
        if (first) {
          px = x;
          py = y;
          first = false;
          if (segment == 0) {
            startX = x;
            startY = y;
          }
        } else if (!jumpBlock && !afterHeader) {
          // A point beyond any valid design's reach from the start: the
          // finalizer will refuse the design, so stop writing records.
          if (std::abs(x - startX) > kMaxDesignExtent || std::abs(y - startY) > kMaxDesignExtent) {
            runaway = true;
            break;
          }
          WriteLongMove(out, x - px, y - py, jumpPending);
          px = x;
          py = y;
          jumpPending = false;
        } else if (afterHeader) {
          // The first point of a block repeats where the needle already is.
          afterHeader = false;
        }
      }
      e += 4;
    }
    if (runaway) break;
    // The next segment follows this one's colour table, behind two 0x80 marks.
    e = e + 4 * std::int64_t(colourCounter) - 2;
    if (e + 1 > limit || e + 1 >= size || file[std::size_t(e + 1)] != 0x80) break;
    e += kSegmentGap;
    if (e > limit || e - 1 >= size || file[std::size_t(e - 1)] != 0x80) break;
  }
  out.End();
  out.Close();
  if (call.Failed)
    DeleteFileForce(call.Target);
  else
    FinalizeStitchFile(call.Target, call.Failed, true, call.Reject, call.Buffer, extent);
}

}  // namespace thumbrix
