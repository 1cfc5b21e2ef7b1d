#include <gtest/gtest.h>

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

using test::Height;
using test::TTranslated;
using test::Width;

Bytes Sst(const Bytes& records) { return test::Concat({Bytes(0xA0, 0), records}); }
Bytes SunstarDat(const Bytes& records) { return test::Concat({Bytes(256, 0), records}); }

// The .dat translator as the registry runs it.
TTranslated TranslateDat(const Bytes& file) {
  return test::TranslateBytes(TranslateDsbFamily, file, variant::Dat, "design.dat");
}

TEST(TranslateSst, RecordRules) {
  struct Case {
    const char* name;
    Bytes records;   // (x, y, function)
    Bytes expected;  // end record included
  } cases[] = {
      {"0x40 is x negative; y grows downwards unless 0x10 is set",
       {5, 3, 0x00, 5, 3, 0x40, 5, 3, 0x10, 5, 3, 0x50},
       {0xC0, 3, 5, 0xE0, 3, 5, 0x80, 3, 5, 0xA0, 3, 5, 0xF8, 0, 0}},
      {"function 2 jumps, 4 ends",
       {20, 20, 0x52, 1, 1, 0x00, 1, 1, 0x04, 1, 1, 0x00},
       {0xA1, 20, 20, 0xC0, 1, 1, 0xF8, 0, 0}},
      {"other functions move without a stitch",
       {1, 1, 0x00, 2, 2, 0x01, 1, 1, 0x00},
       {0xC0, 1, 1, 0xC1, 2, 2, 0xC0, 1, 1, 0xF8, 0, 0}},
  };
  for (const auto& c : cases) {
    auto t = test::TranslateBytes(TranslateSst, Sst(c.records));
    EXPECT_FALSE(t.Failed) << c.name;
    EXPECT_EQ(t.Records, c.expected) << c.name;
  }
  EXPECT_TRUE(test::TranslateBytes(TranslateSst, Bytes(0xA0, 0)).Failed);
  EXPECT_TRUE(test::TranslateBytes(TranslateSst, {}).Failed);
}

TEST(TranslateSst, HandDecodedRectangle) {
  // rustcat__rectangle.sst: the jump (-20, +20), 29 stitches around the 40 x 40
  // square, a jump out and straight back, the jump home and the end.
  auto path = test::SamplesDir() / "sst/rustcat__rectangle.sst";
  if (!FileExistsQuiet(path)) GTEST_SKIP() << "samples not found: " << path;
  auto t = test::Translate(TranslateSst, path);
  ASSERT_FALSE(t.Failed);
  ASSERT_EQ(t.Records.size(), 3u * 34);
  EXPECT_EQ(Bytes(t.Records.begin(), t.Records.begin() + 6), (Bytes{0xA1, 20, 20, 0xE0, 0, 0}));
  EXPECT_EQ(Bytes(t.Records.end() - 3, t.Records.end()), (Bytes{0xF8, 0, 0}));
  EXPECT_EQ(t.Stitches, 28);
  EXPECT_EQ(t.Blocks, 1);
  EXPECT_EQ(Width(t.Scan), 40);
  EXPECT_EQ(Height(t.Scan), 40);
}

TEST(TranslateSunstarDat, RecordRules) {
  struct Case {
    const char* name;
    Bytes records;   // (x, y, function)
    Bytes expected;  // end record included
  } cases[] = {
      {"sign-magnitude moves, y upwards", {5, 3, 0x07, 0x85, 0x83, 0x07}, {0x80, 3, 5, 0xE0, 3, 5, 0xF8, 0, 0}},
      {"first and last stitches of a run, jumps, trims",
       {1, 1, 0x84, 1, 1, 0x87, 0, 0, 0x80, 20, 0x94, 0x04, 1, 1, 0x07, 0, 0, 0x00, 9, 9, 0x07},
       {0x80, 1, 1, 0x80, 1, 1, 0xE7, 0, 0, 0xC1, 20, 20, 0x80, 1, 1, 0xF8, 0, 0}},
      {"a function that is not Sunstar's ends the records",
       {1, 1, 0x07, 2, 2, 0x99, 1, 1, 0x07},
       {0x80, 1, 1, 0xF8, 0, 0}},
  };
  for (const auto& c : cases) {
    auto t = TranslateDat(SunstarDat(c.records));
    EXPECT_FALSE(t.Failed) << c.name;
    EXPECT_EQ(t.Records, c.expected) << c.name;
  }
  // Barudan records are read as before; a file no reading fits has nothing
  // to draw.
  auto barudan = TranslateDat({0x80, 1, 1, 0x80, 2, 2, 0x98, 0, 0});
  EXPECT_EQ(barudan.Records, (Bytes{0x80, 1, 1, 0x80, 2, 2, 0x98, 0, 0}));
  for (const Bytes& file : {SunstarDat({1, 1, 0x55, 0x55, 0x55}), Bytes(255, 0x33), SunstarDat({})}) {
    auto t = TranslateDat(file);
    EXPECT_FALSE(t.Written) << file.size();
  }
}

// The .dat samples of the other layouts have the figures of their twins in
// other formats: the sizes of the .dst twins, record counts within the twins'
// jumps and trims. The Sunstar files draw in one colour (see the translator).
TEST(TranslateSunstarDat, SamplesMatchTheirTwins) {
  test::ExpectSampleFigures([](const fs::path& p, std::uint8_t v) { return test::Translate(TranslateDsbFamily, p, v); },
                            {
                                {"dat/libemb__Embroidermodder.dat", variant::Dat, 2225, 514, 3482, 1},
                                {"dat/libemb__geometric_objects.dat", variant::Dat, 823, 848, 8301, 1},
                                {"dat/libemb__shamrockin.dat", variant::Dat, 499, 493, 1479, 1},
                                // The headerless layout (formats/dsb.cpp).
                                {"dat/libemb__Star.dat", variant::Dat, 591, 623, 2546, 2},
                            });
}

}  // namespace
}  // namespace thumbrix
