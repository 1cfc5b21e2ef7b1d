/*
 * Builds, checks and repairs the in-memory stitch data. TWalk follows the negated running position
 * in 16-bit wraparound arithmetic, and both the finalizer and the scanner use it to measure the
 * extent. TStitchWriter appends records under a cap derived from the source size. Finish then adds
 * an end record, closes the writer and finalizes, which either writes the header or drops the
 * data.
 */
#include "core/stitch_file.h"

#include <cmath>
#include <cstring>

namespace thumbrix {

namespace {

// Tracks the negated running position of a walk over the records, in 16-bit
// signed arithmetic as the header stores it.
struct TWalk {
  TStitchExtent Extent;
  std::int16_t U = 0, V = 0;

  // Returns true when this record set a new extreme beyond +-limit.
  bool Step(const std::uint8_t* r, int limit) {
    // The int16_t cast wraps, as the header's 16-bit fields would.
    U = std::int16_t(U - RecordDx(r));
    V = std::int16_t(V - RecordDy(r));
    bool beyond = false;
    if (U > Extent.MaxU) {
      Extent.MaxU = U;
      beyond |= U > limit;
    } else if (U < Extent.MinU) {
      Extent.MinU = U;
      beyond |= U < -limit;
    }
    if (V > Extent.MaxV) {
      Extent.MaxV = V;
      beyond |= V > limit;
    } else if (V < Extent.MinV) {
      Extent.MinV = V;
      beyond |= V < -limit;
    }
    Extent.EndU = U;
    Extent.EndV = V;
    return beyond;
  }
};

void PutInt16(std::uint8_t* p, std::int16_t v) {
  p[0] = std::uint8_t(v);
  p[1] = std::uint8_t(std::uint16_t(v) >> 8);
}

}  // namespace

bool FinalizeStitchFile(TStitchData& data, bool& failed, TStitchExtent& extent) {
  if (failed) return false;
  bool valid = false;
  if (data.size() > kStitchHeaderSize) {
    valid = true;
    TWalk walk;
    std::int32_t count = 0;
    for (std::size_t at = kStitchHeaderSize; at + kRecordSize <= data.size(); at += kRecordSize) {
      ++count;
      // Stops at the first record that pushes past 1 m. The data is then invalid, and count and
      // extent cover only the records walked so far.
      if (walk.Step(data.data() + at, kMaxDesignExtent)) {
        valid = false;
        break;
      }
      // The end record is counted before the loop stops, so the resize below keeps it and cuts
      // whatever follows.
      if (RecordCode(data[at]) == kEnd) break;
    }
    extent = walk.Extent;
    const TStitchExtent& e = walk.Extent;
    int spanU = e.MaxU - e.MinU, spanV = e.MaxV - e.MinV;
    // Spans catch designs that stay within the limit on each side yet are too wide overall.
    // Example: MinU -6000 and MaxU 6000 give a span of 12000. A count below 2 means an end record
    // alone.
    if (spanU > kMaxDesignExtent || spanV > kMaxDesignExtent || (spanU == 0 && spanV == 0) || count < 2) valid = false;
    if (valid) {
      std::uint8_t* header = data.data();
      PutInt16(header + 0, extent.MinU);
      PutInt16(header + 2, extent.MinV);
      PutInt16(header + 4, extent.MaxU);
      PutInt16(header + 6, extent.MaxV);
      // The record count is stored little-endian in bytes 12 to 15. Other header bytes keep what
      // the writer put there.
      header[12] = std::uint8_t(count);
      header[13] = std::uint8_t(count >> 8);
      header[14] = std::uint8_t(count >> 16);
      header[15] = std::uint8_t(count >> 24);
      PutInt16(header + 16, extent.EndU);
      PutInt16(header + 18, extent.EndV);
      data.resize(kStitchHeaderSize + kRecordSize * std::size_t(count));
    }
  }
  if (!valid) failed = true;
  // Runs when failed was already set on entry too, so the data is dropped in every failing case.
  if (failed) data.clear();
  return valid;
}

TScanResult ScanStitchFile(TStitchData& data, bool& failed) {
  TScanResult result;
  if (failed || data.empty()) return result;
  // Pads data shorter than the header with zeros, so the records start at the usual offset.
  if (data.size() < kStitchHeaderSize) data.resize(kStitchHeaderSize);
  std::size_t position = kStitchHeaderSize;
  TWalk walk;
  bool endSeen = false;
  while (!endSeen && position + kRecordSize <= data.size()) {
    const std::uint8_t* r = data.data() + position;
    if (RecordCode(r[0]) == kEnd) endSeen = true;
    // No int16_t exceeds 0x7FFF, so this call only records the extent and never reports a record
    // as beyond.
    walk.Step(r, 0x7FFF);
    if (IsColourRecord(r[0])) ++result.ColourCount;
    ++result.RecordCount;
    position += kRecordSize;
  }
  data.resize(position);
  if (!endSeen) {
    // 0xF8 masks to code 0x98, the end code, with both sign bits set, following the zero rule.
    data.insert(data.end(), {0xF8, 0x00, 0x00});
    ++result.RecordCount;
  }
  result.Extent = walk.Extent;
  return result;
}

void RewriteNeedlesAsColourChanges(TStitchData& data) {
  for (std::size_t at = kStitchHeaderSize; at + kRecordSize <= data.size(); at += kRecordSize) {
    std::uint8_t code = RecordCode(data[at]);
    if (code >= 0x89 && code <= 0x91) data[at] = std::uint8_t(kColourChange | (data[at] & kSignBits));
    if (code == kEnd) break;
  }
}

TStitchWriter::TStitchWriter(TStitchData& target, bool& failed, std::uint64_t sourceBytes)
    : Target_(target), Failed_(failed), Limit_(StitchRecordLimit(sourceBytes)) {
  Target_.assign(kStitchHeaderSize, 0);
}

TStitchWriter::TStitchWriter(TTranslateCall& call) : TStitchWriter(*call.Target, call.Failed, call.SourceBytes) {
  Report_ = &call.RecordsWritten;
}

TStitchWriter::~TStitchWriter() {
  Report();
  // A writer left without Close (an error passing through) keeps nothing half written.
  if (Open_) Target_.clear();
}

void TStitchWriter::Report() {
  // Keeps the largest count among all writers of one call.
  if (Report_ && *Report_ < Records_) *Report_ = Records_;
}

void TStitchWriter::Record(std::uint8_t flags, std::uint8_t dy, std::uint8_t dx) {
  if (Failed_ || !Open_) return;
  // Checked before appending: with a limit L, the record after the L-th sets the flag instead.
  if (Records_ >= Limit_) {
    Failed_ = true;
    return;
  }
  const std::size_t at = Target_.size();
  Target_.resize(at + kRecordSize);
  std::uint8_t* out = Target_.data() + at;
  out[0] = flags;
  out[1] = dy;
  out[2] = dx;
  ++Records_;
  LastWasEnd_ = RecordCode(flags) == kEnd;
}

void TStitchWriter::TakeBackRecord() {
  if (Failed_ || !Open_) return;
  LastWasEnd_ = false;
  // Never shrinks into the header.
  if (Target_.size() >= kStitchHeaderSize + kRecordSize) Target_.resize(Target_.size() - kRecordSize);
  if (Records_ > 0) --Records_;
}

void TStitchWriter::Move(int dx, int dy, std::uint8_t code) {
  if (Failed_ || !Open_) return;
  // A move that cannot fit in what is left fails before it is split, so one
  // huge move costs no more work than a short one.
  std::int64_t c = dx < 0 ? -std::int64_t(dx) : dx, d = dy < 0 ? -std::int64_t(dy) : dy;
  // Ceiling of the larger magnitude over 127. Example: dx 300, dy -50 gives (300+126)/127 = 3
  // records. A zero move still costs one.
  std::int64_t pieces = ((c > d ? c : d) + kMaxRecordMove - 1) / kMaxRecordMove;
  if (Records_ + (pieces > 0 ? pieces : 1) > Limit_) {
    Failed_ = true;
    return;
  }
  SplitMove(dx, dy, code, [this](const TStitchRecord& r) { Record(r); });
}

void TStitchWriter::Close() {
  Report();
  Open_ = false;
}

TStitchExtent TStitchWriter::FinalizeOrDelete() {
  TStitchExtent extent;
  if (Failed_)
    Target_.clear();
  else
    FinalizeStitchFile(Target_, Failed_, extent);
  return extent;
}

void TStitchWriter::Discard() {
  // Close first, so later records are dropped and the destructor has nothing left to clear.
  Close();
  Target_.clear();
}

}  // namespace thumbrix
