/*
 * Shared helpers for the tests: where the sample files are, scratch folders and environment
 * variables that tidy up after themselves, preview runs, running a translator and summarising the
 * stitch records it wrote, little- and big-endian byte packing, and common expectations over
 * sample figures. Translation helpers all go through TranslateWith, which reads the result from
 * whatever the call's Target points to when the translator returns, so a run may redirect Target
 * to the stage buffer. Temporary files live in a TTempDir, removed when it goes out of scope.
 */
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>

#include "core/byte_reader.h"
#include "core/file_access.h"
#include "preview/preview.h"

namespace thumbrix::test {
namespace fs = std::filesystem;

fs::path SamplesDir() {
  // A set but empty THUMBRIX_SAMPLES is ignored, and the folder fixed at build time is used.
  if (const char* env = std::getenv("THUMBRIX_SAMPLES"); env && *env) return env;
  return THUMBRIX_SAMPLES_DIR;
}

std::vector<fs::path> SampleFiles(const std::string& folder) {
  std::vector<fs::path> files;
  fs::path dir = SamplesDir() / folder;
  std::error_code ec;
  // A missing folder only fails the test when CI is set; elsewhere the list comes back empty, so
  // tests over it run on nothing.
  if (!fs::is_directory(dir, ec)) {
    if (std::getenv("CI")) ADD_FAILURE() << "sample folder missing: " << dir;
    return files;
  }
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.is_regular_file()) files.push_back(entry.path());
  // Sorted so that tests see the files in the same order on every system; subfolders and other
  // non-regular entries are left out.
  std::sort(files.begin(), files.end());
  return files;
}

TTempDir::TTempDir() {
  std::random_device seed;
  for (;;) {
    Path_ = fs::temp_directory_path() / ("thumbrix-test-" + std::to_string(seed()));
    // create_directory returns false when the name already exists, so a clash just draws another
    // random number; other errors throw.
    if (fs::create_directory(Path_)) break;
  }
}

TTempDir::~TTempDir() {
  // The error_code form keeps the destructor from throwing when removal fails.
  std::error_code ec;
  fs::remove_all(Path_, ec);
}

fs::path TTempDir::Write(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
  fs::path path = Path_ / name;
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return path;
}

// A file that cannot be opened yields an empty vector rather than an error.
std::vector<std::uint8_t> ReadFileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

TScopedVariable::TScopedVariable(const char* name, const std::string& value) : Name_(name) {
  // Whether the variable existed is kept apart from its value, so the destructor can tell an empty
  // value from an absent one and either restore it or unset it.
  if (const char* old = std::getenv(name)) {
    Old_ = old;
    Had_ = true;
  }
  ::setenv(name, value.c_str(), 1);
}

TScopedVariable::~TScopedVariable() {
  if (Had_)
    ::setenv(Name_.c_str(), Old_.c_str(), 1);
  else
    ::unsetenv(Name_.c_str());
}

PreviewRequest MakeRequest(const fs::path& file, int width, int height) {
  PreviewRequest req;
  req.FileName = file;
  req.Width = width;
  req.Height = height;
  req.Framed = true;
  return req;
}

// A std::exception from the preview is turned into Failed; PreviewUnframed lets exceptions
// propagate.
PreviewRequest Preview(const fs::path& file, int width, int height) {
  PreviewRequest req = MakeRequest(file, width, height);
  try {
    PreviewFile(req);
  } catch (const std::exception&) {
    req.Failed = true;
  }
  return req;
}

PreviewRequest PreviewUnframed(const fs::path& file, int width, int height) {
  PreviewRequest req = MakeRequest(file, width, height);
  req.Framed = false;
  PreviewFile(req);
  return req;
}

