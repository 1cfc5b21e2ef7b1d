#include "core/stitch_file.h"

#include <cmath>
#include <cstring>

namespace thumbrix {
namespace fs = std::filesystem;

namespace {

// Tracks the negated running position of a walk over the records, in 16-bit
// signed arithmetic as the header stores it.
struct TWalk {
  TStitchExtent Extent;
  std::int16_t U = 0, V = 0;

  // Returns true when this record set a new extreme beyond +-limit.
  bool Step(const std::uint8_t* r, int limit) {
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

bool FinalizeStitchFile(const fs::path& target, bool& failed, TWorkBuffer& buffer, TStitchExtent& extent) {
  if (failed) return false;
  bool valid = false;
  if (FileExistsQuiet(target)) {
    TBlockFile file(target, FileMode::ReadWrite);
    if (file.Size() > kStitchHeaderSize) {
      valid = true;
      TWalk walk;
      std::int32_t count = 0;
      bool done = false;
      file.Seek(kStitchHeaderSize);
      std::uint8_t* chunk = buffer.Chunk();
      while (!done && !failed) {
        std::size_t got = ReadBlock(file, chunk, kChunkSize);
        if (got == 0) break;
        for (std::size_t at = 0; at + 2 < got; at += kRecordSize) {
          ++count;
          if (walk.Step(chunk + at, kMaxDesignExtent)) {
            valid = false;
            done = true;
            break;
          }
          if (RecordCode(chunk[at]) == kEnd) {
            done = true;
            break;
          }
        }
      }
      extent = walk.Extent;
      const TStitchExtent& e = walk.Extent;
      int spanU = e.MaxU - e.MinU, spanV = e.MaxV - e.MinV;
      if (spanU > kMaxDesignExtent || spanV > kMaxDesignExtent || (spanU == 0 && spanV == 0) || count < 2)
        valid = false;
      if (valid) {
        std::uint8_t header[20] = {};
        PutInt16(header + 0, extent.MinU);
        PutInt16(header + 2, extent.MinV);
        PutInt16(header + 4, extent.MaxU);
        PutInt16(header + 6, extent.MaxV);
        header[12] = std::uint8_t(count);
        header[13] = std::uint8_t(count >> 8);
        header[14] = std::uint8_t(count >> 16);
        header[15] = std::uint8_t(count >> 24);
        PutInt16(header + 16, extent.EndU);
        PutInt16(header + 18, extent.EndV);
        file.Seek(0);
        WriteBlock(file, header, sizeof header, failed);
        if (!failed) {
          file.Seek(kStitchHeaderSize + kRecordSize * std::uint64_t(count));
          file.Truncate();
        }
      }
    }
  }
  if (!valid) failed = true;
  if (failed) DeleteFileForce(target);
  return valid;
}

TScanResult ScanStitchFile(const fs::path& path, bool& failed, TWorkBuffer& buffer) {
  TScanResult result;
  if (failed || !FileExistsQuiet(path)) return result;
  {
    TBlockFile file(path, FileMode::ReadWrite);
    file.Seek(kStitchHeaderSize);
    std::uint64_t position = kStitchHeaderSize;
    TWalk walk;
    bool endSeen = false;
    std::uint8_t* chunk = buffer.Chunk();
    while (!endSeen && !failed) {
      std::size_t got = ReadBlock(file, chunk, kChunkSize);
      if (got == 0) break;
      for (std::size_t at = 0; at + 2 < got && !endSeen; at += kRecordSize) {
        const std::uint8_t* r = chunk + at;
        if (RecordCode(r[0]) == kEnd) endSeen = true;
        walk.Step(r, 0x7FFF);
        if (IsColourRecord(r[0])) ++result.ColourCount;
        ++result.RecordCount;
        position += kRecordSize;
      }
      if (got < kChunkSize) break;
    }
    file.Seek(position);
    if (!endSeen && !failed) {
      static constexpr std::uint8_t kEndRecord[3] = {0xF8, 0x00, 0x00};
      WriteBlock(file, kEndRecord, sizeof kEndRecord, failed);
      ++result.RecordCount;
    }
    if (!failed) file.Truncate();
    result.Extent = walk.Extent;
  }
  if (failed) DeleteFileForce(path);
  return result;
}

void RewriteNeedlesAsColourChanges(const fs::path& path, TWorkBuffer& buffer, bool& failed) {
  // Chunks of whole records fill the work buffer's first 57,600 bytes.
  constexpr std::size_t kRewriteChunk = 2 * kChunkSize;
  TBlockFile file(path, FileMode::ReadWrite);
  std::uint64_t position = kStitchHeaderSize;
  std::uint8_t* chunk = buffer.Bytes.data();
  bool endSeen = false;
  while (!endSeen && !failed) {
    file.Seek(position);
    std::size_t got = ReadBlock(file, chunk, kRewriteChunk);
    if (got == 0) break;
    for (std::size_t at = 0; at + 2 < got; at += kRecordSize) {
      std::uint8_t code = RecordCode(chunk[at]);
      if (code >= 0x89 && code <= 0x91) chunk[at] = std::uint8_t(kColourChange | (chunk[at] & kSignBits));
      if (code == kEnd) endSeen = true;
    }
    file.Seek(position);
    WriteBlock(file, chunk, got, failed);
    position += got;
  }
}

TStitchWriter::TStitchWriter(const fs::path& target, TWorkBuffer& buffer, bool& failed, std::uint64_t sourceBytes)
    : Target_(target), Buffer_(buffer), Failed_(failed), Limit_(StitchRecordLimit(sourceBytes)) {
  File_.emplace(target, FileMode::Rewrite);
  std::uint8_t header[kStitchHeaderSize] = {};
  WriteBlock(*File_, header, sizeof header, Failed_);
}

TStitchWriter::TStitchWriter(TTranslateCall& call)
    : TStitchWriter(call.Target, call.Buffer, call.Failed, call.SourceBytes) {
  Report_ = &call.RecordsWritten;
}

TStitchWriter::~TStitchWriter() {
  Report();
  // A writer left without Close (an error passing through) keeps nothing half written.
  if (File_) {
    File_.reset();
    DeleteFileForce(Target_);
  }
}

void TStitchWriter::Report() {
  if (Report_ && *Report_ < Records_) *Report_ = Records_;
}

void TStitchWriter::Record(std::uint8_t flags, std::uint8_t dy, std::uint8_t dx) {
  if (Failed_ || !File_) return;
  if (Records_ >= Limit_) {
    Failed_ = true;
    return;
  }
  std::uint8_t* out = Buffer_.Output() + Fill_;
  out[0] = flags;
  out[1] = dy;
  out[2] = dx;
  Fill_ += kRecordSize;
  ++Records_;
  LastWasEnd_ = RecordCode(flags) == kEnd;
  if (Fill_ >= kChunkSize) {
    WriteBlock(*File_, Buffer_.Output(), Fill_, Failed_);
    Fill_ = 0;
  }
}

void TStitchWriter::TakeBackRecord() {
  if (Failed_ || !File_) return;
  LastWasEnd_ = false;
  if (Fill_ >= kRecordSize) {
    Fill_ -= kRecordSize;
  } else {
    std::uint64_t position = File_->Position();
    File_->Seek((position < kRecordSize ? kRecordSize : position) - kRecordSize);
    File_->Truncate();
  }
  if (Records_ > 0) --Records_;
}

void TStitchWriter::Move(int dx, int dy, std::uint8_t code) {
  if (Failed_ || !File_) return;
  // A move that cannot fit in what is left fails before it is split, so one
  // huge move costs no more work than a short one.
  std::int64_t c = dx < 0 ? -std::int64_t(dx) : dx, d = dy < 0 ? -std::int64_t(dy) : dy;
  std::int64_t pieces = ((c > d ? c : d) + kMaxRecordMove - 1) / kMaxRecordMove;
  if (Records_ + (pieces > 0 ? pieces : 1) > Limit_) {
    Failed_ = true;
    return;
  }
  SplitMove(dx, dy, code, [this](const TStitchRecord& r) { Record(r); });
}

void TStitchWriter::Close() {
  Report();
  if (!File_) return;
  if (Fill_ > 0 && !Failed_) WriteBlock(*File_, Buffer_.Output(), Fill_, Failed_);
  Fill_ = 0;
  File_.reset();
}

TStitchExtent TStitchWriter::FinalizeOrDelete() {
  TStitchExtent extent;
  if (Failed_)
    DeleteFileForce(Target_);
  else
    FinalizeStitchFile(Target_, Failed_, Buffer_, extent);
  return extent;
}

void TStitchWriter::Discard() {
  Close();
  DeleteFileForce(Target_);
}

}  // namespace thumbrix
