// Pfaff .pcs (little-endian) and .pcm (big-endian): a hoop code, a colour
// table, a stitch count, then 9-byte records of absolute positions in 24.8
// fixed point (x, y, control byte), measured from the hoop's centre.
#include <array>
#include <cmath>
#include <cstdint>
#include <string>

#include "core/byte_reader.h"
#include "core/stitch_file.h"
#include "formats/colour_data.h"
#include "formats/families.h"
#include "formats/pfaff.h"

namespace thumbrix {
namespace {

constexpr std::size_t kPcsRecordSize = 9;
constexpr std::uint8_t kControlColour = 3;
constexpr std::uint8_t kControlJump = 4;
constexpr std::size_t kMaxThreadList = 255;
constexpr int kMaxMove = 10000;  // 0.1 mm; a longer component is dropped

// Where the needle stands before the first record (the hoop's centre), 0.1 mm.
struct TPoint {
  int X = 0, Y = 0;
};
constexpr TPoint kSmallHoopCentre{400, 400};  // hoop code 2
constexpr TPoint kHoopCentre{600, 575};       // every other hoop code

struct TPcsLayout {
  bool BigEndian;
  std::uint64_t ColourEntrySize;  // bytes per colour table entry
};
constexpr TPcsLayout kPcs{false, 4};
constexpr TPcsLayout kPcm{true, 2};

std::int32_t ReadInt32(const std::uint8_t* p, bool bigEndian) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = v << 8 | p[bigEndian ? i : 3 - i];
  return std::int32_t(v);
}

// A stored 24.8 fixed-point coordinate in 0.1 mm (the stored unit is 1/6 mm).
int ConvertPcsCoordinate(std::int32_t stored) {
  long double value = (long double)stored * (5.0L / 3.0L) / 256.0L;
  return int(std::nearbyintl(value));
}

// One move from the previous point; a jump that moved is followed by a
// motionless stitch so that the needle comes down at the new place.
void WritePfaffMove(TStitchWriter& out, int dx, int dy, bool jump) {
  if (std::abs(dx) > kMaxMove) dx = 0;
  if (std::abs(dy) > kMaxMove) dy = 0;
  if (dx == 0 && dy == 0) return;
  out.Move(dx, dy, jump ? kJump : kStitch);
  if (jump) out.Record(MakeRecord(kStitch, 0, 0));
}

void TranslatePcsLayout(TTranslateCall& call, const TPcsLayout& layout) {
  if (call.Failed) return;
  TByteReader source(call.Source);
  TStitchWriter out(call);
  std::uint8_t* chunk = call.Buffer.Chunk();

  std::array<std::uint8_t, 4> head{};
  std::size_t got = source.Read(head.data(), head.size());
  call.HoopCode = head[1];
  call.ThreadList.assign(1, '\0');
  if (got == head.size()) {
    std::uint64_t colours =
        layout.BigEndian ? std::uint64_t(head[2]) << 8 | head[3] : std::uint64_t(head[3]) << 8 | head[2];
    std::uint64_t countAt = 4 + layout.ColourEntrySize * colours;
    std::array<std::uint8_t, 2> countBytes{};
    source.Seek(countAt);
    if (source.Read(countBytes.data(), countBytes.size()) == countBytes.size()) {
      unsigned remaining = layout.BigEndian ? unsigned(countBytes[0]) << 8 | countBytes[1]
                                            : unsigned(countBytes[1]) << 8 | countBytes[0];
      TPoint previous = call.HoopCode == 2 ? kSmallHoopCentre : kHoopCentre;
      bool first = true, done = false;
      while (!done && !call.Failed) {
        got = source.Read(chunk, kChunkSize);
        if (got == 0) break;
        for (std::size_t at = 0; at + kPcsRecordSize <= got && !done && !call.Failed; at += kPcsRecordSize) {
          const std::uint8_t* r = chunk + at;
          std::uint8_t control = r[8];
          if (control == kControlColour) {
            if (first) {
              call.ThreadList.clear();
            } else {
              out.ColourChange();
            }
            // The colour number is the low byte of the x field.
            std::uint8_t colour = layout.BigEndian ? r[3] : r[0];
            if (call.ThreadList.size() < kMaxThreadList) call.ThreadList.push_back(char(colour));
          } else {
            TPoint p{ConvertPcsCoordinate(ReadInt32(r, layout.BigEndian)),
                     ConvertPcsCoordinate(ReadInt32(r + 4, layout.BigEndian))};
            WritePfaffMove(out, p.X - previous.X, p.Y - previous.Y, control == kControlJump);
            previous = p;
            if (remaining > 0) --remaining;
          }
          first = false;
          done = remaining == 0;
        }
        if (got < kChunkSize) break;
      }
    }
  }
  out.Finish();
}

}  // namespace

void TranslatePcs(TTranslateCall& call) { TranslatePcsLayout(call, kPcs); }
void TranslatePcm(TTranslateCall& call) { TranslatePcsLayout(call, kPcm); }

// --- The family in the registry ----------------------------------------------

namespace {

// Pfaff .pcm, numbers 0 to 15.
// clang-format off
constexpr std::array<TColour, 16> kPcmPalette{{
    MakeColour(0, 0, 0), MakeColour(0, 0, 128), MakeColour(0, 0, 255), MakeColour(0, 128, 128), MakeColour(0, 255, 255),
    MakeColour(128, 0, 128), MakeColour(255, 0, 255), MakeColour(128, 0, 0), MakeColour(255, 0, 0), MakeColour(0, 128, 0),
    MakeColour(0, 255, 0), MakeColour(128, 128, 0), MakeColour(255, 255, 0), MakeColour(128, 128, 128), MakeColour(192, 192, 192),
    MakeColour(255, 255, 255),
}};
// clang-format on

// .pcs: 16 colour records at offset 4, numbered by the thread list.
void ColoursOfPcs(const TFormatColourCall& call) {
  TColourSource file(call.Design);
  std::array<std::uint8_t, 64> records;
  file.ReadAt(4, records.data(), records.size());
  ColoursFromRecords(call.ThreadList, records.data(), 0, 16, call.Slots.Palette);
}

void ColoursOfPcm(const TFormatColourCall& call) {
  ColoursFromMachinePalette(call.ThreadList, kPcmPalette, 0, call.Slots.Palette);
}

constexpr TFormatRow kRows[] = {
    DesignRow(".pcs", fmt::Pcs, 18, TranslatePcs, variant::None, ColoursOfPcs, &kPfaffHoops),
    DesignRow(".pcm", fmt::Pcm, 19, TranslatePcm, variant::None, ColoursOfPcm, &kPfaffHoops),
};

}  // namespace

std::span<const TFormatRow> PcsPcmRows() { return kRows; }

}  // namespace thumbrix
