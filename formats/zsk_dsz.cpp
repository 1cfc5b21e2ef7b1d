// ZSK family: .fxy/.fNN, .t04, .t05 and .dsz, with Gold Thread .gt and Ameco
// .new, which write the same records. Records of 3 bytes: |dy|, |dx| (.new:
// |dx|, |dy|) and a function byte whose bit 0x20 marks y negative and 0x40 x
// negative. Function codes name stitches, jumps, trims, the end and
// needle-specific colour changes; needles 7 to 10 take a second record. A
// .dsz file is first cut down to its bare records behind a 512-byte header.
// A .zxy file is ZSK's other record layout: a header whose length follows
// from the big-endian number at offset 1, then records of a function byte
// (0x08: x negative, 0x04: y negative, 0x02: jump, 0x20: needle or end), x
// and y, y upwards.
#include <array>
#include <bitset>
#include <cstdint>

#include "core/byte_reader.h"
#include "core/stitch_file.h"
#include "formats/families.h"
#include "formats/three_byte_records.h"

namespace thumbrix {
namespace {

// Header bytes skipped before the first record, by family member.
constexpr std::uint64_t ZskHeaderLength(std::uint8_t member) {
  switch (member) {
    case variant::Dsz: return 0;    // second stage of .dsz: the bare records
    case variant::Fxy: return 256;  // .fxy, .fNN
    case variant::T04: return 12;
    case variant::T05: return 12;
    case variant::Gt: return 512;  // a DST-style text header, padded
    case variant::New: return 2;   // a 16-bit record count
    default: return 256;
  }
}

constexpr std::uint64_t kDszHeaderLength = 512;

// .zxy: the records start this many bytes after the big-endian header length
// at offset 1.
constexpr std::uint64_t kZxyLengthField = 1, kZxyLengthEnd = 3;
constexpr std::uint8_t kZxyNegativeX = 0x08, kZxyNegativeY = 0x04;
constexpr std::uint8_t kZxyJump = 0x02, kZxyNeedle = 0x20;
constexpr std::uint8_t kZxyEndMark = 0xFF;  // x byte of a needle record that ends the design

struct TZxyMove {
  std::uint8_t Code;  // kStitch, kJump, kColourChange (a needle record) or kEnd
  int Dx, Dy;
};

// One .zxy record. A function with neither the jump nor the needle bit is a
// stitch.
constexpr TZxyMove DecodeZxy(std::uint8_t function, std::uint8_t x, std::uint8_t y) {
  int dx = (function & kZxyNegativeX) ? -int(x) : int(x);
  int dy = (function & kZxyNegativeY) ? -int(y) : int(y);
  if (function & kZxyJump) return {kJump, dx, dy};
  if (function & kZxyNeedle) return x == kZxyEndMark ? TZxyMove{kEnd, 0, 0} : TZxyMove{kColourChange, 0, 0};
  return {kStitch, dx, dy};
}

constexpr std::uint8_t kZskYNegative = 0x20;
constexpr std::uint8_t kZskXNegative = 0x40;
constexpr std::uint8_t kZskEnd1 = 0x90, kZskEnd2 = 0x91;
constexpr std::uint8_t kZskUpperNeedle = 0x93;  // needles 7 to 10: the next record says which

// The fixed mapping of function codes 0x80..0x9F (0x93 aside); 0 = stitch,
// dropped when it does not move.
constexpr std::array<std::uint8_t, 32> kZskCodes = {
    0x80, 0x81, 0x88, 0x88, 0x89, 0x89, 0x8A, 0x8A,  // 0x80..0x87
    0x8B, 0x8B, 0x8C, 0x8C, 0x8D, 0x8D, 0x8E, 0x8E,  // 0x88..0x8F
    0x98, 0x98, 0,    0,    0,    0,    0,    0,     // 0x90..0x97
    0,    0,    0,    0x87, 0x87, 0,    0,    0,     // 0x98..0x9F
};

constexpr std::uint8_t ZskCode(std::uint8_t function) { return function & 0x9F; }

struct TZskRecord {
  std::uint8_t Dy = 0, Dx = 0, Function = 0x80;
};

// A record's bytes in the order the family member stores them.
constexpr TZskRecord ZskRecordOf(const std::uint8_t* b, bool xFirst) {
  return xFirst ? TZskRecord{b[1], b[0], b[2]} : TZskRecord{b[0], b[1], b[2]};
}

// What one ZSK record becomes.
struct TZskMapping {
  std::uint8_t Code = kStitch;  // output code, sign bits not yet added
  bool Write = true;            // false: a stitch that does not move is dropped
  bool NeedlePlusTen = false;   // write the prefix record 0x92 0 0 first
  bool SkipNext = false;        // the next record belonged to this one
};

// Maps a record's function code; `next` is the function code of the record
// after it, which only code 0x93 looks at.
TZskMapping MapZskCode(std::uint8_t function, std::uint8_t next, bool moves) {
  TZskMapping m;
  std::uint8_t code = ZskCode(function);
  if (code == kZskUpperNeedle) {
    switch (ZskCode(next)) {
      case 0x80:
      case 0x81:
      case 0x82:
      case 0x83:
      case 0x90:
      case 0x91:
      case 0x93:
      case 0x9B:
      case 0x9C:
        m.Code = 0x8F;  // needle 7; the next record stands on its own
        break;
      case 0x85:
        m.Code = 0x90;
        m.SkipNext = true;
        break;  // needle 8
      case 0x87:
        m.Code = 0x91;
        m.SkipNext = true;
        break;    // needle 9
      case 0x89:  // needle 10: the prefix, then a colour change
        m.Code = kColourChange;
        m.NeedlePlusTen = true;
        m.SkipNext = true;
        break;
      default:
        m.Code = kColourChange;
        m.SkipNext = true;
        break;
    }
    return m;
  }
  m.Code = code >= 0x80 ? kZskCodes[code - 0x80] : 0;
  if (m.Code == 0) {
    m.Code = kStitch;
    m.Write = moves;
  }
  return m;
}

// The sign bits of the written record: the source's, moved to their places,
// and the zero rule for magnitudes of 0.
constexpr std::uint8_t ZskSignBits(const TZskRecord& r) {
  return std::uint8_t(((r.Function & kZskXNegative) || r.Dx == 0 ? kNegativeDx : 0) |
                      ((r.Function & kZskYNegative) || r.Dy == 0 ? kNegativeDy : 0));
}

// Which colour changes a design holds. A design that selects one and the
// same needle every time (and never changes colour otherwise) cannot be drawn
// by needle: its first block was sewn with whatever needle the machine had, so
// each select stands for "next colour".
class TNeedleUse {
 public:
  void Take(const TZskMapping& m) {
    if (!m.Write) return;
    if (m.NeedlePlusTen) Prefixed_ = true;
    if (m.Code == kColourChange) Plain_ = true;
    if (m.Code >= 0x89 && m.Code <= 0x91) Needles_.set(m.Code - kColourChange);
  }
  bool SingleNeedle() const { return Needles_.count() == 1 && !Plain_ && !Prefixed_; }

