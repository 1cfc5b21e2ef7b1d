#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/file_access.h"
#include "core/stitch_file.h"
#include "formats/families.h"
#include "tests/support/test_support.h"

namespace thumbrix {
namespace {

using test::Bytes;
namespace fs = std::filesystem;

constexpr std::uint8_t kDszSecondStage = variant::Dsz, kFxy = variant::Fxy, kT04 = variant::T04, kT05 = variant::T05,
                       kGt = variant::Gt, kNew = variant::New;

using test::Height;
using test::TTranslated;
using test::Width;

// Runs the ZSK reader, or for .dsz both stages as the dispatcher chains them:
// the first into the stitch data, the second from there into the stage data.
TTranslated Translate(const fs::path& source, std::uint8_t variant) {
  return test::TranslateWith(source, variant, [variant](TTranslateCall& call) {
    if (variant == kDszSecondStage) {
      PrepareDsz(call);
      call.Source = *call.Target;
      call.Target = call.Stage;
    }
    TranslateZskFamily(call);
  });
}

TTranslated TranslateBytes(const Bytes& bytes, std::uint8_t variant) {
  test::TTempDir dir;
  return Translate(dir.Write("design", bytes), variant);
}

// The first stage alone: the bare record stream it leaves.
Bytes PrepareDszBytes(const Bytes& bytes, bool& failed) {
  TStitchData target;
  TWorkBuffer buffer;
  TTranslateCall call(bytes, target, buffer, failed);
  PrepareDsz(call);
  return target;
}

using test::Concat;

// Two ZSK stitches, (+20, +10) and (-5, -5), and what they become.
const Bytes kSteps = {10, 20, 0x80, 5, 5, 0xE0};
const Bytes kStepRecords = {0x80, 10, 20, 0xE0, 5, 5};
const Bytes kEndRecord = {0xF8, 0, 0};
const Bytes kT04Header(12, 0);

TEST(TranslateZskFamily, FunctionCodes) {
  // A plain colour change up front keeps needle selects as they are (see
  // SingleNeedleDesigns).
  const Bytes kStart = Concat({kSteps, {0, 0, 0x82}});
  const Bytes kStartRecords = Concat({kStepRecords, {0xE8, 0, 0}});
  struct Case {
    const char* name;
    Bytes records;   // after kStart
    Bytes expected;  // after kStartRecords, end record included
  } cases[] = {
      {"needle 8 takes the next record", {0, 0, 0x93, 0, 0, 0x85, 0, 0, 0x91}, {0xF0, 0, 0, 0xF8, 0, 0}},
      {"needle 9 takes the next record", {0, 0, 0x93, 0, 0, 0x87, 0, 0, 0x91}, {0xF1, 0, 0, 0xF8, 0, 0}},
      {"needle 10 is written with the prefix",
       {0, 0, 0x93, 0, 0, 0x89, 0, 0, 0x91},
       {0x92, 0, 0, 0xE8, 0, 0, 0xF8, 0, 0}},
      {"needle 7 leaves a following stitch alone",
       {0, 0, 0x93, 5, 3, 0x80, 0, 0, 0x91},
       {0xEF, 0, 0, 0x80, 5, 3, 0xF8, 0, 0}},
      {"0x93 with another next code is a colour change",
       {0, 0, 0x93, 4, 4, 0x8B, 0, 0, 0x91},
       {0xE8, 0, 0, 0xF8, 0, 0}},
      {"0x93 as the last record looks at a stitch", {0, 0, 0x93}, {0xEF, 0, 0, 0xF8, 0, 0}},
      {"x negative moves to bit 0x20", {5, 3, 0xC0}, {0xA0, 5, 3, 0xF8, 0, 0}},
      {"y negative moves to bit 0x40", {5, 3, 0xA1}, {0xC1, 5, 3, 0xF8, 0, 0}},
      {"colour changes and needles 1 to 6",
       {0, 0, 0x83, 0, 0, 0x85, 0, 0, 0x86, 0, 0, 0x89, 0, 0, 0x8A, 0, 0, 0x8D, 0, 0, 0x8F},
       {0xE8, 0, 0, 0xE9, 0, 0, 0xEA, 0, 0, 0xEB, 0, 0, 0xEC, 0, 0, 0xED, 0, 0, 0xEE, 0, 0, 0xF8, 0, 0}},
      {"trims", {0, 0, 0x9B, 0, 0, 0x9C}, {0xE7, 0, 0, 0xE7, 0, 0, 0xF8, 0, 0}},
      {"a stitch without movement is kept", {0, 0, 0x80}, {0xE0, 0, 0, 0xF8, 0, 0}},
      {"other codes without movement are dropped", {0, 0, 0x94, 0, 0, 0x12}, {0xF8, 0, 0}},
      {"other codes with movement are stitches", {1, 0, 0x94, 0, 2, 0x12}, {0xA0, 1, 0, 0xC0, 0, 2, 0xF8, 0, 0}},
      {"the end code stops the reading", {0, 0, 0x90, 9, 9, 0x80}, {0xF8, 0, 0}},
      {"a missing end code is added", {}, {0xF8, 0, 0}},
  };
  for (const auto& c : cases) {
    auto t = TranslateBytes(Concat({kT04Header, kStart, c.records}), kT04);
    EXPECT_FALSE(t.Failed) << c.name;
    EXPECT_EQ(t.Records, Concat({kStartRecords, c.expected})) << c.name;
  }
}

TEST(TranslateZskFamily, LookAheadAcrossAChunk) {
  // The 0x93 record is the last of the first 28,800-byte chunk: its look-ahead
  // reads the next record from the file, and when that record belongs to it
  // the second chunk starts one record later.
  Bytes first = kT04Header;
  for (int i = 0; i < 9599; ++i) first.insert(first.end(), {1, 1, std::uint8_t(i % 2 ? 0x80 : 0xE0)});
  first[12 + 2] = 0xE2;  // a plain colour change, so that needle selects stay as they are
  first.insert(first.end(), {0, 0, 0x93});
  struct Case {
    const char* name;
    Bytes rest;
    Bytes expected;  // after the 9,599 stitches
  } cases[] = {
      {"needle 8 skips into the next chunk",
       {0, 0, 0x85, 2, 1, 0x80, 0, 0, 0x91},
       {0xF0, 0, 0, 0x80, 2, 1, 0xF8, 0, 0}},
      {"needle 7 leaves the next chunk whole", {2, 1, 0x80, 0, 0, 0x91}, {0xEF, 0, 0, 0x80, 2, 1, 0xF8, 0, 0}},
  };
  for (const auto& c : cases) {
    auto t = TranslateBytes(Concat({first, c.rest}), kT04);
    ASSERT_FALSE(t.Failed) << c.name;
    ASSERT_EQ(t.Records.size(), 3 * 9599 + c.expected.size()) << c.name;
    EXPECT_EQ(Bytes(t.Records.begin() + 3 * 9599, t.Records.end()), c.expected) << c.name;
  }
}

TEST(TranslateZskFamily, SingleNeedleDesigns) {
  // A design whose colour changes all select one needle was sewn on another
  // needle first: the selects become plain colour changes, so that it is not
  // drawn in one colour.
  struct Case {
    const char* name;
    Bytes records;   // after kSteps
    Bytes expected;  // after kStepRecords, end record included
  } cases[] = {
      {"one needle, twice", {0, 0, 0x86, 0, 3, 0x80, 0, 0, 0x87}, {0xE8, 0, 0, 0xC0, 0, 3, 0xE8, 0, 0, 0xF8, 0, 0}},
      {"needle 8 through 0x93", {0, 0, 0x93, 0, 0, 0x85, 0, 3, 0x80}, {0xE8, 0, 0, 0xC0, 0, 3, 0xF8, 0, 0}},
      {"two needles stay", {0, 0, 0x86, 0, 3, 0x80, 0, 0, 0x84}, {0xEA, 0, 0, 0xC0, 0, 3, 0xE9, 0, 0, 0xF8, 0, 0}},
      {"needle 10 stays", {0, 0, 0x93, 0, 0, 0x89}, {0x92, 0, 0, 0xE8, 0, 0, 0xF8, 0, 0}},
  };
  for (const auto& c : cases) {
    auto t = TranslateBytes(Concat({kT04Header, kSteps, c.records}), kT04);
    EXPECT_FALSE(t.Failed) << c.name;
    EXPECT_EQ(t.Records, Concat({kStepRecords, c.expected})) << c.name;
  }
}

TEST(TranslateZskFamily, DszStarPreviewsInTwoColours) {
  // The whole preview chains both .dsz stages. libemb__Star.DSZ selects
  // needle 2 once, between outline and fill; its header says one colour
  // change (CO: 1).
  auto path = test::SamplesDir() / "dsz/libemb__Star.DSZ";
  if (!FileExistsQuiet(path)) GTEST_SKIP() << "samples not found: " << path;
  auto req = test::Preview(path);
  ASSERT_FALSE(req.Failed);
  EXPECT_EQ(req.StitchCount, 2449);
  EXPECT_EQ(req.ColoursUsed, 2);
  EXPECT_EQ(req.ThreadChanges, 2);
}

TEST(TranslateZskFamily, HeaderLengths) {
  struct Case {
    const char* name;
    std::uint8_t variant;
    std::size_t header;
  } cases[] = {{".fxy and .fNN", kFxy, 256}, {".t04", kT04, 12}, {".t05", kT05, 12}, {".gt", kGt, 512}};
  for (const auto& c : cases) {
    auto t = TranslateBytes(Concat({Bytes(c.header, 0x30), kSteps, {0, 0, 0x91}}), c.variant);
    EXPECT_FALSE(t.Failed) << c.name;
    EXPECT_EQ(t.Records, Concat({kStepRecords, kEndRecord})) << c.name;
  }
}

// Ameco .new: a 16-bit record count, then the records with |dx| before |dy|.
TEST(TranslateZskFamily, NewStoresXBeforeY) {
  auto t = TranslateBytes(Concat({{2, 0}, {20, 10, 0x80, 5, 5, 0xE0, 0, 0, 0x91}}), kNew);
  EXPECT_FALSE(t.Failed);
  EXPECT_EQ(t.Records, Concat({kStepRecords, kEndRecord}));
}

TEST(TranslateZskFamily, RejectsWhatHoldsNoDesign) {
  struct Case {
    const char* name;
    std::uint8_t variant;
    Bytes file;
  } cases[] = {
      {"header only", kFxy, Bytes(256, 0x30)},
      {"file shorter than its header", kFxy, Bytes(100, 0x30)},
      {"end code alone", kT04, Concat({kT04Header, {0, 0, 0x90}})},
      {"nothing that moves", kT05, Concat({kT04Header, {0, 0, 0x80, 0, 0, 0x9B, 0, 0, 0x91}})},
  };
  for (const auto& c : cases) {
    auto t = TranslateBytes(c.file, c.variant);
    EXPECT_TRUE(t.Failed) << c.name;
    EXPECT_FALSE(t.Written) << c.name;
  }
}

TEST(PrepareDsz, CutsTheRecordsOutOfTheFile) {
  Bytes ten;  // nine stitches and the end code 0x90 as the tenth record
  for (int i = 0; i < 9; ++i) ten.insert(ten.end(), {1, 2, 0x80});
  ten.insert(ten.end(), {0, 0, 0xB0});
  struct Case {
    const char* name;
    Bytes file;
    Bytes expected;
  } cases[] = {
      {"up to and including the end code", Concat({Bytes(512, 0x20), ten, {7, 7, 0x80, 0x1A}}), ten},
      {"an end code 0x91 is written when none is found",
       Concat({Bytes(512, 0x20), {1, 2, 0x80, 9}}),
       {1, 2, 0x80, 0, 0, 0x91}},
      {"a file no longer than its header", Bytes(512, 0x20), {0, 0, 0x91}},
  };
  for (const auto& c : cases) {
    bool failed = false;
    EXPECT_EQ(PrepareDszBytes(c.file, failed), c.expected) << c.name;
    EXPECT_FALSE(failed) << c.name;
  }
}

// Every .dsz header states the record count (ST, end record included), the
// colour changes (CO) and the extents (+X, -X, +Y, -Y) of its records.
TEST(TranslateZskFamily, DszSamplesMatchTheirHeaders) {
  int seen = 0;
  for (const auto& path : test::SampleFiles("dsz")) {
    ++seen;
    auto header = test::ParseDstTextHeader(test::ReadFileBytes(path));
    ASSERT_TRUE(header.count("ST") && header.count("CO") && header.count("+X") && header.count("-Y")) << path;
    auto t = Translate(path, kDszSecondStage);
    ASSERT_FALSE(t.Failed) << path;
    EXPECT_EQ(t.Scan.RecordCount, header["ST"]) << path;
    EXPECT_EQ(t.Scan.ColourCount, header["CO"] + 1) << path;
    EXPECT_EQ(Width(t.Scan), header["+X"] + header["-X"]) << path;
    EXPECT_EQ(Height(t.Scan), header["+Y"] + header["-Y"]) << path;
  }
  if (seen == 0) GTEST_SKIP() << "samples not found";
}

// .fxy, .t04 and .t05 carry no usable header: sizes and colours from the
// .dsz header of the same design by the same writer, record counts by a walk
// over the file's records up to the end code.
TEST(TranslateZskFamily, RealSamples) {
  test::ExpectSampleFigures(Translate, {
                                           {"fxy/libemb__Embroidermodder.fxy", kFxy, 1112 + 1113, 257 + 257, 3495, 1},
                                           {"fxy/rustcat__rectangle.fxy", kFxy, 20 + 20, 20 + 20, 33, 1},
                                           {"t04/libemb__Embroidermodder.t04", kT04, 1112 + 1113, 257 + 257, 3516, 1},
                                           {"t04/libemb__shamrockin.t04", kT04, 249 + 250, 246 + 247, 1484, 1},
                                           {"t05/libemb__geometric_objects.t05", kT05, 412 + 411, 424 + 424, 8334, 4},
                                           {"new/rustcat__rectangle.new", kNew, 20 + 20, 20 + 20, 33, 1},
                                       });
}

// The .gt sample is the rectangle of the other samples drawn 15 % larger:
// its own header says +X 23, -X 23, and its steps of 23 and 14 stand where
// the .fxy twin has 20 and 12. It is read as written, at 0.1 mm a unit.
TEST(TranslateZskFamily, GoldThreadSampleMatchesItsHeader) {
  auto path = test::SamplesDir() / "gt/rustcat__rectangle.gt";
  if (!FileExistsQuiet(path)) GTEST_SKIP() << "samples not found: " << path;
  auto header = test::ParseDstTextHeader(test::ReadFileBytes(path));
  auto t = Translate(path, kGt);
  ASSERT_FALSE(t.Failed);
  EXPECT_EQ(t.Scan.RecordCount, header["ST"]);
  EXPECT_EQ(t.Scan.ColourCount, header["CO"] + 1);
  EXPECT_EQ(Width(t.Scan), header["+X"] + header["-X"]);
  EXPECT_EQ(Height(t.Scan), header["+Y"] + header["-Y"]);
  EXPECT_EQ(t.Stitches, 28);
}

TEST(TranslateZskFamily, HandDecodedRectangle) {
  // rustcat__rectangle.t04: a jump (-20, +20), 29 stitches around a 40 x 40
  // square, a trim, the jump (+20, -20) back and the end code.
  auto path = test::SamplesDir() / "t04/rustcat__rectangle.t04";
  if (!FileExistsQuiet(path)) GTEST_SKIP() << "samples not found: " << path;
  auto t = Translate(path, kT04);
  ASSERT_FALSE(t.Failed);
  ASSERT_EQ(t.Records.size(), 3u * 33);
  EXPECT_EQ(Bytes(t.Records.begin(), t.Records.begin() + 6), (Bytes{0xA1, 20, 20, 0xE0, 0, 0}));
  EXPECT_EQ(Bytes(t.Records.end() - 9, t.Records.end()), (Bytes{0xE7, 0, 0, 0xC1, 20, 20, 0xF8, 0, 0}));
}

// .zxy: header length at offset 1, then (function, x, y) records.
TTranslated TranslateZxyBytes(const Bytes& records, std::uint8_t headerLength = 4) {
  Bytes file{0xF0, 0, headerLength};
  file.resize(3 + headerLength, 0x20);
  file.insert(file.end(), records.begin(), records.end());
  return test::TranslateBytes(TranslateZxy, file);
}

TEST(TranslateZxy, RecordRules) {
  struct Case {
    const char* name;
    Bytes records;   // (function, x, y)
    Bytes expected;  // end record included
  } cases[] = {
      {"0x08 is x negative, 0x04 y negative, 0x02 a jump",
       {0x00, 5, 3, 0x08, 5, 3, 0x04, 5, 3, 0x0E, 5, 3},
       {0x80, 3, 5, 0xA0, 3, 5, 0xC0, 3, 5, 0xE1, 3, 5, 0xF8, 0, 0}},
      {"a needle record before the first stitch names the first colour; later ones change it",
       {0x20, 0, 1, 0x00, 1, 1, 0x20, 2, 0, 0x00, 1, 1},
       {0x80, 1, 1, 0xE8, 0, 0, 0x80, 1, 1, 0xF8, 0, 0}},
      {"a needle record with x 0xFF ends the design",
       {0x00, 1, 1, 0x20, 0xFF, 0, 0x00, 1, 1},
       {0x80, 1, 1, 0xF8, 0, 0}},
      {"a missing end is supplied", {0x00, 1, 1}, {0x80, 1, 1, 0xF8, 0, 0}},
  };
  for (const auto& c : cases) {
    auto t = TranslateZxyBytes(c.records);
    EXPECT_FALSE(t.Failed) << c.name;
    EXPECT_EQ(t.Records, c.expected) << c.name;
  }
  // A header length beyond the file leaves no records: nothing to draw.
  auto t = TranslateZxyBytes({0x00, 1, 1}, 0);
  EXPECT_FALSE(t.Failed);
  EXPECT_TRUE(TranslateZxyBytes({}, 200).Failed);
  EXPECT_TRUE(test::TranslateBytes(TranslateZxy, {0xF0, 0xFF, 0xFF, 0, 1, 1}).Failed);
}

TEST(TranslateZxy, HandDecodedRectangle) {
  // rustcat__rectangle.zxy: needle 1, the jump (-20, +20), 29 stitches around
  // the 40 x 40 square, a needle record, the jump back and the end: the
  // figures of the design's other formats.
  auto path = test::SamplesDir() / "zxy/rustcat__rectangle.zxy";
  if (!FileExistsQuiet(path)) GTEST_SKIP() << "samples not found: " << path;
  auto t = test::Translate(TranslateZxy, path);
  ASSERT_FALSE(t.Failed);
  ASSERT_EQ(t.Records.size(), 3u * 33);
  EXPECT_EQ(Bytes(t.Records.begin(), t.Records.begin() + 6), (Bytes{0xA1, 20, 20, 0xE0, 0, 0}));
  EXPECT_EQ(Bytes(t.Records.end() - 9, t.Records.end()), (Bytes{0xE8, 0, 0, 0xC1, 20, 20, 0xF8, 0, 0}));
  EXPECT_EQ(t.Stitches, 28);
  EXPECT_EQ(t.Blocks, 1);
  EXPECT_EQ(Width(t.Scan), 40);
  EXPECT_EQ(Height(t.Scan), 40);
}

TEST(TranslateZskFamily, DamagedDszFilesReadAsABareStreamFailOrStaySmall) {
  // The second stage handed a damaged .dsz file itself (the registry rows'
  // contract covers the members and the two-stage .dsz): a failure without a
  // target or a design that passed the extent check.
  std::mt19937 random(13);
  struct Folder {
    const char* name;
    std::uint8_t variant;
  } folders[] = {{"dsz", kDszSecondStage}};
  int seen = 0;
  for (const auto& f : folders)
    for (const auto& path : test::SampleFiles(f.name)) {
      ++seen;
      Bytes whole = test::ReadFileBytes(path);
      std::vector<Bytes> damaged;
      for (std::size_t cut : {std::size_t(1), std::size_t(14), std::size_t(300), whole.size() / 2, whole.size() - 4})
        damaged.emplace_back(whole.begin(), whole.begin() + std::min(cut, whole.size()));
      Bytes junk = whole;
      for (std::size_t i = 0; i < junk.size(); i += 1 + random() % 16) junk[i] = std::uint8_t(random());
      damaged.push_back(junk);
      for (const auto& bytes : damaged) {
        auto t = TranslateBytes(bytes, f.variant);
        EXPECT_EQ(t.Written, !t.Failed) << path << " cut to " << bytes.size();
        if (t.Written) {
          EXPECT_LE(Width(t.Scan), kMaxDesignExtent) << path;
          EXPECT_LE(Height(t.Scan), kMaxDesignExtent) << path;
        }
      }
    }
  if (seen == 0) GTEST_SKIP() << "samples not found";
}

}  // namespace
}  // namespace thumbrix
