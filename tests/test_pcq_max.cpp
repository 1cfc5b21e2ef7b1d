/*
 * Checks the .pcq/.pcd and .max/.9mm translators on small files built in memory and, when they are
 * found, on sample designs. Translate routes .pcd and .pcq to TranslatePcqPcd and the other two
 * variants to TranslateMax9mm. TranslateBytes first writes the bytes into a temporary directory.
 * MakePcq and MakeMax lay out the two headers and their position records. The record tests then
 * compare the whole stream of three-byte records, end record included.
 */
#include <gtest/gtest.h>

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

constexpr std::uint8_t kPcd = variant::Pcd, kPcq = variant::Pcq, kMax = variant::Max, k9mm = variant::Mm9;

using test::Height;
using test::TTranslated;
using test::Width;

TTranslated Translate(const fs::path& source, std::uint8_t variant) {
  return test::Translate(variant == kPcd || variant == kPcq ? TranslatePcqPcd : TranslateMax9mm, source, variant);
}

TTranslated TranslateBytes(const Bytes& file, std::uint8_t variant) {
  test::TTempDir dir;
  // The file lives only as long as dir, which still exists while Translate runs.
  return Translate(dir.Write("design", file), variant);
}

struct TPoint {
  int X, Y;
};

// .pcq/.pcd: positions in 0.1 mm, stored as 24.8 fixed point of 1/6 mm.
Bytes MakePcq(const std::vector<TPoint>& points, std::int32_t count, bool shortHeader = false) {
  // A '2' header keeps the count at byte 4, a '1' header at byte 1; only its low 16 bits are
  // written.
  Bytes b = shortHeader ? Bytes{'1', std::uint8_t(count), std::uint8_t(count >> 8)}
                        : Bytes{'2', 0, 0, 0, std::uint8_t(count), std::uint8_t(count >> 8)};
  for (auto p : points) {
    // 768 / 5 turns 0.1 mm into 1/256 of 1/6 mm: 10 (1 mm) becomes 1536, which is 6 × 256, and the
    // integer division truncates; each point ends with one zero byte.
    test::AppendLE(b, p.X * 768 / 5, 4);
    test::AppendLE(b, p.Y * 768 / 5, 4);
    b.push_back(0);
  }
  return b;
}

// .max/.9mm: two length-prefixed fields at 192 (byte 12 = 1) or 20, the count,
// then positions in 0.1 mm with y downward.
Bytes MakeMax(const std::vector<TPoint>& points, std::int32_t count, bool longHeader = true) {
  // Byte 12 set to 1 marks the long header; the short one leaves it 0, and the reader then starts
  // at byte 20.
  Bytes b(longHeader ? 192 : 20, 0);
  b[12] = longHeader ? 1 : 0;
  b.insert(b.end(), {2, 'a', 'b', 1, 'c'});
  // Nine zero bytes separate the two fields from the 4-byte count.
  b.insert(b.end(), 9, 0);
  test::AppendLE(b, count, 4);
  for (auto p : points) {
    // Positions are plain 0.1 mm values, eight bytes per point, with no trailing byte.
    test::AppendLE(b, p.X, 4);
    test::AppendLE(b, p.Y, 4);
  }
  return b;
}

// In the first case (832, 400) lies 100 below the .max centre (832, 300), so the jump carries 100
// and (842, 400) then adds one move of 10.
TEST(TranslatePcqMax, RecordRules) {
  // The needle starts at the hoop's centre: (832, 300) for .pcq/.max, (165, 45) for .pcd/.9mm.
  // clang-format off
  struct Case {
    const char* name;
    std::uint8_t variant;
    Bytes file;
    Bytes records;  // end record included
  } cases[] = {
      {"the first move is a jump followed by a still stitch", kMax, MakeMax({{832, 400}, {842, 400}}, 2),
       {0xE1, 100, 0, 0xE0, 0, 0, 0xC0, 0, 10, 0xF8, 0, 0}},
      {"a first position at the hoop's centre uses up the jump", kPcd, MakePcq({{165, 45}, {175, 45}}, 2),
       {0xC0, 0, 10, 0xF8, 0, 0}},
      {".pcq y is used as stored", kPcq, MakePcq({{832, 300}, {832, 310}}, 2), {0xA0, 10, 0, 0xF8, 0, 0}},
      {"a \"1\" puts the count at byte 1", kPcq, MakePcq({{832, 300}, {842, 300}, {852, 300}}, 2, true),
       {0xC0, 0, 10, 0xF8, 0, 0}},
      // Taken as it stands, 12,000 would make the next move too long and drop it.
      {"a .max coordinate beyond 1 m counts as 0", k9mm, MakeMax({{165, 0}, {165, 12000}, {175, 5}}, 3),
       {0xA1, 45, 0, 0xE0, 0, 0, 0xC0, 5, 10, 0xF8, 0, 0}},
      {"a .max file with byte 12 not 1 starts at byte 20", kMax,
       MakeMax({{832, 300}, {842, 300}}, 2, false), {0xC0, 0, 10, 0xF8, 0, 0}},
      {"a count of 0 stops after the first record", kMax, MakeMax({{842, 300}, {852, 300}}, 0),
       {0xC1, 0, 10, 0xE0, 0, 0, 0xF8, 0, 0}},
      {"a negative count reads to the end", kMax, MakeMax({{832, 300}, {842, 300}, {852, 300}}, -1),
       {0xC0, 0, 10, 0xC0, 0, 10, 0xF8, 0, 0}},
  };
  // clang-format on
  for (const auto& c : cases) {
    // Whole streams are compared, so an extra or missing record fails the case; with the '1'
    // header the count of 2 leaves (852, 300) unread and one move of 10 remains.
    auto t = TranslateBytes(c.file, c.variant);
    EXPECT_FALSE(t.Failed) << c.name;
    EXPECT_EQ(t.Records, c.records) << c.name;
  }
}

