// Reading a stream of 3-byte records in chunks, the shape most machine
// formats share.
#pragma once

#include <cstdint>

#include "core/byte_reader.h"
#include "core/stitch_file.h"
#include "core/translate.h"
#include "core/work_buffer.h"

namespace thumbrix {

static_assert(kChunkSize % kRecordSize == 0, "a chunk holds whole records");

// Reads 3-byte records from `start` to the end of `source` (a trailing partial
// record is ignored), in the call's chunk buffer, handing each record's bytes
// in file order to `take`, which returns true when the records end. Stops
// also when the call fails. Returns whether `take` ended them.
template <typename Take>
bool ReadThreeByteRecords(TTranslateCall& call, TByteReader& source, std::uint64_t start, Take&& take) {
  if (start >= source.Size()) return false;
  std::uint8_t* chunk = call.Buffer.Chunk();
  source.Seek(start);
  while (!call.Failed) {
    std::size_t got = source.Read(chunk, kChunkSize);
    for (std::size_t at = 0; at + kRecordSize <= got && !call.Failed; at += kRecordSize)
      if (take(chunk[at], chunk[at + 1], chunk[at + 2])) return true;
    if (got < kChunkSize) break;
  }
  return false;
}

// Writes one decoded move (code kStitch, kJump, kTrim, kColourChange or kEnd;
// dx, dy in 0.1 mm, y upwards). A trim or colour change moves on as a jump
// when it carries a movement; a colour change before the first stitch only
// names the first colour. Returns true at the end.
inline bool WriteDecodedMove(std::uint8_t code, int dx, int dy, TStitchWriter& out, bool& stitched) {
  switch (code) {
    case kEnd: return true;
    case kTrim: out.Trim(); break;
    case kColourChange:
      if (stitched) out.ColourChange();
      break;
    case kStitch:
      stitched = true;
      out.Stitch(dx, dy);
      return false;
    default: break;
  }
  if (dx != 0 || dy != 0 || code == kJump) out.Jump(dx, dy);
  return false;
}

}  // namespace thumbrix
