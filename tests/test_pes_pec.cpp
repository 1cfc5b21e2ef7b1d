#include <gtest/gtest.h>

#include <cstdlib>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/byte_reader.h"
#include "core/file_access.h"
#include "core/file_names.h"
#include "core/raster.h"
#include "core/stitch_file.h"
#include "formats/families.h"
#include "formats/pes_segments.h"
#include "preview/format_registry.h"
#include "tests/support/test_support.h"

namespace thumbrix {
namespace {

using test::Int16At;
using test::Int32At;

using test::Bytes;
namespace fs = std::filesystem;
using test::Height;
using test::TTranslated;
using test::Width;

constexpr std::uint8_t kPes = variant::Pes, kPec = variant::Pec, kPhc = variant::Phc, kPhb = variant::Phb,
                       kPe2 = variant::Pe2;

std::uint8_t VariantOf(const fs::path& file) {
  static const std::map<std::string, std::uint8_t> kVariants = {
      {".pes", kPes}, {".pec", kPec}, {".phc", kPhc}, {".phb", kPhb}, {".pe2", kPe2}};
  return kVariants.at(LowerExtension(file));
}

TTranslated Translate(const fs::path& source, std::uint8_t variant) {
  return test::TranslateIntoTemp(TranslatePesPec, source, variant);
}

TTranslated RunPec(const fs::path& file) { return Translate(file, VariantOf(file)); }

fs::path Sample(const std::string& relative) { return test::SamplesDir() / relative; }

bool HaveSamples() { return fs::is_directory(test::SamplesDir() / "pes"); }

// ---------------------------------------------------------------------------
// Every real sample.

// Samples that end in a failed preview, with the reason.
const std::map<std::string, std::string> kExpectedFailures = {
    {"frno7libpes__blank-v1.pes", "empty design: PEC section marked empty, no segment list"},
    {"frno7libpes__blank-v2.pes", "empty design"},
    {"frno7libpes__blank-v3.pes", "empty design"},
    {"frno7libpes__blank-v4.pes", "empty design"},
    {"frno7libpes__blank-v5.pes", "empty design"},
    {"frno7libpes__blank-v6.pes", "empty design"},
    {"frno7libpes__metadata-v4.pes", "empty design with texts only"},
    {"frno7libpes__metadata-v5.pes", "empty design with texts only"},
    {"frno7libpes__metadata-v6.pes", "empty design with texts only"},
    {"schllnglibpes__nothingV6.pes", "PEC offset points at zeros, no segment list"},
};

TEST(PesPecSamples, EveryFileTranslatesOrFailsForItsReason) {
  if (!HaveSamples()) GTEST_SKIP() << "no samples at " << test::SamplesDir();
  int seen = 0;
  for (const char* folder : {"pes", "pec", "phc", "phb"}) {
    for (const auto& file : test::SampleFiles(folder)) {
      ++seen;
      TTranslated run = RunPec(file);
      std::string name = file.filename().string();
      if (kExpectedFailures.count(name)) {
        EXPECT_TRUE(run.Failed) << name;
        EXPECT_FALSE(run.Written) << name;
        continue;
      }
      ASSERT_FALSE(run.Failed) << name;
      EXPECT_GT(run.Count(kStitch), 0) << name;
      EXPECT_EQ(RecordCode(run.RecordList.back().Flags), kEnd) << name;
      EXPECT_EQ(std::size_t(run.Scan.RecordCount), run.RecordList.size()) << name;
      EXPECT_GE(run.Scan.ColourCount, 1) << name;
      EXPECT_LE(run.Threads.size(), 256u) << name;
    }
  }
  EXPECT_GE(seen, 40);
}

// The PEC section's own figures: design width and height at 520 and the number
// of threads at 48, against what the translation measured. Sizes may differ
// by the writer's rounding; `turned` rows store the size with width and height
// swapped (the design lies across the hoop).
TEST(PesPecSamples, SizeAndColoursMatchThePecHeader) {
  if (!HaveSamples()) GTEST_SKIP();
  struct Row {
    const char* file;
    bool turned;
  } rows[] = {
      {"pes/libemb__Star.pes", false},
      {"pes/libemb__geometric_objects.pes", false},
      {"pes/frno7libpes__programstitch5.pes", false},
      {"pes/tsemb__flowers.pes", false},
      {"pes/libembrs__rose.pes", false},
      {"pes/embmod__Embroidermodder.PES", true},
      {"pec/inkpyemb__Hopea.pec", false},
      {"pec/libemb__shamrockin.pec", false},
      {"pec/libemb__Embroidermodder.pec", false},
  };
  for (const auto& row : rows) {
    Bytes bytes = test::ReadFileBytes(Sample(row.file));
    std::size_t pec = LowerExtension(row.file) == ".pes" ? std::size_t(Int32At(bytes, 8)) : 8;
    int width = Int16At(bytes, pec + 520), height = Int16At(bytes, pec + 522);
    if (row.turned) std::swap(width, height);
    TTranslated run = RunPec(Sample(row.file));
    ASSERT_FALSE(run.Failed) << row.file;
    EXPECT_NEAR(Width(run.Scan), width, 2) << row.file;
    EXPECT_NEAR(Height(run.Scan), height, 2) << row.file;
    EXPECT_EQ(run.Scan.ColourCount, bytes[pec + 48] + 1) << row.file;
    EXPECT_EQ(run.Threads, std::string(bytes.begin() + std::ptrdiff_t(pec + 49),
                                       bytes.begin() + std::ptrdiff_t(pec + 50 + bytes[pec + 48])))
        << row.file;
  }
}

// PHC/PHB headers hold the design's extent (E1..E4 at 60) and its threads (77).
TEST(PesPecSamples, SizeAndColoursMatchThePhcHeader) {
  if (!HaveSamples()) GTEST_SKIP();
  for (const char* file : {"phc/libemb__Star.phc", "phb/libemb__Star.phb", "phc/libemb__geometric_objects.phc",
                           "phb/libemb__Embroidermodder.phb", "phc/rustcat__rectangle.phc"}) {
    Bytes bytes = test::ReadFileBytes(Sample(file));
    std::size_t base = LowerExtension(file) == ".phb" ? 36 : 0;
    int width = Int16At(bytes, base + 62) - Int16At(bytes, base + 60);
    int height = Int16At(bytes, base + 66) - Int16At(bytes, base + 64);
    int threads = Int16At(bytes, base + 77);
    TTranslated run = RunPec(Sample(file));
    ASSERT_FALSE(run.Failed) << file;
    EXPECT_NEAR(Width(run.Scan), width, 2) << file;
    EXPECT_NEAR(Height(run.Scan), height, 2) << file;
    EXPECT_EQ(run.Scan.ColourCount, threads) << file;
    EXPECT_EQ(run.Threads.size(), std::size_t(threads)) << file;
  }
}

// rustcat__rectangle.pec decoded by hand: after the opening pair 90 00 90 00
// (a 12-bit jump to the start) come 28 pairs of 7-bit steps of at most 20,
// then FF. So one jump, 28 stitches and the end record.
TEST(PesPecSamples, SmallFileMatchesItsHandDecoding) {
  if (!HaveSamples()) GTEST_SKIP();
  for (const char* file : {"pec/rustcat__rectangle.pec", "pes/rustcat__rectangle.pes"}) {
    TTranslated run = RunPec(Sample(file));
    ASSERT_FALSE(run.Failed) << file;
    EXPECT_EQ(run.Count(kJump), 1) << file;
    EXPECT_EQ(run.Count(kStitch), 28) << file;
    EXPECT_EQ(run.RecordList.size(), 30u) << file;
    EXPECT_EQ(Width(run.Scan), 40) << file;
    EXPECT_EQ(Height(run.Scan), 40) << file;
    EXPECT_EQ(run.Threads, std::string(1, char(59))) << file;
  }
}

// One design in several formats comes out with one size and one colour count.
TEST(PesPecSamples, SameDesignAgreesAcrossFormats) {
  if (!HaveSamples()) GTEST_SKIP();
  for (const char* design : {"libemb__Star", "libemb__shamrockin", "libemb__geometric_objects",
                             "libemb__Embroidermodder", "rustcat__rectangle"}) {
    TTranslated reference = RunPec(Sample(std::string("phc/") + design + ".phc"));
    ASSERT_FALSE(reference.Failed) << design;
    for (const char* ext : {"pes", "pec", "phb"}) {
      fs::path file = Sample(std::string(ext) + "/" + design + "." + ext);
      if (!fs::exists(file)) continue;
      TTranslated run = RunPec(file);
      ASSERT_FALSE(run.Failed) << file;
      EXPECT_NEAR(Width(run.Scan), Width(reference.Scan), 2) << file;
      EXPECT_NEAR(Height(run.Scan), Height(reference.Scan), 2) << file;
      EXPECT_EQ(run.Scan.ColourCount, reference.Scan.ColourCount) << file;
    }
  }
}

// PHC orientation, block angle and block scale, set in a real file: a quarter
// turn swaps the design's width and height, a scale of 1600/800 doubles it.
TEST(PesPecSamples, PhcOrientationAngleAndScaleTransformTheDesign) {
  if (!HaveSamples()) GTEST_SKIP();
  const Bytes original = test::ReadFileBytes(Sample("phc/libemb__Star.phc"));
  const std::size_t block = 537, k1 = 42;  // this file's first block and its K1
  ASSERT_EQ(Int32At(original, block + 2), std::int32_t(k1));
  TTranslated plain = RunPec(Sample("phc/libemb__Star.phc"));
  struct Row {
    const char* name;
    std::size_t at;
    int value;             // int16 written at `at`
    double width, height;  // factors on the plain design's width and height
    bool swapped;
  } rows[] = {
      {"orientation 90 degrees", 52, 6, 1, 1, true},
      {"orientation 180 degrees", 52, 10, 1, 1, false},
      {"block angle 270 degrees", block + 30, 270, 1, 1, true},
      {"x scale 1600/800", block + k1 + 89, 1600, 2, 1, false},
      {"y scale 400/800", block + k1 + 91, 400, 1, 0.5, false},
  };
  test::TTempDir dir;
  for (const auto& row : rows) {
    Bytes b = original;
    b[row.at] = std::uint8_t(row.value);
    if (row.at != 52) b[row.at + 1] = std::uint8_t(row.value >> 8);
    TTranslated run = Translate(dir.Write("t.phc", b), kPhc);
    ASSERT_FALSE(run.Failed) << row.name;
    double width = row.swapped ? Height(plain.Scan) : Width(plain.Scan) * row.width;
    double height = row.swapped ? Width(plain.Scan) : Height(plain.Scan) * row.height;
    EXPECT_NEAR(Width(run.Scan), width, 3) << row.name;
    EXPECT_NEAR(Height(run.Scan), height, 3) << row.name;
  }
}

// Files that are not what their name says or that lack their stitch section.
TEST(PesPecSamples, OddFilesAreReadForWhatTheyAre) {
  if (!HaveSamples()) GTEST_SKIP();
  // A PES file saved as .pec: read through its PEC offset, like the .pes.
  TTranslated hatching = RunPec(Sample("pec/pembroider__PEmbroider_shape_hatching_1.pec"));
  ASSERT_FALSE(hatching.Failed);
  EXPECT_NEAR(Width(hatching.Scan), 400, 2);
  EXPECT_NEAR(Height(hatching.Scan), 400, 2);
  EXPECT_EQ(hatching.Threads, std::string(1, char(20)));
  // Cut-down PES sections: the PEC section is complete and is what is read.
  TTranslated v1 = RunPec(Sample("pes/pembroider__pes_v1_trunc.pes"));
  TTranslated v6 = RunPec(Sample("pes/pembroider__pes_v6_trunc.pes"));
  TTranslated whole = RunPec(Sample("pes/pembroider__pes_v1_untrunc.pes"));
  ASSERT_FALSE(v1.Failed);
  ASSERT_FALSE(v6.Failed);
  EXPECT_EQ(Width(v1.Scan), Width(whole.Scan));
  EXPECT_EQ(Width(v6.Scan), Width(whole.Scan));
  EXPECT_EQ(v6.RecordList.size(), whole.RecordList.size());
  EXPECT_EQ(v6.Scan.ColourCount, 6);
  EXPECT_EQ(v1.Scan.ColourCount, 1);  // this cut-down file's PEC names one thread
}

TEST(PesPecSamples, HoopCodes) {
  if (!HaveSamples()) GTEST_SKIP();
  struct Row {
    const char* file;
    std::uint8_t hoop;
  } rows[] = {
      {"pes/embmod__sample1.pes", 1},           // version 0001: byte 12
      {"pes/schllnglibpes__minimalV6.pes", 1},  // version 0060: 130 x 180 after seven texts
      {"pes/libemb__Star.pes", 0},
      {"pec/rustcat__rectangle.pec", 0},        // 4 x 4 mm fits the smallest hoop
      {"pec/libemb__Embroidermodder.pec", 18},  // stored size 222.5 mm wide
      {"phc/libemb__Embroidermodder.phc", 18},  // from the header's extents
      {"phb/libemb__Star.phb", 0},
  };
  for (const auto& row : rows) EXPECT_EQ(RunPec(Sample(row.file)).Hoop, row.hoop) << row.file;
}

// The whole preview: the design's thread indices pick Brother thread colours,
// and the picture is drawn in them. Expected colours from the Brother thread
// chart: 1 navy, 34 light yellow, 22 purple, 53 light blue.
TEST(PesPecPreview, ThreadIndicesPickBrotherColours) {
  if (!HaveSamples()) GTEST_SKIP();
  PreviewRequest req = test::Preview(Sample("pes/libemb__geometric_objects.pes"), 300, 300);
  ASSERT_FALSE(req.Failed);
  EXPECT_EQ(req.ColourCount, 4);
  const TColour expected[] = {MakeColour(14, 31, 124), MakeColour(255, 240, 141), MakeColour(119, 1, 118),
                              MakeColour(168, 222, 235)};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(req.Palette[std::size_t(i + 1)], expected[i]) << "entry " << i + 1;
    EXPECT_GT(test::CountPixelsNear(req.Bitmap, expected[i]), 300) << "entry " << i + 1;
  }
}

// ---------------------------------------------------------------------------
// Hand-made files for what no sample shows.

// A PEC section: label, thread list, stored size and the stitch stream.
Bytes MakePecSection(const Bytes& stream, int width = 0, int height = 0, const Bytes& threads = {5}) {
  Bytes b(512, 0x20);
  std::memcpy(b.data(), "LA:test", 7);
  b[48] = std::uint8_t(threads.size() - 1);
  for (std::size_t i = 0; i < threads.size(); ++i) b[49 + i] = threads[i];
  // clang-format off
  Bytes tail = {0x00, 0x00, 0x20, 0x00, 0x00, 0x31, 0xFF, 0xF0, std::uint8_t(width), std::uint8_t(width >> 8),
                std::uint8_t(height), std::uint8_t(height >> 8), 0xE0, 0x01, 0xB0, 0x01};
  // clang-format on
  b.insert(b.end(), tail.begin(), tail.end());
  b.insert(b.end(), stream.begin(), stream.end());
  return b;
}

Bytes MakePec(const Bytes& stream, int width = 0, int height = 0) {
  Bytes b = {'#', 'P', 'E', 'C', '0', '0', '0', '1'};
  Bytes section = MakePecSection(stream, width, height);
  b.insert(b.end(), section.begin(), section.end());
  return b;
}

// A version 0020 PES file: hoop size in millimetres, then the PEC section.
Bytes MakePes0020(int hoopWidth, int hoopHeight, const Bytes& stream) {
  Bytes b = {'#', 'P', 'E', 'S', '0', '0', '2', '0', 16, 0, 0, 0, std::uint8_t(hoopWidth), 0, std::uint8_t(hoopHeight),
             0};
  b[13] = std::uint8_t(hoopWidth >> 8);
  b[15] = std::uint8_t(hoopHeight >> 8);
  Bytes section = MakePecSection(stream);
  b.insert(b.end(), section.begin(), section.end());
  return b;
}

std::vector<TStitchRecord> RecordsAfterOpeningJump(const TTranslated& run) {
  // Drops the opening jump and the end record.
  if (run.RecordList.size() < 2) return {};
  return {run.RecordList.begin() + 1, run.RecordList.end() - 1};
}

TEST(PecStream, DecodesValuesMovesAndCommands) {
  struct Row {
    const char* name;
    Bytes stream;  // after the opening pair 00 00
    std::vector<TStitchRecord> records;
  } rows[] = {
      {"12-bit x of 256 and 7-bit y of 5: two jumps and a stitch",
       {0x91, 0x00, 0x05, 0x10, 0x00, 0xFF},
       {{0xC1, 0x02, 0x7F}, {0xC1, 0x03, 0x7F}, {0xC0, 0x00, 0x02}, {0xC0, 0x00, 0x10}}},
      {"jump nibble 0xA", {0xA0, 0x10, 0x00, 0x10, 0x00, 0xFF}, {{0xC1, 0x00, 0x10}, {0xC0, 0x00, 0x10}}},
      {"negative 7-bit values", {0x7F, 0x41, 0xFF}, {{0xA0, 0x3F, 0x01}}},
      {"colour change between x and y still skips two bytes",
       {0x05, 0xFE, 0xB0, 0x01, 0x07, 0x02, 0x00, 0xFF},
       {{0xE8, 0x00, 0x00}, {0xC1, 0x07, 0x05}, {0xC0, 0x00, 0x02}}},
      {"stream running to the end of the file", {0x03, 0x04}, {{0xC0, 0x04, 0x03}}},
  };
  test::TTempDir dir;
  for (const auto& row : rows) {
    Bytes stream = {0x00, 0x00};
    stream.insert(stream.end(), row.stream.begin(), row.stream.end());
    TTranslated run = Translate(dir.Write("t.pec", MakePec(stream)), kPec);
    ASSERT_FALSE(run.Failed) << row.name;
    EXPECT_EQ(run.RecordList.front(), (TStitchRecord{0xE1, 0, 0})) << row.name;
    EXPECT_EQ(RecordsAfterOpeningJump(run), row.records) << row.name;
    EXPECT_EQ(run.RecordList.back(), (TStitchRecord{0xF8, 0, 0})) << row.name;
  }
}

TEST(PecStream, FirstMoveIsCentredOnTheStoredSize) {
  test::TTempDir dir;
  // Stored size 100 x 60: the first pair (50, 30) lands on the origin.
  TTranslated run = Translate(dir.Write("t.pec", MakePec({0x32, 0x1E, 0x0A, 0x00, 0xFF}, 100, 60)), kPec);
  ASSERT_FALSE(run.Failed);
  EXPECT_EQ(run.RecordList.front(), (TStitchRecord{0xE1, 0, 0}));
  EXPECT_EQ(run.RecordList[1], (TStitchRecord{0xC0, 0, 10}));
}

// A stored size that has nothing to do with the stitches (120 x 170 mm for a
// 2 mm line, as one writer stores it) does not move the design away from its
// start: the stream's own box centres it.
TEST(PecStream, FirstMoveIsCentredOnTheStreamWhenTheStoredSizeIsNotItsOwn) {
  test::TTempDir dir;
  // The start (3, 2), then stitches to x = 6, 3, 23: the box's centre is (13, 2).
  // A size that fits the stream in one direction is kept (PecHeader tests).
  TTranslated run = Translate(
      dir.Write("t.pec", MakePec({0x90, 0x03, 0x90, 0x02, 0x03, 0x00, 0x7D, 0x00, 0x14, 0x00, 0xFF}, 1200, 1700)),
      kPec);
  ASSERT_FALSE(run.Failed);
  EXPECT_EQ(run.RecordList.front(), (TStitchRecord{0xE1, 0, 10}));
  EXPECT_EQ(Width(run.Scan), 20);
  EXPECT_EQ(Height(run.Scan), 0);

  if (!HaveSamples()) GTEST_SKIP();
  TTranslated minimal = RunPec(Sample("pes/schllnglibpes__minimalV6.pes"));
  ASSERT_FALSE(minimal.Failed);
  EXPECT_EQ(Width(minimal.Scan), 20);  // its PES body's object box: 403 to 423, one row
  EXPECT_EQ(Height(minimal.Scan), 0);
}

// Landscape hoops of a PES file have their PEC stitches stored turned.
TEST(PesHeader, HoopSizeNamesTheHoopAndTheTurn) {
  struct Row {
    int width, height;
    std::uint8_t hoop;
    TStitchRecord stitch;  // of the step (10, 0) as stored
  } rows[] = {
      {130, 180, 1, {0xC0, 0x00, 0x0A}},                                       // upright: as stored
      {180, 130, 14, {0xA0, 0x0A, 0x00}},                                      // X = -v, Y = u: up
      {300, 180, 20, {0xA0, 0x0A, 0x00}}, {200, 300, 17, {0xE0, 0x0A, 0x00}},  // X = v, Y = -u: down
      {300, 200, 18, {0xC0, 0x00, 0x0A}},                                      // not turned
      {123, 45, 0, {0xC0, 0x00, 0x0A}},                                        // not a known hoop
  };
  test::TTempDir dir;
  for (const auto& row : rows) {
    Bytes file = MakePes0020(row.width, row.height, {0x00, 0x00, 0x0A, 0x00, 0xFF});
    TTranslated run = Translate(dir.Write("t.pes", file), kPes);
    ASSERT_FALSE(run.Failed) << row.width << "x" << row.height;
    EXPECT_EQ(run.Hoop, row.hoop) << row.width << "x" << row.height;
    ASSERT_EQ(run.RecordList.size(), 3u);
    EXPECT_EQ(run.RecordList[1], row.stitch) << row.width << "x" << row.height;
  }
}

// Multi-position hoops: one PEC section per hoop position, each placed by
// the change of position (130 x 300 mm: 60 mm per step).
TEST(PesHeader, MultiPositionHoopReadsOneSectionPerPosition) {
  Bytes b = {'#', 'P', 'E', 'S', '0', '0', '3', '0', 20, 0, 0, 0, 2, 0, 0, 0, 130, 0, 0x2C, 0x01};
  Bytes first = MakePecSection({0x00, 0x00, 0x0A, 0x00, 0xFF}, 0, 0, {5});
  Bytes second = MakePecSection({0x00, 0x00, 0x0A, 0x00, 0xFF}, 0, 0, {7});
  first[36] = 0;  // hoop positions
  second[36] = 1;
  b.insert(b.end(), first.begin(), first.end());
  b.resize(b.size() + 228 * 2 + 528, 0x20);  // thumbnails of one thread and the design, then the gap
  b.insert(b.end(), second.begin(), second.end());
  test::TTempDir dir;
  TTranslated run = Translate(dir.Write("t.pes", b), kPes);
  ASSERT_FALSE(run.Failed);
  EXPECT_EQ(run.Hoop, 11);
  EXPECT_EQ(run.Threads, std::string("\x05\x07"));
  EXPECT_EQ(run.Scan.ColourCount, 2);
  EXPECT_EQ(run.Count(kStitch), 2);
  EXPECT_EQ(Width(run.Scan), 10);
  EXPECT_EQ(Height(run.Scan), 600);  // the first position lies 60 mm above the second
}

// A .pe2 file holds exactly one PEC section, read like a .pec.
TEST(PecHeader, Pe2IsReadLikePec) {
  test::TTempDir dir;
  Bytes file = MakePec({0x00, 0x00, 0x0A, 0x00, 0x05, 0x05, 0xFF});
  TTranslated pec = Translate(dir.Write("t.pec", file), kPec);
  TTranslated pe2 = Translate(dir.Write("t.pe2", file), kPe2);
  ASSERT_FALSE(pe2.Failed);
  EXPECT_EQ(pe2.RecordList, pec.RecordList);
  EXPECT_EQ(pe2.Hoop, pec.Hoop);
  EXPECT_EQ(pe2.Threads, pec.Threads);
  // A PEC file under a PES name is read as a PEC file.
  TTranslated pes = Translate(dir.Write("t.pes", file), kPes);
  ASSERT_FALSE(pes.Failed);
  EXPECT_EQ(pes.RecordList, pec.RecordList);
}

// A .pec file's hoop comes from its stored size and grows with the design.
TEST(PecHeader, HoopGrowsWithTheFinishedDesign) {
  struct Row {
    int width, height;
    Bytes steps;
    std::uint8_t hoop;
  } rows[] = {
      {900, 1200, {0x0A, 0x00}, 1},        {900, 1200, {0x82, 0x8A, 0x00}, 1},  // 650 from the start: still fits
      {900, 1200, {0x82, 0x8B, 0x00}, 15},                                      // 651
      {500, 500, {0x0A, 0x00}, 0},         {2000, 1000, {0x0A, 0x00}, 18},
  };
  test::TTempDir dir;
  for (const auto& row : rows) {
    Bytes stream = {0x00, 0x00};
    stream.insert(stream.end(), row.steps.begin(), row.steps.end());
    stream.push_back(0xFF);
    // The opening pair is centred: put it on the origin.
    Bytes file = MakePec(stream, 0, 0);
    file[8 + 520] = std::uint8_t(row.width);
    file[8 + 521] = std::uint8_t(row.width >> 8);
    file[8 + 522] = std::uint8_t(row.height);
    file[8 + 523] = std::uint8_t(row.height >> 8);
    file[8 + 528] = std::uint8_t(0x80 | ((row.width / 2) >> 8));
    file.insert(file.begin() + 8 + 529, std::uint8_t(row.width / 2));
    file[8 + 530] = std::uint8_t(0x80 | ((row.height / 2) >> 8));
    file.insert(file.begin() + 8 + 531, std::uint8_t(row.height / 2));
    TTranslated run = Translate(dir.Write("t.pec", file), kPec);
    ASSERT_FALSE(run.Failed) << row.width << "x" << row.height;
    EXPECT_EQ(run.Hoop, row.hoop) << row.width << "x" << row.height << " steps " << row.steps.size();
  }
}

// ---------------------------------------------------------------------------
// The segment list.

TEST(PesSegments, RealSegmentListsDrawTheSameDesignAsThePecSection) {
  if (!HaveSamples()) GTEST_SKIP();
  for (const char* file : {"pes/rustcat__rectangle.pes", "pes/libemb__geometric_objects.pes", "pes/inkpyemb__Hopea.pes",
                           "pes/embmod__Embroidermodder.PES", "pes/pembroider__pes_v1_untrunc.pes"}) {
    TTranslated pec = RunPec(Sample(file));
    TTranslated segments = test::TranslateIntoTemp(TranslatePesSegments, Sample(file), kPes);
    ASSERT_FALSE(segments.Failed) << file;
    EXPECT_NEAR(Width(segments.Scan), Width(pec.Scan), 3) << file;
    EXPECT_NEAR(Height(segments.Scan), Height(pec.Scan), 3) << file;
    EXPECT_EQ(segments.Scan.ColourCount, pec.Scan.ColourCount) << file;
    EXPECT_EQ(segments.Threads.size(), std::size_t(pec.Scan.ColourCount)) << file;
    EXPECT_EQ(segments.Hoop, kNoHoop) << file;
  }
}

// A .pes file whose PEC section is marked empty, with a segment list of a jump
// block, two stitch blocks of different colours and an end jump.
Bytes MakeSegmentPes() {
  Bytes b = {'#', 'P', 'E', 'S', '0', '0', '0', '1', 0, 0, 0, 0, 0, 0};
  b.resize(60, 0);  // the translation TX, TY (floats, 0) lies 41 bytes before the list
  auto put16 = [&](int v) {
    b.push_back(std::uint8_t(v));
    b.push_back(std::uint8_t(v >> 8));
  };
  for (char c : std::string("CSewSeg")) b.push_back(std::uint8_t(c));
  put16(1);                 // type of the first block (its marker's other bytes are the tag)
  put16(7), put16(2);       // colour 7, 2 points
  put16(0), put16(0);       // start
  put16(100), put16(0);     // jump target: not written
  put16(0x8003), put16(0);  // stitch block
  put16(7), put16(3);       // colour 7, 3 points
  put16(100), put16(0);     // first point: skipped
  put16(100), put16(0);     // jump from the start to here
  put16(300), put16(0);     // a stitch of 200
  put16(0x8003), put16(0);  // stitch block
  put16(9), put16(2);       // colour 9: colour change
  put16(300), put16(0);     // skipped
  put16(300), put16(-50);   // a stitch 5 mm down (y grows downwards)
  put16(1), put16(0);       // end of the list
  std::size_t pec = b.size();
  b[8] = std::uint8_t(pec);
  Bytes section = MakePecSection({0xFF});
  section[514] = 0x0D, section[515] = 0x00, section[516] = 0x00;
  b.insert(b.end(), section.begin(), section.end());
  return b;
}

TEST(PesSegments, EmptyPecSectionFallsBackToTheSegmentList) {
  test::TTempDir dir;
  TTranslated run = Translate(dir.Write("t.pes", MakeSegmentPes()), kPes);
  ASSERT_FALSE(run.Failed);
  std::vector<TStitchRecord> expected = {
      {0xC1, 0x00, 0x64},                      // jump 100 after the jump block
      {0xC1, 0x00, 0x7F},                      // stitch of 200: a jump of 127 and a stitch of 73
      {0xC0, 0x00, 0x49}, {0xE8, 0x00, 0x00},  // colour 7 to 9
      {0xA0, 0x32, 0x00},                      // stored y 50 downwards is 50 upwards here
      {0xF8, 0x00, 0x00},
  };
  EXPECT_EQ(run.RecordList, expected);
  EXPECT_EQ(run.Threads, std::string("\x07\x09"));
  EXPECT_EQ(run.Hoop, 0);
}

TEST(PesSegments, NoSegmentListFailsAndLeavesNoTarget) {
  test::TTempDir dir;
  Bytes file = MakeSegmentPes();
  std::memcpy(file.data() + 60, "CSewXXX", 7);
  TTranslated run = Translate(dir.Write("t.pes", file), kPes);
  EXPECT_TRUE(run.Failed);
  EXPECT_FALSE(run.Written);
}

// ---------------------------------------------------------------------------
// Damaged files end in a failed preview or a partial design, never a crash or
// a read outside the file (the sanitizer build checks the latter).

TEST(PesPecDamage, OffsetsPointingOutsideTheFile) {
  if (!HaveSamples()) GTEST_SKIP();
  test::TTempDir dir;
  struct Row {
    const char* file;
    std::size_t at;  // where the int32 offset or count lies
    std::int32_t value;
  } rows[] = {
      {"pes/libemb__Star.pes", 8, 0x7FFFFFF0},
      {"pes/libemb__Star.pes", 8, -5},
      {"pes/libemb__Star.pes", 8, 7000},
      {"pes/rustcat__rectangle.pes", 8, 0x7FFFFFFF},
      {"phc/rustcat__rectangle.phc", 48, 0x7FFFFFFF},
      {"phc/rustcat__rectangle.phc", 48, -1000},
      {"phc/rustcat__rectangle.phc", 310, 0x7FFFFFFF},
      {"phc/rustcat__rectangle.phc", 310, -1},
      {"phc/rustcat__rectangle.phc", 354, 400},
      {"phb/rustcat__rectangle.phb", 84, 100000},
  };
  for (const auto& row : rows) {
    Bytes b = test::ReadFileBytes(Sample(row.file));
    ASSERT_LT(row.at + 4, b.size());
    for (int i = 0; i < 4; ++i) b[row.at + std::size_t(i)] = std::uint8_t(std::uint32_t(row.value) >> (8 * i));
    std::string ext = LowerExtension(row.file);
    ExpectCleanOutcome(Translate(dir.Write("o" + ext, b), VariantOf(row.file)),
                       std::string(row.file) + " @" + std::to_string(row.at));
  }
  // A stream that walks ever further away: refused without writing it all.
  Bytes away = {0x00, 0x00};
  for (int i = 0; i < 100000; ++i) away.insert(away.end(), {0x87, 0xFF, 0x00});
  away.push_back(0xFF);
  TTranslated runaway = Translate(dir.Write("away.pec", MakePec(away)), kPec);
  EXPECT_TRUE(runaway.Failed);
  EXPECT_FALSE(runaway.Written);
  // A PEC section holding thousands of threads' worth of 0xFF count bytes.
  Bytes big = MakePec({0x00, 0x00, 0x0A, 0x00, 0xFF});
  big[8 + 48] = 0xFF;
  ExpectCleanOutcome(Translate(dir.Write("t.pec", big), kPec), "thread count 256");
}

}  // namespace
}  // namespace thumbrix
