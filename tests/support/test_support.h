// Helpers shared by the test programs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "core/preview_request.h"
#include "core/stitch_file.h"
#include "core/translate.h"
#include "formats/format_row.h"

namespace thumbrix::test {

// The folder of real sample files: $THUMBRIX_SAMPLES, else the build's default.
std::filesystem::path SamplesDir();

// All samples in one format folder (e.g. "dst"), sorted. Fails the current
// test when the folder is missing on CI; skips elsewhere via GTEST_SKIP in
// the caller when the result is empty.
std::vector<std::filesystem::path> SampleFiles(const std::string& folder);

// A fresh folder under the system temp folder, removed on destruction.
class TTempDir {
 public:
  TTempDir();
  ~TTempDir();
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;
  const std::filesystem::path& Path() const { return Path_; }
  std::filesystem::path Write(const std::string& name, const std::vector<std::uint8_t>& bytes) const;

 private:
  std::filesystem::path Path_;
};

std::vector<std::uint8_t> ReadFileBytes(const std::filesystem::path& path);

// An environment variable set for a scope (e.g. TMPDIR); restored on destruction.
class TScopedVariable {
 public:
  TScopedVariable(const char* name, const std::string& value);
  ~TScopedVariable();
  TScopedVariable(const TScopedVariable&) = delete;
  TScopedVariable& operator=(const TScopedVariable&) = delete;

 private:
  std::string Name_, Old_;
  bool Had_ = false;
};

// A request as the context menu fills it (framed, colour files on, palette
// reset, white backgrounds) for `file` at `width` x `height`.
PreviewRequest MakeRequest(const std::filesystem::path& file, int width, int height);

// Runs a whole preview of `file`.
PreviewRequest Preview(const std::filesystem::path& file, int width = 200, int height = 100);

// A preview without the frame, so that bitmap pixels are picture pixels
// (PreviewFile's errors pass through).
PreviewRequest PreviewUnframed(const std::filesystem::path& file, int width, int height);

using Bytes = std::vector<std::uint8_t>;

// What a translator left behind, read back from its target.
struct TTranslated {
  bool Failed = false;
  bool Written = false;  // the target exists afterwards
  std::uint8_t Hoop = kNoHoop;
  std::string Threads;
  std::size_t TargetSize = 0;             // bytes, header included
  Bytes Records;                          // the stitch file without its header
  std::vector<TStitchRecord> RecordList;  // the same, one entry a record
  TScanResult Scan;
  std::int64_t RecordsWritten = 0;  // what the call's stitch writers took, kept or not
  int Stitches = 0;                 // stitch records that move the needle
  int Blocks = 0;                   // colour blocks holding at least one such stitch

  // Records of `code`, moving or not.
  int Count(std::uint8_t code) const;
};

// Runs `run` on a call for the bytes of `source` with `variant` and a fresh
// target, then reads back whatever call.Target points to afterwards (so `run`
// may chain stages).
TTranslated TranslateWith(const std::filesystem::path& source, std::uint8_t variant,
                          const std::function<void(TTranslateCall&)>& run);
TTranslated Translate(TTranslator translator, const std::filesystem::path& source, std::uint8_t variant = 0);
// The same for a design given as bytes, written to a file called `name`.
TTranslated TranslateBytes(TTranslator translator, const Bytes& bytes, std::uint8_t variant = 0,
                           const std::string& name = "design");
// The same, with the failure flag set beforehand when `failedOnEntry`.
TTranslated TranslateIntoTemp(TTranslator translator, const std::filesystem::path& source, std::uint8_t variant,
                              bool failedOnEntry = false);

// Pixels of a preview within `tolerance` (sum of channel differences) of `colour`.
int CountPixelsNear(const TBitmap& bitmap, TColour colour, int tolerance = 30);

// Numbers in a byte fixture, `width` bytes wide: little-endian ones read (0
// beyond its end), either order written over the bytes at `at` or appended.
std::int32_t Int32At(const Bytes& b, std::size_t at);
int Int16At(const Bytes& b, std::size_t at);
void PutLE(Bytes& b, std::size_t at, std::uint64_t value, int width);
void PutBE(Bytes& b, std::size_t at, std::uint64_t value, int width);
void AppendLE(Bytes& b, std::uint64_t value, int width);
void AppendBE(Bytes& b, std::uint64_t value, int width);

int Width(const TScanResult& s);
int Height(const TScanResult& s);
Bytes Concat(std::initializer_list<Bytes> parts);

// Translates `source` as the dispatcher does for `row` (a two-stage format runs
// both stages) and reads back the data the render stage would draw.
TTranslated TranslateRow(const TFormatRow& row, const std::filesystem::path& source, bool failedOnEntry = false);

// A real sample and what its translation measures; -1: not checked.
struct TSampleFigures {
  const char* File;  // below the samples folder
  std::uint8_t Variant;
  int Width, Height;                        // 0.1 mm
  std::int32_t Records = -1, Colours = -1;  // the end record counts
  int Stitches = -1, Blocks = -1;           // moving stitches and the colour blocks holding them
};

// Translates every row's sample through `translate` and compares what the scan
// and the records measure; a missing sample skips the test.
void ExpectSampleFigures(const std::function<TTranslated(const std::filesystem::path&, std::uint8_t)>& translate,
                         std::initializer_list<TSampleFigures> rows);

// A damaged file ends either in a failure that leaves no target or in a
// finished design within the largest extent.
void ExpectCleanOutcome(const TTranslated& t, const std::string& what);

// A Pfaff .pmv stitch pattern made by hand, since no sample shows the format:
// the 100-byte header, a block of five stitches, an empty block, a block of
// two, then the block of length 256 that ends the stitches and bytes of the
// tables behind it. tests/test_pmv.cpp works out its figures.
Bytes PmvPattern();

// The numeric fields ("ST", "CO", "+X", ...) of a DST-style text header:
// "LA:name\rST:   3497\rCO:  0\r+X: 1114\r...".
std::map<std::string, int> ParseDstTextHeader(const Bytes& file);

}  // namespace thumbrix::test