TTranslated TranslateWith(const fs::path& source, std::uint8_t variant,
                          const std::function<void(TTranslateCall&)>& run) {
  const Bytes file = ReadFileBytes(source);
  TWorkBuffer buffer;
  TTranslated out;
  TStitchData stitches, stage;
  TTranslateCall call(file, stitches, buffer, out.Failed);
  call.Stage = &stage;
  call.Variant = variant;
  run(call);
  out.Hoop = call.HoopCode;
  out.Threads = call.ThreadList;
  out.RecordsWritten = call.RecordsWritten;
  // Read through call.Target, not the local stitches, since the run may have pointed Target at the
  // stage buffer.
  out.Written = !call.Target->empty();
  TStitchData& bytes = *call.Target;
  out.TargetSize = bytes.size();
  if (bytes.size() > kStitchHeaderSize) out.Records.assign(bytes.begin() + kStitchHeaderSize, bytes.end());
  bool blockHasStitch = false;
  // Walks the bytes after the header as 3-byte records, dropping any partial record at the end.
  // Stitches counts only stitch records that move; Blocks counts colour blocks with at least one
  // such stitch. For example stitch, stitch, colour change, stitch gives 3 stitches and 2 blocks,
  // and a colour change followed by no moving stitch adds no block.
  for (std::size_t at = 0; at + 2 < out.Records.size(); at += 3) {
    const std::uint8_t* r = &out.Records[at];
    out.RecordList.push_back({r[0], r[1], r[2]});
    if (IsColourRecord(r[0])) blockHasStitch = false;
    if (RecordCode(r[0]) == kStitch && (r[1] || r[2])) {
      ++out.Stitches;
      if (!blockHasStitch) ++out.Blocks;
      blockHasStitch = true;
    }
  }
  bool scanFailed = false;
  out.Scan = ScanStitchFile(bytes, scanFailed);
  return out;
}

TTranslated Translate(TTranslator translator, const fs::path& source, std::uint8_t variant) {
  return TranslateWith(source, variant, translator);
}

// The bytes are written under `name` into a scratch folder that lives until the translation has
// returned.
TTranslated TranslateBytes(TTranslator translator, const Bytes& bytes, std::uint8_t variant, const std::string& name) {
  TTempDir dir;
  return Translate(translator, dir.Write(name, bytes), variant);
}

TTranslated TranslateIntoTemp(TTranslator translator, const fs::path& source, std::uint8_t variant,
                              bool failedOnEntry) {
  return TranslateWith(source, variant, [&](TTranslateCall& call) {
    // Sets Failed before the translator runs, to see how a translator behaves when an earlier step
    // has already failed.
    call.Failed = failedOnEntry;
    translator(call);
  });
}

TTranslated TranslateRow(const TFormatRow& row, const fs::path& source, bool failedOnEntry) {
  return TranslateWith(source, row.Variant, [&](TTranslateCall& call) {
    call.Failed = failedOnEntry;
    // With a Prepare step, its output becomes the Source of the second translator, which writes
    // into Stage; so the summary describes the second pass.
    if (row.Prepare) {
      row.Prepare(call);
      call.Source = *call.Target;
      call.Target = call.Stage;
    }
    row.Translate(call);
    // Rows that draw from the staged temporary are summarised from Stage, matching what would be
    // drawn.
    if (row.Draw == TDrawFrom::StageTemp) call.Target = call.Stage;
  });
}

int TTranslated::Count(std::uint8_t code) const {
  return int(std::count_if(RecordList.begin(), RecordList.end(),
                           [code](const TStitchRecord& r) { return RecordCode(r.Flags) == code; }));
}

// Counts a pixel when the sum of its channel differences is within the tolerance: colour (200,
// 100, 50) against pixel (205, 98, 50) differs by 5 + 2 + 0 = 7, so it counts at tolerance 7 but
// not at 6.
int CountPixelsNear(const TBitmap& bitmap, TColour colour, int tolerance) {
  int n = 0;
  for (int y = 0; y < bitmap.Height; ++y) {
    const std::uint8_t* row = bitmap.Row(y);
    for (int x = 0; x < bitmap.Width; ++x) {
      const std::uint8_t* p = row + 3 * x;  // blue, green, red
      n += std::abs(p[2] - RedOf(colour)) + std::abs(p[1] - GreenOf(colour)) + std::abs(p[0] - BlueOf(colour)) <=
           tolerance;
    }
  }
  return n;
}

std::int32_t Int32At(const Bytes& b, std::size_t at) {
  TByteReader r(b);
  r.Seek(at);
  return r.S32LE();
}

int Int16At(const Bytes& b, std::size_t at) {
  TByteReader r(b);
  r.Seek(at);
  return r.S16LE();
}

// Writes `width` bytes low byte first, so 0x1234 at width 2 becomes 34 12, and PutBE gives 12 34;
// bits above 8 * width are dropped.
void PutLE(Bytes& b, std::size_t at, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) b[at + std::size_t(i)] = std::uint8_t(value >> (8 * i));
}

void PutBE(Bytes& b, std::size_t at, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) b[at + std::size_t(i)] = std::uint8_t(value >> (8 * (width - 1 - i)));
}

