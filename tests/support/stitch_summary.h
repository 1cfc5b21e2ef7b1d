// Reading back an intermediate stitch file in tests: its records and a summary
// (extent, stitch, jump and colour-change counts).
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/stitch_file.h"
#include "core/translate.h"
#include "tests/support/test_support.h"

namespace thumbrix::test {

// The records behind the 126-byte header, up to and including the first end record.
inline std::vector<TStitchRecord> ReadStitchRecords(const TStitchData& bytes) {
  std::vector<TStitchRecord> records;
  for (std::size_t at = kStitchHeaderSize; at + 2 < bytes.size(); at += kRecordSize) {
    records.push_back({bytes[at], bytes[at + 1], bytes[at + 2]});
    if (RecordCode(bytes[at]) == kEnd) break;
  }
  return records;
}

struct TStitchSummary {
  int Width = 0, Height = 0;  // 0.1 mm, start point included
  int Stitches = 0, Jumps = 0, Trims = 0, ColourChanges = 0, Records = 0;
  bool EndsWithEnd = false;
  int LargestMagnitude = 0;
};

inline TStitchSummary SummariseStitchFile(const TStitchData& data) {
  TStitchSummary s;
  long x = 0, y = 0, minX = 0, maxX = 0, minY = 0, maxY = 0;
  for (const auto& r : ReadStitchRecords(data)) {
    const std::uint8_t raw[3] = {r.Flags, r.Dy, r.Dx};
    x += RecordDx(raw);
    y += RecordDy(raw);
    minX = std::min(minX, x), maxX = std::max(maxX, x), minY = std::min(minY, y), maxY = std::max(maxY, y);
    std::uint8_t code = RecordCode(r.Flags);
    s.Stitches += code == kStitch;
    s.Jumps += code == kJump;
    s.Trims += code == kTrim;
    s.ColourChanges += IsColourRecord(r.Flags);
    s.EndsWithEnd = code == kEnd;
    s.LargestMagnitude = std::max({s.LargestMagnitude, int(r.Dx), int(r.Dy)});
    ++s.Records;
  }
  s.Width = int(maxX - minX);
  s.Height = int(maxY - minY);
  return s;
}

struct TTranslation {
  bool Failed = false;
  std::uint8_t HoopCode = kNoHoop;
  std::string ThreadList;
  TStitchData Target, Stage;  // the call's two targets
};

// Runs one translator on the bytes of `source`.
inline TTranslation RunTranslator(TTranslator translate, const std::filesystem::path& source,
                                  std::uint8_t variant = 0) {
  TTranslation t;
  const auto bytes = ReadFileBytes(source);
  TWorkBuffer buffer;
  TTranslateCall call(bytes, t.Target, buffer, t.Failed);
  call.Stage = &t.Stage;
  call.Variant = variant;
  translate(call);
  t.HoopCode = call.HoopCode;
  t.ThreadList = call.ThreadList;
  return t;
}

}  // namespace thumbrix::test
