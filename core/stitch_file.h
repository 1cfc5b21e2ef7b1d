// The intermediate stitch data: a 126-byte header and 3-byte records (flags,
// |dy|, |dx|) in 0.1 mm, x to the right and y upwards, held in memory. Every
// translator writes it, the finalizer checks it and fills its header, the
// scanner makes sure it ends with one end record before the renderer reads it.
#pragma once

#include <cstdint>
#include <vector>

#include "core/rounding.h"
#include "core/translate.h"

namespace thumbrix {

constexpr std::size_t kStitchHeaderSize = 126;
constexpr std::size_t kRecordSize = 3;
constexpr int kMaxRecordMove = 127;      // largest magnitude the writers emit
constexpr int kMaxDesignExtent = 10000;  // 1 m in 0.1 mm

// What the intermediate stitch data of one design may hold, whatever the design claims. The
// largest real design seen holds 16,645 records and the densest (a compressed
// .hus) makes 1.6 records of each input byte; uncompressed formats make at
// most about one record per 2 bytes. These caps leave every real design alone
// and still bound a hostile file to a few MB, whatever it claims.
constexpr std::int64_t kMaxStitchRecords = 8'000'000;  // 24 MB of records
constexpr std::int64_t kRecordAllowance = 65'536;      // for any input, however small
constexpr std::int64_t kRecordsPerInputByte = 16;

// The most records a design file of `sourceBytes` bytes may turn into.
constexpr std::int64_t StitchRecordLimit(std::uint64_t sourceBytes) {
  std::uint64_t relative = (kMaxStitchRecords - kRecordAllowance) / kRecordsPerInputByte;
  if (sourceBytes >= relative) return kMaxStitchRecords;
  return kRecordAllowance + kRecordsPerInputByte * std::int64_t(sourceBytes);
}

// Flag bits and function codes (flags AND 0x9F).
constexpr std::uint8_t kNegativeDy = 0x40;
constexpr std::uint8_t kNegativeDx = 0x20;
constexpr std::uint8_t kSignBits = kNegativeDy | kNegativeDx;
constexpr std::uint8_t kCodeMask = 0x9F;
constexpr std::uint8_t kStitch = 0x80;
constexpr std::uint8_t kJump = 0x81;
constexpr std::uint8_t kTrim = 0x87;
constexpr std::uint8_t kColourChange = 0x88;  // 0x89..0x91: needle 1..9
constexpr std::uint8_t kNeedlePlusTen = 0x92;
constexpr std::uint8_t kEnd = 0x98;

constexpr std::uint8_t RecordCode(std::uint8_t flags) { return flags & kCodeMask; }
constexpr bool IsColourRecord(std::uint8_t flags) { return RecordCode(flags) >= 0x88 && RecordCode(flags) <= 0x91; }
// Codes that move the needle without a stitch.
constexpr bool IsJumpRecord(std::uint8_t flags) {
  std::uint8_t code = RecordCode(flags);
  return code == 0x81 || code == 0x83 || code == 0x85;
}
constexpr int RecordDx(const std::uint8_t* r) { return (r[0] & kNegativeDx) ? -int(r[2]) : int(r[2]); }
constexpr int RecordDy(const std::uint8_t* r) { return (r[0] & kNegativeDy) ? -int(r[1]) : int(r[1]); }

// One record as written: the zero rule sets the sign bit of a zero magnitude.
struct TStitchRecord {
  std::uint8_t Flags;
  std::uint8_t Dy;
  std::uint8_t Dx;
  bool operator==(const TStitchRecord&) const = default;
};

// A record with code `code` and a move of at most 127 in each direction.
// Inline: translators make one for every record they write.
constexpr TStitchRecord MakeRecord(std::uint8_t code, int dx, int dy) {
  // A zero component is written with its sign bit set, like a negative one.
  const auto flags = std::uint8_t(code | (dx <= 0 ? kNegativeDx : 0) | (dy <= 0 ? kNegativeDy : 0));
  return TStitchRecord{flags, std::uint8_t(dy < 0 ? -dy : dy), std::uint8_t(dx < 0 ? -dx : dx)};
}

// The shared splitting rule: a move of any length with code kStitch or kJump
// becomes records of at most 127 per axis; every piece but the last is a jump.
// Calls `emit` for each record in order.
template <typename Emit>
void SplitMove(int dx, int dy, std::uint8_t code, Emit&& emit);

// Negated running position extremes of a walk over the records.
struct TStitchExtent {
  std::int16_t MinU = 0, MinV = 0, MaxU = 0, MaxV = 0;  // of the negated position
  std::int16_t EndU = 0, EndV = 0;                      // negated final position
};

// Checks freshly written stitch data, cuts what follows its first end record
// and writes its header. A design beyond 1 m, one that never moves or has fewer
// than two records is invalid and sets `failed`; once `failed` is set the data
// is dropped. Returns whether the data is valid; `extent` gets the extent of
// its walk.
bool FinalizeStitchFile(TStitchData& data, bool& failed, TStitchExtent& extent);

struct TScanResult {
  std::int32_t RecordCount = 0;  // end record included
  std::int32_t ColourCount = 1;  // 1 + number of colour records
  TStitchExtent Extent;
};

// Makes sure the data ends with exactly one end record (appending 0xF8 0 0 when
// none is found, dropping a trailing partial record and everything behind the
// end record) and measures it. Empty data (none written) is left alone.
TScanResult ScanStitchFile(TStitchData& data, bool& failed);

// Turns every needle select (0x89..0x91) of written stitch data into a plain
// colour change, keeping its sign bits: for designs that name one needle only
// and so mean "next colour" by it.
void RewriteNeedlesAsColourChanges(TStitchData& data);

// The record writer every translator uses: it starts the target afresh with a
// 126-byte zero header and appends the records. Records are dropped once the
// failure flag is set. A record beyond StitchRecordLimit of the design file's
// size sets the failure flag: the preview fails rather than show part of a
// design that no real file is.
class TStitchWriter {
 public:
  // Empties the target and writes its header. `sourceBytes` is the size of
  // the design file the records come from.
  TStitchWriter(TStitchData& target, bool& failed, std::uint64_t sourceBytes);
  // The same for a translator's call: its target, and the count of records
  // taken handed back in call.RecordsWritten.
  explicit TStitchWriter(TTranslateCall& call);
  ~TStitchWriter();
  TStitchWriter(const TStitchWriter&) = delete;
  TStitchWriter& operator=(const TStitchWriter&) = delete;

