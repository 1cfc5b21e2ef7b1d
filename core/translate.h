// The calling convention shared by every translator.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include "core/format_codes.h"
#include "core/work_buffer.h"

namespace thumbrix {

constexpr std::uint8_t kNoHoop = 255;

// What a translator is given and what it hands back. The translator returns at
// once, leaving the target untouched, when `Failed` is set on entry or the
// source does not exist; it deletes its target when `Failed` becomes set.
struct TTranslateCall {
  // Measures the source: its size bounds what the translator may write.
  TTranslateCall(std::filesystem::path source, std::filesystem::path target, TWorkBuffer& buffer, bool& failed)
      : Source(std::move(source)), Target(std::move(target)), Buffer(buffer), Failed(failed) {
    std::error_code error;
    std::uintmax_t size = std::filesystem::file_size(Source, error);
    SourceBytes = error ? 0 : std::uint64_t(size);
  }

  std::filesystem::path Source;     // the design (for the second stage of .dsz, the stitch temp)
  std::filesystem::path Target;     // existing empty file: receives the intermediate stitch file
  std::filesystem::path StageTemp;  // second target, for the two-stage formats
  std::uint64_t SourceBytes = 0;    // size of the design file (kept when a second stage reads a temp)
  TWorkBuffer& Buffer;
  bool& Failed;
  std::uint8_t Variant = variant::None;  // which member of a family (core/format_codes.h)
  std::uint8_t HoopCode = kNoHoop;  // out: the machine hoop, when the format names one
  std::string ThreadList;       // out: one byte per thread, an index into the format's palette
  std::int64_t RecordsWritten = 0;  // out: most records any stitch writer of the call took
};

using TTranslator = void (*)(TTranslateCall& call);

}  // namespace thumbrix
