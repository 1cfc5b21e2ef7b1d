// The calling convention shared by every translator.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/format_codes.h"
#include "core/work_buffer.h"

namespace thumbrix {

constexpr std::uint8_t kNoHoop = 255;

// The intermediate stitch data of one preview, held in memory: the 126-byte
// header and the 3-byte records (core/stitch_file.h). Empty: nothing written,
// or dropped after a failure.
using TStitchData = std::vector<std::uint8_t>;

// What a translator is given and what it hands back. The translator returns at
// once, leaving the target untouched, when `Failed` is set on entry; it
// empties its target when `Failed` becomes set.
struct TTranslateCall {
  TTranslateCall(std::span<const std::uint8_t> source, TStitchData& target, TWorkBuffer& buffer, bool& failed)
      : Source(source), Target(&target), SourceBytes(source.size()), Buffer(buffer), Failed(failed) {}

  std::span<const std::uint8_t> Source;  // the design's bytes (for a second stage, the first stage's data)
  TStitchData* Target;                   // receives the intermediate stitch data
  TStitchData* Stage = nullptr;          // second target, for the two-stage formats
  std::uint64_t SourceBytes = 0;         // size of the design file (kept when a second stage reads the first's data)
  TWorkBuffer& Buffer;
  bool& Failed;
  std::uint8_t Variant = variant::None;  // which member of a family (core/format_codes.h)
  std::uint8_t HoopCode = kNoHoop;       // out: the machine hoop, when the format names one
  std::string ThreadList;                // out: one byte per thread, an index into the format's palette
  std::int64_t RecordsWritten = 0;       // out: most records any stitch writer of the call took
};

using TTranslator = void (*)(TTranslateCall& call);

}  // namespace thumbrix