 private:
  std::bitset<10> Needles_;
  bool Plain_ = false, Prefixed_ = false;
};

// Writes what `r` maps to; returns the mapping so the caller can skip and stop.
TZskMapping WriteZskRecord(TStitchWriter& out, const TZskRecord& r, const TZskRecord& next) {
  TZskMapping m = MapZskCode(r.Function, next.Function, r.Dx != 0 || r.Dy != 0);
  if (m.NeedlePlusTen) out.Record(kNeedlePlusTen, 0, 0);
  if (m.Write) out.Record(std::uint8_t(m.Code | ZskSignBits(r)), r.Dy, r.Dx);
  return m;
}

// Reads records chunk by chunk into the work buffer and looks one record
// ahead, also across the end of a chunk.
class TZskRecordSource {
 public:
  TZskRecordSource(TByteReader& file, std::uint64_t start, std::uint8_t* chunk, bool xFirst)
      : File_(file), Size_(file.Size()), ChunkStart_(start), Chunk_(chunk), XFirst_(xFirst) {}

  // The next record, or false at the end of the file (a partial record included).
  bool Next(TZskRecord& r) {
    if (At_ + kRecordSize > Got_ && !Refill()) return false;
    r = Take(At_);
    At_ += kRecordSize;
    return true;
  }

  // The record after the one just taken, or the neutral stitch (0, 0, 0x80)
  // when the file holds no further whole record.
  TZskRecord Peek() {
    if (At_ + kRecordSize <= Got_) return Take(At_);
    std::uint64_t at = ChunkStart_ + At_;
    if (at + kRecordSize > Size_) return TZskRecord{};
    std::uint8_t b[kRecordSize] = {};
    File_.Seek(at);
    if (File_.Read(b, sizeof b) != sizeof b) return TZskRecord{};
    return ZskRecordOf(b, XFirst_);
  }

  // Steps over the record Peek returned; past the chunk, the next chunk
  // starts behind it.
  void Skip() { At_ += kRecordSize; }

