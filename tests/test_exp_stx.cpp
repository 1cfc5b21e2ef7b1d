#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "core/file_access.h"
#include "core/stitch_file.h"
#include "formats/families.h"
#include "tests/support/test_support.h"

namespace thumbrix {
namespace {

using test::Int16At;
using test::Int32At;

using test::Bytes;
namespace fs = std::filesystem;

constexpr std::uint8_t kExp = variant::Exp, kStx = variant::Stx;

using test::Height;
using test::TTranslated;
using test::Width;

TTranslated Translate(const fs::path& source, std::uint8_t variant) {
  return test::Translate(TranslateExpStx, source, variant);
}

TTranslated TranslateBytes(const Bytes& bytes, std::uint8_t variant = kExp) {
  return test::TranslateBytes(TranslateExpStx, bytes, variant, variant == kStx ? "d.stx" : "d.exp");
}

TEST(TranslateExpStx, EscapeRules) {
  // Every case starts with a stitch (10, 10) so that the design is valid.
  const Bytes kMove = {0x0A, 0x0A};
  const Bytes kMoveRecord = {0x80, 10, 10};
  struct Case {
    const char* name;
    Bytes stream;    // after kMove
    Bytes expected;  // records after kMoveRecord, end record included
  } cases[] = {
      {"colour change moves with its record; dy 0 counts negative", {0x80, 0x01, 0x05, 0x00}, {0xC8, 0, 5}},
      {"jump", {0x80, 0x02, 0xF6, 0x0A}, {0xA1, 10, 10}},
      {"jump commands 4 and 6", {0x80, 0x04, 0x01, 0x01, 0x80, 0x06, 0x01, 0x01}, {0x81, 1, 1, 0x81, 1, 1}},
      {"trim", {0x80, 0x80, 0x07, 0x00}, {0xE7, 0, 0}},
      {"trim candidate without its movement is forgotten",
       {0x80, 0x80, 0x06, 0x00, 0x07, 0x00},
       {0xC0, 0, 6, 0xC0, 0, 7}},
      {"unknown command is ignored", {0x80, 0x10, 0x01, 0x01}, {0x80, 1, 1}},
      {"largest negative movement", {0x81, 0x81}, {0xE0, 127, 127}},
      {"trailing odd byte is ignored", {0x01, 0x01, 0x05}, {0x80, 1, 1}},
      {"one needle code alone becomes the plain colour change",
       {0x80, 0x07, 0x01, 0x00, 0x02, 0x02, 0x80, 0x07, 0x00, 0x00},
       {0xC8, 0, 1, 0x80, 2, 2, 0xE8, 0, 0}},
      {"mixed needle codes are kept", {0x80, 0x07, 0x01, 0x00, 0x80, 0x09, 0x00, 0x00}, {0xCB, 0, 1, 0xEC, 0, 0}},
      {"a needle code beside the plain colour change is kept",
       {0x80, 0x01, 0x00, 0x00, 0x80, 0x0F, 0x00, 0x00},
       {0xE8, 0, 0, 0xEF, 0, 0}},
  };
  for (const auto& c : cases) {
    Bytes stream = kMove;
    stream.insert(stream.end(), c.stream.begin(), c.stream.end());
    Bytes expected = kMoveRecord;
    expected.insert(expected.end(), c.expected.begin(), c.expected.end());
    expected.insert(expected.end(), {0xF8, 0, 0});
    auto t = TranslateBytes(stream);
    EXPECT_FALSE(t.Failed) << c.name;
    EXPECT_EQ(t.Records, expected) << c.name;
  }
}

TEST(TranslateExpStx, SingleNeedleRepairCoversEveryBlock) {
  // More records than one 57,600-byte repair block: every needle record is
  // rewritten, also in the second block.
  Bytes stream;
  for (int i = 0; i < 24000; ++i) {
    if (i % 1000 == 999) stream.insert(stream.end(), {0x80, 0x05});
    stream.insert(stream.end(), {std::uint8_t(i % 2 ? 0x05 : 0xFB), std::uint8_t(i % 2 ? 0x01 : 0xFF)});
  }
  auto t = TranslateBytes(stream);
  ASSERT_FALSE(t.Failed);
  int plain = 0;
  for (std::size_t at = 0; at + 2 < t.Records.size(); at += 3) {
    EXPECT_FALSE(RecordCode(t.Records[at]) > 0x88 && RecordCode(t.Records[at]) <= 0x8F) << "record " << at / 3;
    plain += RecordCode(t.Records[at]) == kColourChange ? 1 : 0;
  }
  EXPECT_EQ(plain, 24);
}

TEST(TranslateExpStx, StxStreamOffset) {
  // Ten pairs (1, 1), then the offset field, then two pairs (2, 2).
  auto stx = [](std::int32_t offset) {
    Bytes b;
    for (int i = 0; i < 10; ++i) b.insert(b.end(), {0x01, 0x01});
    auto u = std::uint32_t(offset);
    b.insert(b.end(), {std::uint8_t(u), std::uint8_t(u >> 8), std::uint8_t(u >> 16), std::uint8_t(u >> 24)});
    b.insert(b.end(), {0x02, 0x02, 0x02, 0x02});
    return b;
  };
  struct Case {
    const char* name;
    Bytes file;
    bool failed;
    std::int32_t records;  // end record included
  } cases[] = {
      {"offset 24 skips the header", stx(24), false, 3},
      // From byte 0 the offset field itself is read as the pairs (-5, -1) and (-1, -1).
      {"negative offset reads from byte 0", stx(-5), false, 15},
      {"offset behind the end holds no design", stx(29), true, 0},
      {"offset far outside the file", stx(0x7FFFFFFF), true, 0},
      {"file too short for the offset", Bytes{0x01, 0x01, 0x02, 0x02}, true, 0},
  };
  for (const auto& c : cases) {
    auto t = TranslateBytes(c.file, kStx);
    EXPECT_EQ(t.Failed, c.failed) << c.name;
    EXPECT_EQ(t.Written, !c.failed) << c.name;
    EXPECT_EQ(t.Scan.RecordCount, c.records) << c.name;
  }
}

TEST(TranslateExpStx, RejectsWhatHoldsNoDesign) {
  struct Case {
    const char* name;
    Bytes stream;
  } cases[] = {
      {"empty file", {}},
      {"escapes only", {0x80, 0x01, 0x80, 0x02}},
      {"movements that cancel out", {0x00, 0x00, 0x80, 0x80, 0x07, 0x00}},
  };
  for (const auto& c : cases) {
    auto t = TranslateBytes(c.stream);
    EXPECT_TRUE(t.Failed) << c.name;
    EXPECT_FALSE(t.Written) << c.name;
  }
}

TEST(TranslateExpStx, HandDecodedRectangle) {
  // rustcat__rectangle.exp: 33 pairs, two of them jump escapes, so 31
  // records: a jump (-20, +20), 29 stitches around a 40 x 40 square and a
  // jump (+20, -20) back; then the end record.
  auto path = test::SamplesDir() / "exp/rustcat__rectangle.exp";
  if (!FileExistsQuiet(path)) GTEST_SKIP() << "samples not found: " << path;
  auto t = Translate(path, kExp);
  ASSERT_FALSE(t.Failed);
  ASSERT_EQ(t.Records.size(), 3u * 32);
  EXPECT_EQ(Bytes(t.Records.begin(), t.Records.begin() + 6), (Bytes{0xA1, 20, 20, 0xE0, 0, 0}));
  EXPECT_EQ(Bytes(t.Records.end() - 6, t.Records.end()), (Bytes{0xC1, 20, 20, 0xF8, 0, 0}));
  EXPECT_EQ(Width(t.Scan), 40);
  EXPECT_EQ(Height(t.Scan), 40);
  EXPECT_EQ(t.Scan.ColourCount, 1);
}

// A version 1.10 .stx header holds the stitch count at 32, the number of
// colour changes at 36 and the extents +X, -X, +Y, -Y (int16) at 40. The .exp
// of the same design (same writer) has the same size and colours.
TEST(TranslateExpStx, SamplesMatchTheStxHeader) {
  int checked = 0;
  for (const auto& path : test::SampleFiles("stx")) {
    Bytes file = test::ReadFileBytes(path);
    ASSERT_GE(file.size(), 48u) << path;
    if (std::string(file.begin(), file.begin() + 7) != "STX1.10") continue;
    int width = Int16At(file, 40) - Int16At(file, 42), height = Int16At(file, 44) - Int16At(file, 46);
    int colours = Int32At(file, 36) + 1;
    fs::path twin = test::SamplesDir() / "exp" / path.stem();
    twin += ".exp";
    for (const auto& [source, variant] : {std::pair{path, kStx}, std::pair{twin, kExp}}) {
      if (!FileExistsQuiet(source)) continue;
      auto t = Translate(source, variant);
      ASSERT_FALSE(t.Failed) << source;
      EXPECT_EQ(Width(t.Scan), width) << source;
      EXPECT_EQ(Height(t.Scan), height) << source;
      EXPECT_EQ(t.Scan.ColourCount, colours) << source;
      ++checked;
    }
  }
  if (checked == 0) GTEST_SKIP() << "samples not found";
  EXPECT_GE(checked, 8);
}

// Designs that no .stx header describes: sizes and colours from the +X/-X/+Y/-Y
// and CO fields of the .dst header of the same design, and record counts
// (escapes do not count, the end record does) by a walk over the pairs.
TEST(TranslateExpStx, RealSamples) {
  test::ExpectSampleFigures(Translate,
                            {
                                {"stx/libemb__Star.STX", kStx, 296 + 295, 311 + 312, 2518, 2},  // version 1.00
                                {"exp/libemb__Star.EXP", kExp, 296 + 295, 311 + 312, 2557, 2},
                                {"exp/inkpyemb__Hopea.exp", kExp, 599 + 599, 246 + 246, 4054, 2},
                                {"exp/embmod__Embroidermodder.EXP", kExp, 1114 + 1111, 259 + 255, 3485, 1},
                            });
}

}  // namespace
}  // namespace thumbrix
