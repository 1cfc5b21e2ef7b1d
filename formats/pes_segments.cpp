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
#include "core/stitch_file.h"
#include "formats/pes_segments.h"

namespace thumbrix {
namespace {

constexpr std::array<std::uint8_t, 7> kSegmentTag = {'C', 'S', 'e', 'w', 'S', 'e', 'g'};
constexpr std::int64_t kFirstTranslation = 41;  // TX, TY lie this far before the first segment
constexpr std::int64_t kLaterTranslation = 30;  // and this far before every later one
constexpr std::int64_t kSegmentGap = 64;        // from one segment's colour table to the next segment
constexpr std::size_t kMaxThreads = 255;
constexpr std::int64_t kReadChunk = std::int64_t(kChunkSize);

// The position just after the first "CSewSeg", or -1.
std::int64_t FindSegmentList(std::span<const std::uint8_t> file) {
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

// Reads the segments one after another. The state that runs across segments
// (the current colour, the needle, whether a block header is due) lives in the
// decoder; what belongs to one segment lives in TSegment.
class TPesSegmentDecoder {
 public:
  TPesSegmentDecoder(std::span<const std::uint8_t> file, TTranslateCall& call, TStitchWriter& out)
      : File_(file), In_(file), Size_(std::int64_t(file.size())), Call_(call), Out_(out) {
    TByteReader header = In_;
    header.Seek(8);
    Limit_ = header.S32LE();
  }

  // Reads every segment from `e`, the position behind the segment tag.
  void Run(std::int64_t e) {
    for (int segment = 0; !Call_.Failed; ++segment) {
      TSegment s = StartSegment(segment, e);
      while (!s.Stopped && !Call_.Failed && e + 4 <= Size_) {
        TakeGroup(s, segment, e);
        if (Runaway_) return;
        e += 4;
      }
      if (!NextSegment(s, e)) return;
    }
  }

 private:
  struct TSegment {
    float Tx = 0, Ty = 0;  // the segment's translation
    std::int64_t ReadStart = 0;
    std::int64_t BlockEnd = 0;
    int ColourCounter = 1;
    bool First = true, JumpPending = false, JumpBlock = false, AfterHeader = false, Stopped = false;
  };

  TSegment StartSegment(int segment, std::int64_t& e) const {
    TSegment s;
    const std::int64_t back = segment == 0 ? kFirstTranslation : kLaterTranslation;
    e = std::max(e, back);
    s.Tx = FloatAt(In_, e - back);
    s.Ty = FloatAt(In_, e - back + 4);
    e = std::max<std::int64_t>(e - 2, 0);
    s.ReadStart = e;
    return s;
  }

  void TakeGroup(TSegment& s, int segment, std::int64_t e) {
    std::uint8_t group[4];
    std::memcpy(group, File_.data() + e, 4);
    // Every chunk read before the first point is taken as starting with a
    // marker; in later segments that holds for the first chunk only.
    if ((e - s.ReadStart) % kReadChunk == 0 && s.First) {
      group[0] = 0x03;
      group[1] = 0x80;
      if (segment > 0) s.First = false;
    }
    if (IsMarker(group)) {
      HeaderExpected_ = true;
      s.JumpBlock = group[2] == 1;
      if (s.JumpBlock) s.JumpPending = true;
    } else if (HeaderExpected_) {
      HeaderExpected_ = false;
      TakeBlockHeader(s, group, e);
    } else if (e == s.BlockEnd) {
      s.Stopped = true;
    } else {
      TakePoint(s, segment, group);
    }
  }

  void TakeBlockHeader(TSegment& s, const std::uint8_t* group, std::int64_t e) {
    unsigned colour = unsigned(group[0] | group[1] << 8);
    unsigned count = unsigned(group[2] | group[3] << 8);
    s.BlockEnd = e + 4 + 4 * std::int64_t(count);
    if (s.First) {
      CurrentColour_ = colour;
      AddThread(colour);
    }
    if (colour != CurrentColour_) {
      Out_.ColourChange();
      CurrentColour_ = colour;
      AddThread(colour);
      ++s.ColourCounter;
    }
    s.AfterHeader = true;
  }

  void TakePoint(TSegment& s, int segment, const std::uint8_t* group) {
    auto storedX = std::int16_t(group[0] | group[1] << 8);
    auto storedY = std::int16_t(group[2] | group[3] << 8);
    int x = PlacedCoordinate(float(storedX) + s.Tx);
    int y = PlacedCoordinate(-float(storedY) - s.Ty);
    if (s.First) {
      Px_ = x;
      Py_ = y;
      s.First = false;
      if (segment == 0) {
        StartX_ = x;
        StartY_ = y;
      }
    } else if (!s.JumpBlock && !s.AfterHeader) {
      // A point beyond any valid design's reach from the start: the
      // finalizer will refuse the design, so stop writing records.
      if (std::abs(x - StartX_) > kMaxDesignExtent || std::abs(y - StartY_) > kMaxDesignExtent) {
        Runaway_ = true;
        return;
      }
      WriteLongMove(Out_, x - Px_, y - Py_, s.JumpPending);
      Px_ = x;
      Py_ = y;
      s.JumpPending = false;
    } else if (s.AfterHeader) {
      // The first point of a block repeats where the needle already is.
      s.AfterHeader = false;
    }
  }

  // The next segment follows this one's colour table, behind two 0x80 marks;
  // false when there is none.
  bool NextSegment(const TSegment& s, std::int64_t& e) const {
    e = e + 4 * std::int64_t(s.ColourCounter) - 2;
    if (e + 1 > Limit_ || e + 1 >= Size_ || File_[std::size_t(e + 1)] != 0x80) return false;
    e += kSegmentGap;
    return !(e > Limit_ || e - 1 >= Size_ || File_[std::size_t(e - 1)] != 0x80);
  }

  void AddThread(unsigned colour) {
    if (Call_.ThreadList.size() < kMaxThreads) Call_.ThreadList.push_back(char(colour & 0xFF));
  }

  std::span<const std::uint8_t> File_;
  const TByteReader In_;
  const std::int64_t Size_;
  std::int64_t Limit_ = 0;
  TTranslateCall& Call_;
  TStitchWriter& Out_;
  unsigned CurrentColour_ = 0;
  int Px_ = 0, Py_ = 0;
  int StartX_ = 0, StartY_ = 0;
  bool HeaderExpected_ = false;
  bool Runaway_ = false;
};

}  // namespace

void TranslatePesSegments(TTranslateCall& call) {
  if (call.Failed) return;
  std::span<const std::uint8_t> file = call.Source;
  std::int64_t e = FindSegmentList(file);
  if (e < 0) {
    // Nothing to read: no design.
    call.Failed = true;
    call.Target->clear();
    return;
  }
  TStitchWriter out(call);
  call.ThreadList.clear();
  TPesSegmentDecoder(file, call, out).Run(e);
  out.Finish();
}

}  // namespace thumbrix