 private:
  bool Refill() {
    ChunkStart_ += At_;
    At_ = 0;
    Got_ = 0;
    if (ChunkStart_ >= Size_) return false;
    File_.Seek(ChunkStart_);
    Got_ = File_.Read(Chunk_, kChunkSize);
    return Got_ >= kRecordSize;
  }
  TZskRecord Take(std::size_t at) const { return ZskRecordOf(Chunk_ + at, XFirst_); }

  TByteReader& File_;
  std::uint64_t Size_;
  std::uint64_t ChunkStart_;  // file offset of byte 0 of the chunk
  std::uint8_t* Chunk_;
  std::size_t Got_ = 0;  // bytes in the chunk
  std::size_t At_ = 0;   // offset of the next record in the chunk (may lie past Got_ after a skip)
  bool XFirst_;
};

}  // namespace

void TranslateZskFamily(TTranslateCall& call) {
  if (call.Failed) return;
  TNeedleUse needles;
  {
    TByteReader source(call.Source);
    TStitchWriter out(call);
    TZskRecordSource records(source, ZskHeaderLength(call.Variant), call.Buffer.Chunk(), call.Variant == variant::New);
    bool end = false;
    TZskRecord r;
    while (!end && !call.Failed && records.Next(r)) {
      TZskMapping m = WriteZskRecord(out, r, records.Peek());
      needles.Take(m);
      if (m.SkipNext) records.Skip();
      end = m.Code == kEnd;
    }
    if (!end) WriteZskRecord(out, TZskRecord{0, 0, kZskEnd2}, TZskRecord{});
    out.Finish([&] {
      if (needles.SingleNeedle()) RewriteNeedlesAsColourChanges(*call.Target);
    });
  }
}

void PrepareDsz(TTranslateCall& call) {
  if (call.Failed) return;
  // The records behind the header, as they are, up to and with the first end
  // record; one is added where the file has none.
  TByteReader source(call.Source);
  TStitchData& target = *call.Target;
  target.clear();
  bool end =
      ReadThreeByteRecords(call, source, kDszHeaderLength, [&](std::uint8_t b1, std::uint8_t b2, std::uint8_t b3) {
        target.insert(target.end(), {b1, b2, b3});
        std::uint8_t code = ZskCode(b3);
        return code == kZskEnd1 || code == kZskEnd2;
      });
  if (!end) target.insert(target.end(), {0x00, 0x00, kZskEnd2});
}

void TranslateZxy(TTranslateCall& call) {
  if (call.Failed) return;
  TByteReader source(call.Source);
  TStitchWriter out(call);
  std::uint8_t length[kZxyLengthEnd] = {};
  if (source.Read(length, sizeof length) == sizeof length) {
    std::uint64_t start = kZxyLengthEnd + (std::uint64_t(length[kZxyLengthField]) << 8 | length[kZxyLengthField + 1]);
    // Needle records name the needle for what follows: the first one, before
    // any stitch, names the first colour.
    bool stitched = false;
    ReadThreeByteRecords(call, source, start, [&](std::uint8_t function, std::uint8_t x, std::uint8_t y) {
      const TZxyMove move = DecodeZxy(function, x, y);
      return WriteDecodedMove(move.Code, move.Dx, move.Dy, out, stitched);
    });
  }
  out.Finish();
}

// --- The family in the registry ----------------------------------------------

namespace {

constexpr TFormatRow kRows[] = {
    // .dsz: a bare record stream into the stitch temp, then the ZSK reader
    // from there into the stage temp.
    {.Extension = ".dsz",
     .Code = fmt::Dsz,
     .Icon = 22,
     .Translate = TranslateZskFamily,
     .Variant = variant::Dsz,
     .Draw = TDrawFrom::StageTemp,
     .Prepare = PrepareDsz},
    DesignRow(".fxy", fmt::Fxy, 7, TranslateZskFamily, variant::Fxy),
    DesignRow(".f##", fmt::Fxy, 7, TranslateZskFamily, variant::Fxy),
    DesignRow(".t04", fmt::T04, 27, TranslateZskFamily, variant::T04),
    DesignRow(".t05", fmt::T05, 28, TranslateZskFamily, variant::T05),
    DesignRow(".zxy", fmt::Zxy, 70, TranslateZxy, variant::None),
    DesignRow(".gt", fmt::Gt, 58, TranslateZskFamily, variant::Gt),
    DesignRow(".new", fmt::New, 61, TranslateZskFamily, variant::New),
};

}  // namespace

std::span<const TFormatRow> ZskFamilyRows() { return kRows; }

}  // namespace thumbrix