  void Record(std::uint8_t flags, std::uint8_t dy, std::uint8_t dx);
  void Record(const TStitchRecord& r) { Record(r.Flags, r.Dy, r.Dx); }
  // A stitch or jump of any length, split by the shared rule.
  void Move(int dx, int dy, std::uint8_t code);
  void Stitch(int dx, int dy) { Move(dx, dy, kStitch); }
  void Jump(int dx, int dy) { Move(dx, dy, kJump); }
  void Trim() { Record(MakeRecord(kTrim, 0, 0)); }
  void ColourChange() { Record(MakeRecord(kColourChange, 0, 0)); }
  void End() { Record(MakeRecord(kEnd, 0, 0)); }

  // Removes the record written last.
  void TakeBackRecord();

  std::int64_t RecordsWritten() const { return Records_; }
  std::int64_t RecordLimit() const { return Limit_; }

  // Ends writing: later records are dropped.
  void Close();

  // How every translator ends: writes the end record unless the stream's own
  // was the last one written, closes the writer and, unless the failure flag
  // is set, runs `beforeFinalizing` on the data and finalizes it. The target
  // is emptied when the flag is or becomes set. Returns the design's extent,
  // which holds when the flag is clear.
  template <typename Step>
  TStitchExtent Finish(Step&& beforeFinalizing) {
    if (!LastWasEnd_) End();
    Close();
    if (!Failed_) beforeFinalizing();
    return FinalizeOrDelete();
  }
  TStitchExtent Finish() {
    return Finish([] {});
  }

  // Closes the writer and empties the target, leaving the failure flag as it
  // is: for a source found to hold nothing to draw.
  void Discard();

 private:
  void Report();

  TStitchData& Target_;
  bool& Failed_;
  bool Open_ = true;
  std::int64_t Records_ = 0;
  std::int64_t Limit_;
  std::int64_t* Report_ = nullptr;  // the call's RecordsWritten, when made for a call
  bool LastWasEnd_ = false;         // the record written last is an end record

  TStitchExtent FinalizeOrDelete();
};

// ---------------------------------------------------------------------------

template <typename Emit>
void SplitMove(int dx, int dy, std::uint8_t code, Emit&& emit) {
  std::uint8_t signs = std::uint8_t((dy < 0 ? kNegativeDy : 0) | (dx < 0 ? kNegativeDx : 0));
  long c = dx < 0 ? -long(dx) : long(dx);
  long d = dy < 0 ? -long(dy) : long(dy);
  if (c == 0 && d == 0) {
    emit(MakeRecord(code, 0, 0));
    return;
  }
  while (c > 0 || d > 0) {
    bool last = c < 128 && d < 128;
    long e = c < 128 ? d : RoundHalfEven(double(d) * 127 / double(c));
    long f;
    if (e < 128) {
      f = c < 128 ? c : 127;
    } else {
      f = RoundHalfEven(double(c) * 127 / double(d));
      e = 127;
    }
    std::uint8_t flags = std::uint8_t((last ? code : kJump) | signs);
    // The zero rule: a zero magnitude carries its sign bit.
    if (f == 0) flags |= kNegativeDx;
    if (e == 0) flags |= kNegativeDy;
    emit(TStitchRecord{flags, std::uint8_t(e), std::uint8_t(f)});
    c -= f;
    d -= e;
  }
}

}  // namespace thumbrix
