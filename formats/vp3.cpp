// Pfaff .vp3: a big-endian file of nested, length-prefixed sections with one
// stitch block per thread colour. Each block gives its start position, its
// thread colour as red, green, blue, and a stream of byte pairs: signed (dx, dy)
// stitches, or 16-bit jumps in long mode.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "core/byte_reader.h"
#include "core/stitch_file.h"
#include "formats/colour_data.h"
#include "formats/families.h"
#include "formats/thread_records.h"
#include "formats/viking.h"

namespace thumbrix {
namespace {

constexpr std::array<std::uint8_t, 5> kVp3Signature{'%', 'v', 's', 'm', '%'};

// Fixed distances of the header walk, in bytes.
constexpr std::uint64_t kProducerAt = 6;
constexpr std::uint64_t kAfterProducer = 7;
constexpr std::uint64_t kAfterSecondString = 67;
constexpr std::uint64_t kAfterThirdString = 24;
// ... and of each colour block.
constexpr std::uint64_t kBlockLead = 7;
constexpr std::uint64_t kAfterThreadName = 11;
constexpr std::uint64_t kBeforeStitches = 3;
constexpr std::uint64_t kAfterStitches = 1;
constexpr int kStartDivisor = 100;  // block start positions are in 1/1000 mm

// Stitch stream escapes: (0x80, code).
constexpr std::uint8_t kEscape = 0x80;
constexpr std::uint8_t kLongModeOn = 1;
constexpr std::uint8_t kLongModeOff = 2;
constexpr std::uint8_t kTrimCode = 3;

// A move longer than this makes the design invalid anyway (it cannot fit in
// 1 m); clamping it keeps the number of records of one move bounded.
constexpr std::int64_t kMoveClamp = 2 * kMaxDesignExtent + 1;

// The block fields stored as 32-bit numbers: taken through single precision,
// with values of 2^23 and above read as 24-bit quantities counted down from 2^24.
std::int64_t ConvertVp3Number(std::int32_t stored) {
  float value = float(stored);
  if (value >= 8388608.0f) value = 16777216.0f - value;
  return std::int64_t(std::nearbyint(double(value)));
}

// Skips a uint16-length-prefixed field.
void SkipField(TByteReader& in) { in.Skip(in.U16BE()); }

struct TVp3Block {
  std::int64_t StartX = 0, StartY = 0;  // 0.1 mm, x right and y up like the finished design
  std::array<std::uint8_t, 3> Colour{};
  TStoredThread Thread;  // catalogue number, description and brand as stored
  std::int64_t StitchBytes = 0;
};

// Reads one block header; the reader is left at the block's stitch data.
TVp3Block ReadBlockHeader(TByteReader& in) {
  TVp3Block block;
  in.Skip(kBlockLead);
  block.StartX = ConvertVp3Number(in.S32BE()) / kStartDivisor;
  block.StartY = ConvertVp3Number(in.S32BE()) / kStartDivisor;
  std::int64_t n = in.U8();
  in.Skip(1);
  for (auto& c : block.Colour) c = in.U8();
  // 6 bytes for each of the n threads of the block, counted from the colour's last byte.
  std::int64_t skip = 6 * n - 1;
  if (skip < 0) {
    in.Seek(in.Position() - 1);
  } else {
    in.Skip(std::uint64_t(skip));
  }
  block.Thread.Number = ReadThreadText(in, in.U16BE());
  block.Thread.Name = ReadThreadText(in, in.U16BE());
  block.Thread.Brand = ReadThreadText(in, in.U16BE());
  in.Skip(kAfterThreadName);
  block.StitchBytes = ConvertVp3Number(in.S32BE()) - 3;
  in.Skip(kBeforeStitches);
  return block;
}

std::int64_t Clamp(std::int64_t v) { return v > kMoveClamp ? kMoveClamp : v < -kMoveClamp ? -kMoveClamp : v; }

// Walks the stitch pairs of every block; long mode and the x/y toggle carry
// over from block to block.
class TVp3Stitches {
 public:
  explicit TVp3Stitches(TStitchWriter& out) : Out_(out) {}

  void StartBlock(std::int64_t x, std::int64_t y) {
    X_ = x;
    Y_ = y;
    BlockStarting_ = true;
  }

  void Take(std::uint8_t p, std::uint8_t q) {
    if (p == kEscape) {
      if (q == kLongModeOn) LongMode_ = true;
      if (q == kLongModeOff) LongMode_ = false;
      if (q == kTrimCode) Out_.Trim();
      return;
    }
    if (!LongMode_) {
      // The way to a block's start is not sewn: when the block opens with a
      // stitch, go there by a jump first.
      if (BlockStarting_ && (X_ != PreviousX_ || Y_ != PreviousY_)) {
        Out_.Move(int(Clamp(X_ - PreviousX_)), int(Clamp(Y_ - PreviousY_)), kJump);
        PreviousX_ = X_;
        PreviousY_ = Y_;
      }
      X_ += std::int8_t(p);
      Y_ -= std::int8_t(q);
      MoveTo(false);
      return;
    }
    std::int16_t value = std::int16_t(std::uint16_t(p << 8 | q));
    if (!NextIsY_) {
      LongX_ = value;
      NextIsY_ = true;
      return;
    }
    NextIsY_ = false;
    X_ += LongX_;
    Y_ -= value;
    MoveTo(true);
  }

