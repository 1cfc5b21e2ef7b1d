// Pfaff .pcq/.pcd (9-byte records of 24.8 fixed-point positions) and
// .max/.9mm (8-byte records of positions in 0.1 mm, y downward). Every
// position is absolute, measured in a fixed hoop whose centre is the start.
#include <array>
#include <cmath>
#include <cstdint>

#include "core/byte_reader.h"
#include "core/stitch_file.h"
#include "formats/colour_data.h"
#include "formats/families.h"

namespace thumbrix {
namespace {

constexpr int kMaxMove = 10000;  // 0.1 mm; a longer component is dropped

struct TPfaffHoop {
  std::uint8_t Variant;
  std::uint8_t HoopCode;
  int StartX, StartY;  // the hoop's centre, 0.1 mm
};
constexpr std::array<TPfaffHoop, 4> kHoops{{
    {variant::Pcd, 5, 165, 45},
    {variant::Pcq, 7, 832, 300},
    {variant::Max, 7, 832, 300},
    {variant::Mm9, 5, 165, 45},
}};

const TPfaffHoop& HoopOf(std::uint8_t member) {
  for (const auto& h : kHoops)
    if (h.Variant == member) return h;
  return kHoops[1];
}

// .pcq/.pcd: a "1" in byte 0 puts the count at byte 1, else it is at byte 4.
constexpr std::uint8_t kShortHeaderMark = '1';
constexpr std::size_t kPcqRecordSize = 9;

// .max/.9mm: byte 12 chooses where the two skipped strings begin.
constexpr std::size_t kMaxLayoutByte = 12;
constexpr std::uint64_t kMaxLongHeader = 192;
constexpr std::uint64_t kMaxShortHeader = 20;
constexpr std::uint64_t kMaxSecondStringExtra = 9;
constexpr std::size_t kMaxRecordSize = 8;

std::int32_t Int32LE(const std::uint8_t* p) {
  return std::int32_t(std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
                      std::uint32_t(p[3]) << 24);
}

// A stored 24.8 fixed-point coordinate in 0.1 mm (the stored unit is 1/6 mm).
int ConvertPcqCoordinate(std::int32_t stored) {
  return int(std::nearbyintl((long double)stored * (5.0L / 3.0L) / 256.0L));
}

// A .max coordinate beyond 1 m is taken as 0.
int ConvertMaxCoordinate(std::int32_t stored) { return std::fabs(float(stored)) > float(kMaxMove) ? 0 : int(stored); }

// Writes the moves; the first one is the jump from the hoop's centre to the
// design, followed by a motionless stitch when it moved.
class TPfaffMover {
 public:
  explicit TPfaffMover(TStitchWriter& out) : Out_(out) {}

  void Move(int dx, int dy) {
    bool jump = JumpPending_;
    JumpPending_ = false;
    if (std::abs(dx) > kMaxMove) dx = 0;
    if (std::abs(dy) > kMaxMove) dy = 0;
    if (dx == 0 && dy == 0) return;
    Out_.Move(dx, dy, jump ? kJump : kStitch);
    if (jump) Out_.Record(MakeRecord(kStitch, 0, 0));
  }

