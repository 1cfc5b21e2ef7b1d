/*
 * Tests TranslateSewJef, which turns Janome .sew, .jef, .je2 and .emd files and .jpx files into
 * stitch records. Real samples are checked against their own header fields, a hand decoding, and
 * the same designs read from .pec or .phc. Hand-made files then probe the stream's control pairs,
 * the hoop codes and damaged start offsets. Each run goes through test::TranslateIntoTemp with a
 * variant that selects how the header and stream are read. The TTranslated result carries the
 * records, the scan statistics, the hoop code and the failed flag. Full previews check the thread
 * colours that the .jef header selects.
 */
#include <gtest/gtest.h>

#include <cstdlib>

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
#include "preview/format_registry.h"
#include "tests/support/test_support.h"

namespace thumbrix {
namespace {

using test::Bytes;
namespace fs = std::filesystem;
using test::Height;
using test::TTranslated;
using test::Width;

constexpr std::uint8_t kSew = variant::Sew, kJef = variant::Jef, kEmd = variant::Emd, kJe2 = variant::Je2,
                       kPec = variant::Pec, kJpx = variant::Jpx;

// Looks up by lower-case extension. map::at throws std::out_of_range for any other extension, so
// only these five kinds may reach RunJanome.
std::uint8_t VariantOf(const fs::path& file) {
  static const std::map<std::string, std::uint8_t> kVariants = {
      {".sew", kSew}, {".jef", kJef}, {".je2", kJe2}, {".emd", kEmd}, {".jpx", kJpx}};
  return kVariants.at(LowerExtension(file));
}

TTranslated Translate(const fs::path& source, std::uint8_t variant) {
  return test::TranslateIntoTemp(TranslateSewJef, source, variant);
}

TTranslated RunJanome(const fs::path& file) { return Translate(file, VariantOf(file)); }

fs::path Sample(const std::string& relative) { return test::SamplesDir() / relative; }
// Only the jef folder is checked, though the tests also read the sew, emd and jpx folders.
bool HaveSamples() { return fs::is_directory(test::SamplesDir() / "jef"); }

// Reads a little-endian signed 32-bit header field at a byte offset.
std::int32_t Int32At(const Bytes& b, std::size_t at) {
  TByteReader r(b);
  r.Seek(at);
  return r.S32LE();
}

// ---------------------------------------------------------------------------
// Every real sample.

TEST(SewJefSamples, EveryFileTranslates) {
  if (!HaveSamples()) GTEST_SKIP() << "no samples at " << test::SamplesDir();
  int seen = 0;
  for (const char* folder : {"sew", "jef", "emd", "jpx"}) {
    for (const auto& file : test::SampleFiles(folder)) {
      ++seen;
      TTranslated run = RunJanome(file);
      ASSERT_FALSE(run.Failed) << file;
      EXPECT_GT(run.Count(kStitch), 0) << file;
      // Each translation must end with the end record, and the scan's count must match the list
      // written.
      EXPECT_EQ(RecordCode(run.RecordList.back().Flags), kEnd) << file;
      EXPECT_EQ(std::size_t(run.Scan.RecordCount), run.RecordList.size()) << file;
      // The translation names no threads; thread colours are checked through the full preview
      // further down.
      EXPECT_TRUE(run.Threads.empty()) << file;
    }
  }
  // At least 20 files across the four folders, so a sample set that is mostly missing cannot pass
  // unnoticed.
  EXPECT_GE(seen, 20);
}

// A .jef header holds the design's reach from its centre (int32 left, top,
// right, bottom at 36) and its number of colours (int32 at 24).
TEST(SewJefSamples, SizeAndColoursMatchTheJefHeader) {
  if (!HaveSamples()) GTEST_SKIP();
  for (const char* file : {"jef/libemb__Star.JEF", "jef/libemb__geometric_objects.jef", "jef/inkpyemb__Hopea.jef",
                           "jef/rustcat__Bear_Mask_5x7_Hoop.jef", "jef/rustcat__Cake_Applique_2.jef",
                           "jef/rustcat__Reduced_colours.jef", "jef/libemb__Embroidermodder.jef"}) {
    Bytes bytes = test::ReadFileBytes(Sample(file));
    TTranslated run = RunJanome(Sample(file));
    ASSERT_FALSE(run.Failed) << file;
    // Width is left reach plus right reach, allowed to differ from the scan by up to 2 units.
    EXPECT_NEAR(Width(run.Scan), Int32At(bytes, 36) + Int32At(bytes, 44), 2) << file;
    EXPECT_NEAR(Height(run.Scan), Int32At(bytes, 40) + Int32At(bytes, 48), 2) << file;
    EXPECT_EQ(run.Scan.ColourCount, Int32At(bytes, 24)) << file;
  }
}

// rustcat__rectangle.jef decoded by hand: 34 pairs from byte 124: jump code,
// (0,0), jump code, (-20,20), (0,0) -- one jump of (-20,20) and the still
// stitch that closes it -- then 28 steps of at most 20 and the end code.
TEST(SewJefSamples, SmallFileMatchesItsHandDecoding) {
  if (!HaveSamples()) GTEST_SKIP();
  TTranslated run = RunJanome(Sample("jef/rustcat__rectangle.jef"));
  ASSERT_FALSE(run.Failed);
  ASSERT_GE(run.RecordList.size(), 2u);
  EXPECT_EQ(run.RecordList[0], (TStitchRecord{0xA1, 0x14, 0x14}));
  EXPECT_EQ(run.RecordList[1], (TStitchRecord{0xE0, 0x00, 0x00}));
  EXPECT_EQ(run.Count(kJump), 1);
  EXPECT_EQ(run.Count(kStitch), 29);
  // One jump, 29 stitches (the still stitch plus 28 steps) and the end make 31 records.
  EXPECT_EQ(run.RecordList.size(), 31u);
  EXPECT_EQ(Width(run.Scan), 40);
  EXPECT_EQ(Height(run.Scan), 40);
}

// One design in several formats: the .sew, .jef and .emd agree with the .pec.
TEST(SewJefSamples, SameDesignAgreesWithItsPecFile) {
  if (!HaveSamples()) GTEST_SKIP();
  struct Row {
    const char* design;
    const char* reference;
  } rows[] = {
      {"libemb__Star", "phc/libemb__Star.phc"},
      {"libemb__shamrockin", "pec/libemb__shamrockin.pec"},
      {"libemb__geometric_objects", "pec/libemb__geometric_objects.pec"},
      {"libemb__Embroidermodder", "pec/libemb__Embroidermodder.pec"},
      {"rustcat__rectangle", "pec/rustcat__rectangle.pec"},
  };
  for (const auto& row : rows) {
    fs::path referenceFile = Sample(row.reference);
    // A .phc reference is read as variant::Phc and the others as .pec.
    TTranslated reference = test::TranslateIntoTemp(TranslatePesPec, referenceFile,
                                                    LowerExtension(referenceFile) == ".phc" ? variant::Phc : kPec);
    ASSERT_FALSE(reference.Failed) << row.reference;
    for (const char* folder : {"sew", "jef", "emd"}) {
      for (const auto& file : test::SampleFiles(folder)) {
        // Files are matched by stem; a design with no file in a folder is skipped for that folder.
        if (file.stem() != row.design) continue;
        TTranslated run = RunJanome(file);
        ASSERT_FALSE(run.Failed) << file;
        EXPECT_NEAR(Width(run.Scan), Width(reference.Scan), 2) << file;
        EXPECT_NEAR(Height(run.Scan), Height(reference.Scan), 2) << file;
        EXPECT_EQ(run.Scan.ColourCount, reference.Scan.ColourCount) << file;
      }
    }
  }
}

// A writer that overflows the byte range (+128 as 0x80 in y, -128 in x where
// 0x80 is the escape): the same design as its well-written twin.
TEST(SewJefSamples, OverflowedStepsKeepTheDesignTogether) {
  if (!HaveSamples()) GTEST_SKIP();
  TTranslated good = RunJanome(Sample("jef/pembroider__PEmbroider_multicolor_png.jef"));
  TTranslated overflowed = RunJanome(Sample("jef/pembroider__PEmbroider_multicolor_png~2.jef"));
  ASSERT_FALSE(good.Failed);
  ASSERT_FALSE(overflowed.Failed);
  EXPECT_EQ(Width(overflowed.Scan), Width(good.Scan));
  EXPECT_EQ(Height(overflowed.Scan), Height(good.Scan));
  EXPECT_EQ(overflowed.Scan.ColourCount, good.Scan.ColourCount);
}

TEST(SewJefSamples, HoopCodes) {
  if (!HaveSamples()) GTEST_SKIP();
  struct Row {
    const char* file;
    std::uint8_t hoop;
  } rows[] = {
      {"sew/libemb__Star.SEW", 109},
      {"jef/libemb__Star.JEF", 102},                           // hoop number 2
      {"jef/libemb__shamrockin.jef", 101},                     // 0
      {"jef/pembroider__PEmbroider_bitmap_image_2.jef", 112},  // 3
      {"jef/libemb__Embroidermodder.jef", 102},                // 28
      {"emd/rustcat__rectangle.emd", 160},                     // 4 x 4 mm
      {"emd/libemb__geometric_objects.emd", 161},              // 82 x 85 mm
      {"emd/libemb__Embroidermodder.emd", 163},                // 222 x 51 mm
  };
  for (const auto& row : rows) EXPECT_EQ(RunJanome(Sample(row.file)).Hoop, row.hoop) << row.file;
}

// The second Elna pass puts the centre of the design's extent on the origin.
TEST(SewJefSamples, ElnaDesignsAreCentred) {
  if (!HaveSamples()) GTEST_SKIP();
  for (const auto& file : test::SampleFiles("emd")) {
    TTranslated run = RunJanome(file);
    ASSERT_FALSE(run.Failed) << file;
    // Min + Max near 0 on each axis puts the extent's centre within a unit of the origin.
    EXPECT_NEAR(run.Scan.Extent.MaxU + run.Scan.Extent.MinU, 0, 1) << file;
    EXPECT_NEAR(run.Scan.Extent.MaxV + run.Scan.Extent.MinV, 0, 1) << file;
  }
}

// The whole preview: the .jef header's thread numbers pick Janome thread
// colours, and the picture is drawn in them. Expected colours from the Janome
// thread chart: 60 blue, 16 cream, 39 magenta, 28 sky blue.
TEST(SewJefPreview, ThreadNumbersPickJanomeColours) {
  if (!HaveSamples()) GTEST_SKIP();
  PreviewRequest req = test::Preview(Sample("jef/libemb__geometric_objects.jef"), 300, 300);
  ASSERT_FALSE(req.Failed);
  EXPECT_EQ(req.ColourCount, 4);
  const TColour expected[] = {MakeColour(20, 50, 156), MakeColour(253, 245, 181), MakeColour(195, 0, 126),
                              MakeColour(112, 169, 226)};
  for (int i = 0; i < 4; ++i) {
    // Palette entries 1 to 4 hold the block colours in sewing order. The pixel count checks that
    // each colour was actually drawn.
    EXPECT_EQ(req.Palette[std::size_t(i + 1)], expected[i]) << "entry " << i + 1;
    EXPECT_GT(test::CountPixelsNear(req.Bitmap, expected[i]), 300) << "entry " << i + 1;
  }
}

// A .jpx design is a .jef stream behind another header: the rectangle sample
// writes the records of its .jef twin and names the same Janome thread, 28.
TEST(SewJefSamples, JpxMatchesItsJefTwin) {
  if (!HaveSamples()) GTEST_SKIP();
  auto jpx = RunJanome(Sample("jpx/rustcat__rectangle.jpx"));
  auto jef = RunJanome(Sample("jef/rustcat__rectangle.jef"));
  ASSERT_FALSE(jpx.Failed);
  ASSERT_FALSE(jef.Failed);
  // The raw record bytes must match, not only the sizes.
  EXPECT_EQ(jpx.Records, jef.Records);
  EXPECT_EQ(Width(jpx.Scan), 40);
  EXPECT_EQ(Height(jpx.Scan), 40);
  PreviewRequest req = test::Preview(Sample("jpx/rustcat__rectangle.jpx"), 300, 300);
  ASSERT_FALSE(req.Failed);
  EXPECT_EQ(req.ColourCount, 1);
  EXPECT_EQ(req.Palette[1], MakeColour(112, 169, 226));
}

// ---------------------------------------------------------------------------
// Hand-made files for what no sample shows.

Bytes MakeJef(const Bytes& stream, std::int32_t hoopNumber = 0) {
  // A 116-byte header whose first int32 gives the stream's start; the damage test writes other
  // starts there. Bytes 32 to 35 hold the hoop number, little-endian.
  Bytes b(116, 0);
  b[0] = 116;
  for (int i = 0; i < 4; ++i) b[32 + std::size_t(i)] = std::uint8_t(std::uint32_t(hoopNumber) >> (8 * i));
  b.insert(b.end(), stream.begin(), stream.end());
  return b;
}

Bytes MakeEmd(const Bytes& stream) {
  // A header of 48 zero bytes before the Elna stream.
  Bytes b(48, 0);
  b.insert(b.end(), stream.begin(), stream.end());
  return b;
}

TEST(JanomeStream, ControlPairsAndMoves) {
  struct Row {
    const char* name;
    Bytes stream;
    std::vector<TStitchRecord> records;  // without the end record
  } rows[] = {
      {"plain steps", {0x05, 0x03, 0xFB, 0xFD}, {{0x80, 0x03, 0x05}, {0xE0, 0x03, 0x05}}},
      {"colour change", {0x05, 0x00, 0x80, 0x01, 0x00, 0x05}, {{0xC0, 0x00, 0x05}, {0xE8, 0, 0}, {0xA0, 0x05, 0x00}}},
      {"jump: the next two moves are one jump closed by a still stitch",
       {0x80, 0x02, 0x05, 0x05, 0x05, 0x05, 0x01, 0x00},
       {{0x81, 0x0A, 0x0A}, {0xE0, 0, 0}, {0xC0, 0x00, 0x01}}},
      {"two jump codes before the moves change nothing further",
       {0x80, 0x02, 0x80, 0x02, 0x05, 0x05, 0x05, 0x05},
       {{0x81, 0x0A, 0x0A}, {0xE0, 0, 0}}},
      {"a zero move after a jump code counts",
       {0x80, 0x02, 0x00, 0x00, 0x05, 0x05},
       {{0x81, 0x05, 0x05}, {0xE0, 0, 0}}},
      {"a jump code as the last pair", {0x05, 0x05, 0x80, 0x02}, {{0x80, 0x05, 0x05}}},
      {"end code", {0x05, 0x05, 0x80, 0x10, 0x07, 0x07}, {{0x80, 0x05, 0x05}}},
      {"trailing odd byte", {0x05, 0x05, 0x07}, {{0x80, 0x05, 0x05}}},
      {"y byte 0x80 is +128: a jump of 127 and a stitch of 1", {0x00, 0x80}, {{0xA1, 0x7F, 0x00}, {0xA0, 0x01, 0x00}}},
      {"escape with an unknown code is an x step of -128", {0x80, 0x00}, {{0xE1, 0x00, 0x7F}, {0xE0, 0x00, 0x01}}},
      {"a long jump stays all jumps",
       {0x80, 0x02, 0x7F, 0x00, 0x7F, 0x00},
       {{0xC1, 0x00, 0x7F}, {0xC1, 0x00, 0x7F}, {0xE0, 0, 0}}},
  };
  // Each stream is wrapped in a .jef header. The end record is split off, compared with the rows,
  // and checked separately.
  test::TTempDir dir;
  for (const auto& row : rows) {
    TTranslated run = Translate(dir.Write("t.jef", MakeJef(row.stream)), kJef);
    ASSERT_FALSE(run.Failed) << row.name;
    // Drops the end record; the list is non-empty because the run did not fail.
    std::vector<TStitchRecord> records(run.RecordList.begin(), run.RecordList.end() - 1);
    EXPECT_EQ(records, row.records) << row.name;
    EXPECT_EQ(run.RecordList.back(), (TStitchRecord{0xF8, 0, 0})) << row.name;
  }
}

TEST(ElnaStream, ControlPairsAndMoves) {
  struct Row {
    const char* name;
    Bytes stream;                        // after a first step of (0, 0)
    std::vector<TStitchRecord> records;  // the last ones before the end record
  } rows[] = {
      {"colour change", {0x05, 0x00, 0x80, 0x2A, 0x00, 0x05}, {{0xC0, 0x00, 0x05}, {0xE8, 0, 0}, {0xA0, 0x05, 0x00}}},
      {"jump", {0x80, 0x80, 0x05, 0x05, 0x05, 0x05}, {{0x81, 0x0A, 0x0A}, {0xE0, 0, 0}}},
      {"join: two moves as one stitch", {0x80, 0x7D, 0x05, 0x05, 0x05, 0x05}, {{0x80, 0x0A, 0x0A}}},
      {"unknown codes are ignored", {0x80, 0x90, 0x05, 0x05}, {{0x80, 0x05, 0x05}}},
      {"end code", {0x05, 0x05, 0x80, 0xFD, 0x07, 0x07}, {{0x80, 0x05, 0x05}}},
  };
  test::TTempDir dir;
  for (const auto& row : rows) {
    // The leading (0, 0) step takes the centring move, so the rows see only their own pairs.
    Bytes stream = {0x00, 0x00};
    stream.insert(stream.end(), row.stream.begin(), row.stream.end());
    TTranslated run = Translate(dir.Write("t.emd", MakeEmd(stream)), kEmd);
    ASSERT_FALSE(run.Failed) << row.name;
    // The first step carries the centring of the second pass; compare what follows it.
    ASSERT_GT(run.RecordList.size(), row.records.size()) << row.name;
    // Takes the last records before the end record, as many as the row lists.
    std::vector<TStitchRecord> records(run.RecordList.end() - 1 - std::ptrdiff_t(row.records.size()),
                                       run.RecordList.end() - 1);
    EXPECT_EQ(records, row.records) << row.name;
  }
}

TEST(JanomeHeader, HoopNumberNamesTheHoop) {
  struct Row {
    std::int32_t number;
    std::uint8_t hoop;
  } rows[] = {{0, 101}, {1, 100}, {2, 102}, {3, 112}, {7, 102}, {-1, 102}};
  test::TTempDir dir;
  for (const auto& row : rows) {
    TTranslated run = Translate(dir.Write("t.jef", MakeJef({0x05, 0x05}, row.number)), kJef);
    ASSERT_FALSE(run.Failed) << row.number;
    EXPECT_EQ(run.Hoop, row.hoop) << row.number;
  }
  // The same number 1 in a .je2 header gives the same hoop 100.
  TTranslated je2 = Translate(dir.Write("t.je2", MakeJef({0x05, 0x05}, 1)), kJe2);
  EXPECT_EQ(je2.Hoop, 100);
}

TEST(JanomeHeader, SewDesignStartsAwayFromItsFirstStep) {
  test::TTempDir dir;
  // Header bytes come before the steps (10, 0) and (5, 0).
  Bytes sew(7544, 0);
  for (std::uint8_t b : {0x0A, 0x00, 0x05, 0x00}) sew.push_back(b);
  TTranslated run = Translate(dir.Write("t.sew", sew), kSew);
  ASSERT_FALSE(run.Failed);
  // The first move is (10 - 175, 0 + 99), split into pieces; then the step of 5.
  int x = 0, y = 0;
  // Sums every record but the step of 5 and the end, that is, the pieces of the first move.
  for (std::size_t i = 0; i + 2 < run.RecordList.size(); ++i) {
    x += RecordDx(&run.RecordList[i].Flags);
    y += RecordDy(&run.RecordList[i].Flags);
  }
  EXPECT_EQ(x, -165);
  EXPECT_EQ(y, 99);
  EXPECT_EQ(run.RecordList[run.RecordList.size() - 2], (TStitchRecord{0xC0, 0x00, 0x05}));
  EXPECT_EQ(run.Hoop, 109);
}

// ---------------------------------------------------------------------------
// Damaged files.

TEST(SewJefDamage, StartOutsideTheFileIsRejected) {
  test::TTempDir dir;
  // 0x7FFFFFFF and 5000 both point past the 120-byte file.
  for (std::int32_t start : {0x7FFFFFFF, 5000, -1}) {
    Bytes b = MakeJef({0x05, 0x05, 0x07, 0x07});
    for (int i = 0; i < 4; ++i) b[std::size_t(i)] = std::uint8_t(std::uint32_t(start) >> (8 * i));
    TTranslated run = Translate(dir.Write("t.jef", b), kJef);
    EXPECT_TRUE(run.Failed || start == -1) << start;  // -1 counts as 0: the header read as steps
    ExpectCleanOutcome(run, "start " + std::to_string(start));
  }
  // A 7000-byte .sew is shorter than the 7544-byte header above, so it fails and writes nothing.
  TTranslated shortSew = Translate(dir.Write("t.sew", Bytes(7000, 0x05)), kSew);
  EXPECT_TRUE(shortSew.Failed);
  EXPECT_FALSE(shortSew.Written);
}

}  // namespace
}  // namespace thumbrix