 private:
  void MoveTo(bool jump) {
    BlockStarting_ = false;
    std::int64_t dx = X_ - PreviousX_, dy = Y_ - PreviousY_;
    PreviousX_ = X_;
    PreviousY_ = Y_;
    if (dx == 0 && dy == 0) {
      Out_.Record(MakeRecord(kStitch, 0, 0));
      return;
    }
    Out_.Move(int(Clamp(dx)), int(Clamp(dy)), jump ? kJump : kStitch);
    if (jump) Out_.Record(MakeRecord(kStitch, 0, 0));
  }

  TStitchWriter& Out_;
  std::int64_t X_ = 0, Y_ = 0, PreviousX_ = 0, PreviousY_ = 0;
  bool LongMode_ = false, NextIsY_ = false, BlockStarting_ = false;
  std::int16_t LongX_ = 0;
};

// Walks the file header; returns the number of colour blocks that follow, 0
// for a file without the signature.
unsigned OpenVp3(TByteReader& in) {
  auto signature = in.Bytes(kVp3Signature.size());
  if (!std::equal(signature.begin(), signature.end(), kVp3Signature.begin(), kVp3Signature.end())) return 0;
  in.Seek(kProducerAt);
  in.Skip(in.U16BE() + kAfterProducer);
  in.Skip(in.U16BE() + kAfterSecondString);
  in.Skip(in.U16BE() + kAfterThirdString);
  SkipField(in);
  return in.U16BE();
}

// Calls `each(index, block, stitch bytes)` for every colour block whose header is
// whole, in file order, while `each` returns true.
template <typename Each>
void ForEachVp3Block(std::span<const std::uint8_t> bytes, Each&& each) {
  TByteReader in(bytes);
  const unsigned blocks = OpenVp3(in);
  for (unsigned b = 0; b < blocks && !in.AtEnd() && !in.Overrun(); ++b) {
    TVp3Block block = ReadBlockHeader(in);
    if (in.Overrun()) break;
    std::size_t length = std::size_t(std::clamp<std::int64_t>(block.StitchBytes, 0, std::int64_t(in.Remaining())));
    if (!each(b, block, in.Bytes(length))) break;
    in.Skip(kAfterStitches);
  }
}

// The colours, and the thread records where the blocks store some.
void ColoursOfVp3(const TFormatColourCall& call) {
  ColoursOfTriples(call);
  if (!call.Threads) return;
  std::vector<TStoredThread> stored(1);
  ForEachVp3Block(call.Design, [&](unsigned, TVp3Block& block, std::span<const std::uint8_t>) {
    stored.push_back(std::move(block.Thread));
    return stored.size() <= kPaletteEntries;
  });
  if (AnyStoredThread(stored)) call.Threads->Stored = std::move(stored);
}

}  // namespace

void TranslateVp3(TTranslateCall& call) {
  call.ThreadList.clear();
  if (call.Failed) return;
  std::span<const std::uint8_t> bytes = call.Source;
  TStitchExtent extent;
  {
    TStitchWriter out(call);
    TVp3Stitches stitches(out);
    ForEachVp3Block(bytes, [&](unsigned b, const TVp3Block& block, std::span<const std::uint8_t> data) {
      if (call.Failed) return false;
      if (b > 0) out.ColourChange();
      call.ThreadList.append(block.Colour.begin(), block.Colour.end());
      stitches.StartBlock(block.StartX, block.StartY);
      for (std::size_t at = 0; at + 1 < data.size() && !call.Failed; at += 2) stitches.Take(data[at], data[at + 1]);
      return true;
    });
    extent = out.Finish();
  }
  if (!call.Failed) {
    int width = 2 * std::max(-int(extent.MinU), int(extent.MaxU));
    int height = 2 * std::max(-int(extent.MinV), int(extent.MaxV));
    call.HoopCode = VikingHoopForExtent(width, height);
  }
}

// --- The family in the registry ----------------------------------------------

namespace {

constexpr TFormatRow kRows[] = {
    DesignRow(".vp3", fmt::Vp3, 46, TranslateVp3, variant::None, ColoursOfVp3, &kVikingHoops),
};

}  // namespace

std::span<const TFormatRow> Vp3Rows() { return kRows; }

}  // namespace thumbrix
