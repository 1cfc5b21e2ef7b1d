// Reading a stream of 3-byte records in chunks, the shape most machine
// formats share.
#pragma once

#include <cstdint>

#include "core/file_access.h"
#include "core/stitch_file.h"
#include "core/translate.h"

namespace thumbrix {

// Reads 3-byte records from `start` to the end of `source` (a trailing partial
// record is ignored), handing each record's bytes in file order to `take`,
// which returns true when the records end. Returns whether `take` ended them.
template <typename Take>
bool ReadThreeByteRecords(TTranslateCall& call, TBlockFile& source, std::uint64_t start, Take&& take) {
  std::uint8_t* chunk = call.Buffer.Chunk();
  bool end = false;
  source.Seek(start);
  while (!end && !call.Failed) {
    std::size_t got = ReadBlock(source, chunk, kChunkSize);
    for (std::size_t at = 0; at + kRecordSize <= got && !end && !call.Failed; at += kRecordSize)
      end = take(chunk[at], chunk[at + 1], chunk[at + 2]);
    if (got < kChunkSize) break;
  }
  return end;
}

}  // namespace thumbrix
