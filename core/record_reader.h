// Chunked reading of a stream of 3-byte records, for the translators whose
// records need no look-ahead.
#pragma once

#include <cstdint>

#include "core/file_access.h"
#include "core/stitch_file.h"
#include "core/translate.h"
#include "core/work_buffer.h"

namespace thumbrix {

static_assert(kChunkSize % kRecordSize == 0, "a chunk holds whole records");

// Calls `take(b0, b1, b2)` for every whole record of `source` from `start`,
// in the call's chunk buffer, until `take` returns true, the failure flag is
// set or the file ends (a trailing partial record is ignored). Returns whether
// `take` asked to stop.
template <typename Take>
bool ReadThreeByteRecords(TTranslateCall& call, TBlockFile& source, std::uint64_t start, Take&& take) {
  if (start >= source.Size()) return false;
  std::uint8_t* chunk = call.Buffer.Chunk();
  source.Seek(start);
  while (!call.Failed) {
    std::size_t got = ReadBlock(source, chunk, kChunkSize);
    for (std::size_t at = 0; at + kRecordSize <= got && !call.Failed; at += kRecordSize)
      if (take(chunk[at], chunk[at + 1], chunk[at + 2])) return true;
    if (got < kChunkSize) break;
  }
  return false;
}

}  // namespace thumbrix