TEST(TranslatePcqMax, DamagedFilesFailCleanly) {
  Bytes fieldsBeyondEnd(192, 0);
  fieldsBeyondEnd[12] = 1;
  // The header announces a 255-byte field but only two bytes follow.
  fieldsBeyondEnd.insert(fieldsBeyondEnd.end(), {255, 1, 2});
  Bytes cutRecord = MakeMax({{842, 300}}, 5);
  // Dropping the last byte leaves the only point's record incomplete while the count promises
  // five.
  cutRecord.pop_back();
  struct Case {
    const char* name;
    std::uint8_t variant;
    Bytes file;
  } cases[] = {
      {"empty .pcq", kPcq, {}},
      {"short .pcd header", kPcd, {'2', 0, 0, 0}},
      {"count without records", kPcq, MakePcq({}, 5)},
      {"empty .max", kMax, {}},
      {"header fields beyond the end", kMax, fieldsBeyondEnd},
      {"count without records", k9mm, MakeMax({}, 5)},
      {"first record cut short", kMax, cutRecord},
  };
  for (const auto& c : cases) {
    auto t = TranslateBytes(c.file, c.variant);
    EXPECT_TRUE(t.Failed) << c.name;
    // Failure must come with nothing written.
    EXPECT_FALSE(t.Written) << c.name;
  }
}

TEST(TranslatePcqMax, ScrambledSamplesNeverCrash) {
  // The fixed seed gives the same scrambled bytes on every run.
  std::mt19937 random(11);
  test::TTempDir dir;
  for (auto [file, variant] :
       {std::pair{"pcq/libemb__shamrockin.pcq", kPcq}, std::pair{"max/libemb__shamrockin.max", kMax}}) {
    auto path = test::SamplesDir() / file;
    // GTEST_SKIP returns from the whole test, so a missing first sample also skips the second.
    if (!FileExistsQuiet(path)) GTEST_SKIP() << "samples not found: " << path;
    Bytes original = test::ReadFileBytes(path);
    for (int round = 0; round < 20; ++round) {
      Bytes bad = original;
      // Each round overwrites forty random bytes within the first 300, hitting the header and the
      // first records.
      for (int i = 0; i < 40; ++i) bad[random() % 300] = std::uint8_t(random());
      auto t = Translate(dir.Write("bad", bad), variant);
      // Either outcome passes; the only rule is that output is written exactly when translation
      // succeeds.
      EXPECT_EQ(t.Written, !t.Failed) << file;
    }
  }
}

TEST(TranslatePcqMax, HandDecodedRectangles) {
  // All four hold the same 29 positions around a 40 x 40 square, the first 20
  // left of and 20 above the hoop's centre: a jump, a still stitch, 28
  // stitches, the end. The .9mm file has a .max header (byte 12 is 1).
  struct Case {
    const char* file;
    std::uint8_t variant, hoop;
  } cases[] = {{"pcq/rustcat__rectangle.pcq", kPcq, 7},
               {"pcd/rustcat__rectangle.pcd", kPcd, 5},
               {"max/rustcat__rectangle.max", kMax, 7},
               {"9mm/rustcat__rectangle.9mm", k9mm, 5}};
  for (const auto& c : cases) {
    auto path = test::SamplesDir() / c.file;
    if (!FileExistsQuiet(path)) GTEST_SKIP() << "samples not found: " << path;
    auto t = Translate(path, c.variant);
    ASSERT_FALSE(t.Failed) << c.file;
    EXPECT_EQ(t.Hoop, c.hoop) << c.file;
    // 31 records of three bytes: the jump, the still stitch, 28 stitches and the end record.
    ASSERT_EQ(t.Records.size(), 3u * 31) << c.file;
    // The jump moves 20 on each axis from the hoop's centre to the first corner of the square.
    EXPECT_EQ(Bytes(t.Records.begin(), t.Records.begin() + 6), (Bytes{0xA1, 20, 20, 0xE0, 0, 0})) << c.file;
    EXPECT_EQ(t.Stitches, 28) << c.file;
    EXPECT_EQ(Width(t.Scan), 40) << c.file;
    EXPECT_EQ(Height(t.Scan), 40) << c.file;
    EXPECT_EQ(t.Scan.ColourCount, 1) << c.file;
  }
}

TEST(TranslatePcqMax, SamplesMatchTheirDstTwin) {
  // libemb__shamrockin.dst: 499 x 493, 1,471 moving stitches, one colour.
  for (auto [file, variant] :
       {std::pair{"pcq/libemb__shamrockin.pcq", kPcq}, std::pair{"max/libemb__shamrockin.max", kMax}}) {
    auto path = test::SamplesDir() / file;
    if (!FileExistsQuiet(path)) GTEST_SKIP() << "samples not found: " << path;
    // Both translations must match the size, stitch count and single colour of the .dst twin.
    auto t = Translate(path, variant);
    ASSERT_FALSE(t.Failed) << file;
    EXPECT_EQ(Width(t.Scan), 499) << file;
    EXPECT_EQ(Height(t.Scan), 493) << file;
    EXPECT_EQ(t.Stitches, 1471) << file;
    EXPECT_EQ(t.Scan.ColourCount, 1) << file;
  }
}

}  // namespace
}  // namespace thumbrix
