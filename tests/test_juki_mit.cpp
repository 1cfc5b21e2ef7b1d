/*
 * Tests the Juki M-family and MIT translators: how a pair of move bytes decodes, how a long move
 * is split into pieces of one kind, the exact records written for small hand-built files, the
 * sizes, counts and hoop codes of sample designs, and clean failure on damaged input. Each file
 * case is written to a temporary folder and run through a translator with its variant. The stitch
 * records are then read back from the run's target and compared as (flags, dy, dx) triples.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "formats/families.h"
#include "formats/juki_mit.h"
#include "formats/same_kind_split.h"
#include "tests/support/stitch_summary.h"
#include "tests/support/test_support.h"

namespace thumbrix {
namespace {

using test::Bytes;
using Records = std::vector<TStitchRecord>;

// Short names for the variants that select the M1, M2 or M3 member in TranslateJukiM; MIT cases
// pass no variant.
constexpr std::uint8_t kM1 = variant::M1, kM2 = variant::M2, kM3 = variant::M3;

// The cases show bit 7 as the sign and the rest as the magnitude: 0x85 is -5 and 0xFF is -127,
// while 0x80 (a negative zero) is 0. MIT first bytes keep only the low five bits, so 0x9F is -31,
// 0x65 is 5 and 0xEA is -10.
TEST(JukiMit, DecodesSignAndMagnitudePairs) {
  struct Case {
    bool mit;
    std::uint8_t first, second;
    TJukiMove move;
  } cases[] = {
      {false, 0x85, 0x03, {-5, 3}}, {false, 0x7F, 0xFF, {127, -127}}, {false, 0x80, 0x00, {0, 0}},
      {true, 0x9F, 0x01, {-31, 1}}, {true, 0x65, 0x82, {5, -2}},      {true, 0xEA, 0x0A, {-10, 10}},
  };
  for (const auto& c : cases) {
    TJukiMove got = c.mit ? DecodeMitMove(c.first, c.second) : DecodeJukiMove(c.first, c.second);
    EXPECT_EQ(got, c.move) << std::hex << int(c.first) << " " << int(c.second);
  }
}

// Each piece is (flags, dy, dx) with magnitudes of at most 127: 300 becomes 127 + 127 + 46 (0x2E).
// For (-200, 100) both axes are split over the same two pieces (127 + 73 and 64 + 36). A zero jump
// still gives one record.
TEST(JukiMit, SplitsLongMovesIntoPiecesOfTheSameKind) {
  struct Case {
    int dx, dy;
    std::uint8_t kind;
    Records pieces;
  } cases[] = {
      {300, 0, kStitch, {{0x80, 0x00, 0x7F}, {0x80, 0x00, 0x7F}, {0x80, 0x00, 0x2E}}},
      {0, 0, kJump, {{0x81, 0x00, 0x00}}},
      {-200, 100, kJump, {{0xA1, 0x40, 0x7F}, {0xA1, 0x24, 0x49}}},
      {20000, 5, kStitch, {{0x80, 0x05, 0x00}}},  // beyond 1 m on x: that component is dropped
  };
  for (const auto& c : cases) {
    Records got;
    SplitSameKind(c.dx, c.dy, c.kind, [&got](std::uint8_t f, std::uint8_t dy, std::uint8_t dx) {
      got.push_back({f, dy, dx});
    });
    EXPECT_EQ(got, c.pieces) << c.dx << "," << c.dy;
  }
}

// Every expected list ends with the end record 0xF8. In "juki move", the pair 0x85 0x03 (-5, 3)
// becomes the stitch {0xA0, 3, 5}, its sign carried in the flags.
TEST(JukiMit, WritesRecordsExactlyAsBuilt) {
  struct Case {
    const char* name;
    TTranslator translate;
    std::uint8_t variant;
    Bytes file;
    Records records;
  } cases[] = {
      {"juki move", TranslateJukiM, kM1, {0x80, 0x7D, 0x85, 0x03, 0x80, 0xFD}, {{0xA0, 0x03, 0x05}, {0xF8, 0, 0}}},
      {"command before start",
       TranslateJukiM,
       kM1,
       {0x05, 0x2A, 0x80, 0x7D, 0x01, 0x01, 0x80, 0x7E, 0x02, 0x00, 0x80, 0xE0},
       {{0x88, 0, 0}, {0x80, 0x01, 0x01}, {0x81, 0x00, 0x02}, {0x87, 0, 0}, {0xF8, 0, 0}}},
      {"m2 scale",
       TranslateJukiM,
       kM2,
       {0x80, 0x7D, 0x01, 0x00, 0x01, 0x00},
       {{0x80, 0, 1}, {0x80, 0, 1}, {0xF8, 0, 0}}},
      {"m3 stream start",
       TranslateJukiM,
       kM3,
       {0x80, 0x2A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x7D, 0x0A, 0x8A, 0x80, 0xFD, 0x05, 0x05},
       {{0xC0, 0x08, 0x08}, {0xF8, 0, 0}}},
      {"mit",
       TranslateMit,
       variant::None,
       {0x40, 0x00, 0x9F, 0x01, 0x20, 0x00, 0x01, 0x01, 0x00, 0x00, 0x05, 0x05},
       {{0xA1, 0x02, 0x3E}, {0x80, 0x02, 0x02}, {0xF8, 0, 0}}},
  };
  for (const auto& c : cases) {
    test::TTempDir dir;
    // The translator reads the written file with the case's variant; run.Target names the stitch
    // file it produced.
    auto run = test::RunTranslator(c.translate, dir.Write("design", c.file), c.variant);
    ASSERT_FALSE(run.Failed) << c.name;
    EXPECT_EQ(test::ReadStitchRecords(run.Target), c.records) << c.name;
  }
}

// Sizes from the headers of the same designs in .bro and .xxx (width at 18 and
// height at 16 of the .bro header); the rectangles decoded by hand. Rounding of
// the scaled formats may shift an edge by a unit or two.
TEST(JukiMit, SamplesKeepTheirSizeAndCounts) {
  struct Case {
    const char* file;
    TTranslator translate;
    std::uint8_t variant;
    int width, height;
    int stitches;  // -1: not checked
    int colourChanges;
    std::uint8_t hoop;
  } cases[] = {
      {"m1/rustcat__rectangle.m1", TranslateJukiM, kM1, 40, 40, 29, 0, 196},
      {"mit/rustcat__rectangle.mit", TranslateMit, 0, 40, 40, 29, 0, 188},
      {"m1/libemb__shamrockin.m1", TranslateJukiM, kM1, 499, 493, -1, 0, 198},
      {"m2/libemb__shamrockin.m2", TranslateJukiM, kM2, 499, 493, -1, 0, 198},
      {"m3/libemb__Star.m3", TranslateJukiM, kM3, 591, 623, -1, 1, 192},
      {"mit/libemb__shamrockin.mit", TranslateMit, 0, 499, 493, -1, 0, 188},
      {"m1/libemb__geometric_objects.m1", TranslateJukiM, kM1, 823, 848, -1, 3, 192},
  };
  for (const auto& c : cases) {
    auto path = test::SamplesDir() / c.file;
    // GTEST_SKIP leaves the whole test, so the cases after a missing sample are not run either.
    if (!std::filesystem::exists(path)) {
      GTEST_SKIP() << "missing sample " << path;
    }
    test::TTempDir dir;
    auto run = test::RunTranslator(c.translate, path, c.variant);
    ASSERT_FALSE(run.Failed) << c.file;
    auto s = test::SummariseStitchFile(run.Target);
    // Widths and heights may differ by up to 2 units, because the scaled formats round their
    // moves.
    EXPECT_NEAR(s.Width, c.width, 2) << c.file;
    EXPECT_NEAR(s.Height, c.height, 2) << c.file;
    if (c.stitches >= 0) {
      EXPECT_EQ(s.Stitches, c.stitches) << c.file;
    }
    EXPECT_EQ(s.ColourChanges, c.colourChanges) << c.file;
    // The hoop code is the translator's own choice; the MIT cases expect a code different from the
    // M cases.
    EXPECT_EQ(run.HoopCode, c.hoop) << c.file;
  }
}

// Each of these holds nothing to draw: no bytes, no start, a lone odd byte, a header cut short or
// moves of zero.
TEST(JukiMit, DamagedFilesFailCleanly) {
  struct Case {
    const char* name;
    TTranslator translate;
    std::uint8_t variant;
    Bytes file;
  } cases[] = {
      {"empty", TranslateJukiM, kM1, {}},
      {"never started", TranslateJukiM, kM1, Bytes(1000, 0x05)},
      {"odd byte only", TranslateMit, 0, {0x05}},
      {"m3 shorter than its header", TranslateJukiM, kM3, {0x80, 0x7D, 0x05}},
      {"no movement", TranslateMit, 0, {0x00, 0x00, 0x05, 0x05}},
  };
  for (const auto& c : cases) {
    test::TTempDir dir;
    auto run = test::RunTranslator(c.translate, dir.Write("design", c.file), c.variant);
    EXPECT_TRUE(run.Failed) << c.name;
    // A failed run must leave no target behind.
    EXPECT_FALSE(!run.Target.empty()) << c.name;
  }
}

}  // namespace
}  // namespace thumbrix