void AppendLE(Bytes& b, std::uint64_t value, int width) {
  // Grows first, then writes at the old end.
  b.resize(b.size() + std::size_t(width));
  PutLE(b, b.size() - std::size_t(width), value, width);
}

void AppendBE(Bytes& b, std::uint64_t value, int width) {
  b.resize(b.size() + std::size_t(width));
  PutBE(b, b.size() - std::size_t(width), value, width);
}

int Width(const TScanResult& s) { return s.Extent.MaxU - s.Extent.MinU; }
int Height(const TScanResult& s) { return s.Extent.MaxV - s.Extent.MinV; }

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

void ExpectSampleFigures(const std::function<TTranslated(const fs::path&, std::uint8_t)>& translate,
                         std::initializer_list<TSampleFigures> rows) {
  for (const auto& row : rows) {
    auto path = SamplesDir() / row.File;
    // GTEST_SKIP and ASSERT_FALSE return from this function, so a missing or failing file stops
    // the remaining rows too.
    if (!FileExistsQuiet(path)) GTEST_SKIP() << "samples not found: " << path;
    auto t = translate(path, row.Variant);
    ASSERT_FALSE(t.Failed) << row.File;
    EXPECT_EQ(Width(t.Scan), row.Width) << row.File;
    EXPECT_EQ(Height(t.Scan), row.Height) << row.File;
    // A negative figure in a row means that count is not checked.
    if (row.Records >= 0) {
      EXPECT_EQ(t.Scan.RecordCount, row.Records) << row.File;
    }
    if (row.Colours >= 0) {
      EXPECT_EQ(t.Scan.ColourCount, row.Colours) << row.File;
    }
    if (row.Stitches >= 0) {
      EXPECT_EQ(t.Stitches, row.Stitches) << row.File;
    }
    if (row.Blocks >= 0) {
      EXPECT_EQ(t.Blocks, row.Blocks) << row.File;
    }
  }
}

void ExpectCleanOutcome(const TTranslated& t, const std::string& what) {
  // A failed translation must have left its target empty; a successful one must end with an end
  // record and stay within kMaxDesignExtent both ways.
  if (t.Failed) {
    EXPECT_FALSE(t.Written) << what;
    return;
  }
  ASSERT_FALSE(t.RecordList.empty()) << what;
  EXPECT_EQ(RecordCode(t.RecordList.back().Flags), kEnd) << what;
  EXPECT_LE(Width(t.Scan), kMaxDesignExtent) << what;
  EXPECT_LE(Height(t.Scan), kMaxDesignExtent) << what;
}

Bytes PmvPattern() {
  // Builds 100 zero bytes, then four blocks, each a 16-bit little-endian pair count and length
  // followed by the pair bytes, with an empty block and a length of 256 without pairs among them,
  // then the bytes 0 to 15.
  Bytes b(100, 0);
  auto block = [&b](std::uint16_t length, std::initializer_list<std::uint8_t> pairs) {
    AppendLE(b, pairs.size() / 2, 2);
    AppendLE(b, length, 2);
    b.insert(b.end(), pairs);
  };
  block(10, {2, 2, 4, 2, 0, 6, 60, 6, 0, 2});
  block(0, {});
  block(4, {1, 31, 63, 17});
  block(256, {});
  for (std::uint8_t i = 0; i < 16; ++i) b.push_back(i);
  return b;
}

std::map<std::string, int> ParseDstTextHeader(const Bytes& file) {
  std::map<std::string, int> fields;
  // Only the first 512 bytes, or fewer for a short file, are looked at; lines end at '\r', and
  // text after the last '\r' is ignored.
  std::string text(file.begin(), file.begin() + std::ptrdiff_t(std::min<std::size_t>(file.size(), 512)));
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\r', at);
    if (end == std::string::npos) break;
    std::string line = text.substr(at, end - at);
    // A line needs a non-empty name before its colon; stoi skips leading spaces and stops at the
    // first non-digit, so "XY:  -12 " gives XY = -12, a value with no number is skipped, and a
    // repeated name keeps the last value.
    if (auto colon = line.find(':'); colon != std::string::npos && colon > 0) {
      try {
        fields[line.substr(0, colon)] = std::stoi(line.substr(colon + 1));
      } catch (const std::exception&) {
      }
    }
    at = end + 1;
  }
  return fields;
}

}  // namespace thumbrix::test