 private:
  TStitchWriter& Out_;
  bool JumpPending_ = true;
};

// Reads the records at the file's current position until the count runs out
// (a count of 0 or below 0 never does) or the file ends; `take` gets each one.
template <typename Take>
void ReadPositionRecords(TByteReader& source, TTranslateCall& call, std::size_t recordSize, std::int64_t count,
                         Take&& take) {
  std::uint8_t* chunk = call.Buffer.Chunk();
  bool done = false;
  while (!done && !call.Failed) {
    std::size_t got = source.Read(chunk, kChunkSize);
    for (std::size_t at = 0; at + recordSize <= got && !done && !call.Failed; at += recordSize) {
      take(chunk + at);
      if (count > 0) --count;
      done = count == 0;
    }
    if (got < kChunkSize) break;
  }
}

}  // namespace

void TranslatePcqPcd(TTranslateCall& call) {
  if (call.Failed) return;
  const TPfaffHoop& hoop = HoopOf(call.Variant);
  call.HoopCode = hoop.HoopCode;
  TByteReader source(call.Source);
  TStitchWriter out(call);
  std::array<std::uint8_t, 6> head{};
  if (source.Read(head.data(), head.size()) == head.size()) {
    bool shortHeader = head[0] == kShortHeaderMark;
    std::int64_t count = shortHeader ? (head[1] | head[2] << 8) : (head[4] | head[5] << 8);
    source.Seek(shortHeader ? 3 : 6);
    TPfaffMover mover(out);
    int previousX = hoop.StartX, previousY = hoop.StartY;
    ReadPositionRecords(source, call, kPcqRecordSize, count, [&](const std::uint8_t* r) {
      int x = ConvertPcqCoordinate(Int32LE(r)), y = ConvertPcqCoordinate(Int32LE(r + 4));
      mover.Move(x - previousX, y - previousY);
      previousX = x;
      previousY = y;
    });
  }
  out.Finish();
}

void TranslateMax9mm(TTranslateCall& call) {
  if (call.Failed) return;
  const TPfaffHoop& hoop = HoopOf(call.Variant);
  call.HoopCode = hoop.HoopCode;
  TByteReader source(call.Source);
  TStitchWriter out(call);
  std::array<std::uint8_t, 4> b{};
  source.Seek(kMaxLayoutByte);
  bool ok = source.Read(b.data(), 1) == 1;
  std::uint64_t at = ok && b[0] == 1 ? kMaxLongHeader : kMaxShortHeader;
  // Two length-prefixed fields, then the stitch count.
  source.Seek(at);
  ok = ok && source.Read(b.data(), 1) == 1;
  at += 1 + b[0];
  source.Seek(at);
  ok = ok && source.Read(b.data(), 1) == 1;
  at += 1 + b[0] + kMaxSecondStringExtra;
  source.Seek(at);
  ok = ok && source.Read(b.data(), 4) == 4;
  if (ok) {
    TPfaffMover mover(out);
    int previousX = hoop.StartX, previousY = hoop.StartY;
    ReadPositionRecords(source, call, kMaxRecordSize, Int32LE(b.data()), [&](const std::uint8_t* r) {
      int x = ConvertMaxCoordinate(Int32LE(r)), y = ConvertMaxCoordinate(Int32LE(r + 4));
      // The stored y grows downward.
      mover.Move(x - previousX, previousY - y);
      previousX = x;
      previousY = y;
    });
  }
  out.Finish();
}

// --- The family in the registry ----------------------------------------------

namespace {

// .max and .9mm: one colour, at offset 16 when byte 12 says so.
void ColoursOfMax(const TFormatColourCall& call) {
  TColourSource file(call.Design);
  if (file.ByteAt(12) != 1) return;
  std::uint8_t rgb[3];
  file.ReadAt(16, rgb, 3);
  call.Slots.Palette[1] = ColourFromBytes(rgb);
}

// The hoops of the two machine sizes (0.1 mm).
constexpr THoopEntry kMaxHoopTableList[] = {{8, {600, 1665}}};
constexpr THoopTable kMaxHoopTable{{1665, 600}, kMaxHoopTableList};

constexpr THoopEntry k9mmHoopTableList[] = {{6, {90, 330}}};
constexpr THoopTable k9mmHoopTable{{330, 90}, k9mmHoopTableList};

constexpr TFormatRow kRows[] = {
    DesignRow(".pcq", fmt::Pcq, 53, TranslatePcqPcd, variant::Pcq, nullptr, &kMaxHoopTable),
    DesignRow(".pcd", fmt::Pcd, 54, TranslatePcqPcd, variant::Pcd, nullptr, &k9mmHoopTable),
    DesignRow(".max", fmt::Max, 52, TranslateMax9mm, variant::Max, ColoursOfMax, &kMaxHoopTable),
    DesignRow(".9mm", fmt::Mm9, 51, TranslateMax9mm, variant::Mm9, ColoursOfMax, &k9mmHoopTable),
};

}  // namespace

std::span<const TFormatRow> PcqMaxRows() { return kRows; }

}  // namespace thumbrix
