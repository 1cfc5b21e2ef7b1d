/*
 * Tests the stitch drawing and preview path on designs built by hand: record lists are encoded by
 * TStitchWriter, drawn by DrawStitchFile into a 200 x 200 raster, and the returned statistics and
 * pixels are checked against numbers worked out from the records. Later tests drive RenderPreview
 * through a PreviewRequest, check how SizeDesignRaster caps the working raster, and preview the
 * Tajima samples, once serially and then from four threads, to compare the results. S, J, Needle
 * and the constant records C, P and E are the building blocks, and Repeat and Join chain them in
 * sewing order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <thread>
#include <vector>

#include "core/stitch_file.h"
#include "preview/format_registry.h"
#include "render/colours.h"
#include "render/output_stage.h"
#include "render/render_stage.h"
#include "render/stitch_renderer.h"
#include "tests/support/test_support.h"

namespace thumbrix {
namespace {
namespace fs = std::filesystem;

using TRecords = std::vector<TStitchRecord>;

// A stitch record moving by (dx, dy) from the previous needle position; J builds the same move as
// a jump.
TStitchRecord S(int dx, int dy) { return MakeRecord(kStitch, dx, dy); }
TStitchRecord J(int dx, int dy) { return MakeRecord(kJump, dx, dy); }
// Adds n to the colour change code; Needle(0) would equal C. The cases use Needle(1) and Needle(2)
// as needle selects.
TStitchRecord Needle(int n) { return MakeRecord(std::uint8_t(kColourChange + n), 0, 0); }
const TStitchRecord C = MakeRecord(kColourChange, 0, 0);
// The prefix that the needles case expects to go uncounted and to lift the next needle by ten.
const TStitchRecord P = MakeRecord(kNeedlePlusTen, 0, 0);
const TStitchRecord E = MakeRecord(kEnd, 0, 0);

// n copies of one record, in a block that Join can place anywhere in a design.
TRecords Repeat(int n, TStitchRecord r) { return TRecords(std::size_t(n), r); }
// Concatenates the parts in the order given, so a case reads in the order the machine sews.
TRecords Join(std::initializer_list<TRecords> parts) {
  TRecords all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Encodes the records into stitch data through the same writer that the format translators use.
// The writer's failed flag is dropped here, and Close must follow the last record.
TStitchData WriteDesign(const TRecords& records) {
  TStitchData data;
  bool failed = false;
  TStitchWriter writer(data, failed, 0);
  for (const auto& r : records) writer.Record(r);
  writer.Close();
  return data;
}

// The file only points at data, so data must outlive every use of the returned file.
TDrawnFile DrawnDesign(TStitchData& data) {
  TDrawnFile file;
  file.Stitches = &data;
  return file;
}

TPalette DefaultPalette() {
  TPalette p{};
  FillDefaultPalette(p);
  return p;
}

// Pixels per millimetre, as the SizeDesignRaster case comment puts it. Draw passes it for both
// axes.
constexpr double kScale = 200.0 / 60;

// Draws like the stitch path does, into a 200 x 200 raster filled with `fill`.
TStitchStatistics Draw(const TStitchData& data, const TPalette& palette, TRaster& raster, bool& failed,
                       TColour fill = kWhite, THoopSize hoop = {}) {
  raster.Resize(200, 200);
  // The fill goes in first so that DrawnColours can tell drawn pixels from the background by
  // colour alone.
  FillRaster(raster, fill);
  TStitchStatistics stats;
  // The drawing rectangle leaves a 4-pixel border and is 192 pixels across; the jump test expects
  // a 60-unit side to fill it.
  DrawStitchFile(data, TDrawRect{4, 4, 196, 196}, kScale, kScale, palette, raster, failed, stats, hoop);
  return stats;
}

// Pixels of the raster that differ from `fill`, by colour.
std::map<TColour, int> DrawnColours(const TRaster& r, TColour fill) {
  std::map<TColour, int> drawn;
  for (int y = 0; y < r.Height; ++y)
    for (int x = 0; x < r.Width; ++x) {
      const std::uint8_t* p = r.Row(y) + 3 * x;
      // Rows hold bytes in blue, green, red order, hence p[2] as the red argument. A thread whose
      // colour equals the fill is never counted.
      TColour c = MakeColour(p[2], p[1], p[0]);
      if (c != fill) ++drawn[c];
    }
  return drawn;
}

TEST(DrawStitchFile, CountsRecordsColourBlocksAndColours) {
  TPalette sameFirstTwo = DefaultPalette();
  // Entry 2 is made equal to entry 1, so the "equal neighbours" case sews two blocks in one
  // colour.
  sameFirstTwo[2] = sameFirstTwo[1];
  // clang-format off
  struct Case {
    const char* name;
    TRecords records;
    TPalette palette;
    // Every record counts, colour changes and the end included: in "two colours", 10 + C + 10 + E
    // gives 22.
    std::int32_t stitches;
    std::int16_t threadChanges, colourCount;
    std::uint16_t coloursUsed;
    std::vector<int> order;  // palette entries of the blocks in sewing order
  } cases[] = {
      {"two colours", Join({Repeat(10, S(10, 0)), {C}, Repeat(10, S(0, 10)), {E}}), DefaultPalette(), 22, 2, 2, 2, {1, 2}},
      // The end record is supplied and counted.
      {"no end record", Repeat(10, S(10, 0)), DefaultPalette(), 11, 1, 1, 1, {1}},
      // A change followed by nothing but the end is not a colour.
      {"change at the end", Join({Repeat(10, S(10, 0)), {C, E}}), DefaultPalette(), 12, 1, 1, 1, {1}},
      {"equal neighbours", Join({Repeat(10, S(10, 0)), {C}, Repeat(10, S(0, 10)), {E}}), sameFirstTwo, 22, 1, 1, 2,
       {1, 2}},
      {"three colours", Join({Repeat(10, S(10, 0)), {C}, Repeat(10, S(0, 10)), {C}, Repeat(10, S(5, 5)), {E}}),
       DefaultPalette(), 33, 3, 3, 3, {1, 2, 3}},
      // Needle selects: the picture starts in the last needle's colour; the
      // 0x92 prefix is not counted and lifts the next needle by ten.
      {"needles",
       Join({{Needle(1)}, Repeat(10, S(10, 0)), {P, Needle(1)}, Repeat(10, S(0, 10)), {Needle(2)}, Repeat(10, S(5, 5)),
             {E}}),
       DefaultPalette(), 34, 3, 3, 3, {1, 11, 2}},
      // The last needle's slot was used for ten records before: it counts.
      {"needle used before",
       Join({{Needle(1)}, Repeat(10, S(10, 0)), {Needle(2)}, Repeat(10, S(0, 10)), {Needle(1), E}}), DefaultPalette(), 24,
       2, 2, 2, {1, 2}},
      // A needle taken again is listed again.
      {"needle taken again",
       Join({{Needle(1)}, Repeat(10, S(10, 0)), {Needle(2)}, Repeat(10, S(0, 10)), {Needle(1)}, Repeat(10, S(5, 5)), {E}}),
       DefaultPalette(), 34, 2, 2, 2, {1, 2, 1}},
  };
  // clang-format on
  for (const auto& c : cases) {
    TRaster raster;
    bool failed = false;
    TStitchStatistics s = Draw(WriteDesign(c.records), c.palette, raster, failed);
    ASSERT_FALSE(failed) << c.name;
    EXPECT_EQ(s.StitchCount, c.stitches) << c.name;
    EXPECT_EQ(s.ThreadChanges, c.threadChanges) << c.name;
    EXPECT_EQ(s.ColourCount, c.colourCount) << c.name;
    EXPECT_EQ(s.ColoursUsed, c.coloursUsed) << c.name;
    // Only the first ColourOrderLength entries of ColourOrder are meaningful, so only those are
    // compared.
    EXPECT_EQ(std::vector<int>(s.ColourOrder.begin(), s.ColourOrder.begin() + s.ColourOrderLength), c.order) << c.name;
  }
}

// What each block sews, on designs worked out by hand: a stitch of (30, 40)
// is 50 long, one of (0, -20) 20 long; jumps and trims count no length.
TEST(DrawStitchFile, CountsWhatEachBlockSews) {
  // A trim with no move; it adds to a block's trim count and nothing to its length.
  const TStitchRecord T = MakeRecord(kTrim, 0, 0);
  struct Case {
    const char* name;
    TRecords records;
    std::vector<TSewnFigures> blocks;
    // Fields run stitches, jumps, trims, length. In "two blocks", the first block has 10 x 50 =
    // 500, one jump and one trim, and the second has 10 x 20 = 200, giving a total of 700.
    TSewnFigures total;
    // Colour stops. A change followed only by the end adds none, and neither does a needle select
    // that repeats the current needle.
    std::int32_t stops;
  } cases[] = {
      {"two blocks",
       Join({Repeat(10, S(30, 40)), {J(100, 0), T, C}, Repeat(10, S(0, -20)), {T, E}}),
       {{10, 1, 1, 500}, {10, 0, 1, 200}},
       {20, 1, 2, 700},
       1},
      // A last block of too few records is no block: what it sews counts with
      // the block before.
      {"short last block",
       Join({Repeat(10, S(30, 40)), {C}, Repeat(3, S(0, -20)), {E}}),
       {{13, 0, 0, 560}},
       {13, 0, 0, 560},
       0},
      // A long move is split into jumps before its stitch; needles that
      // change nothing start no block.
      {"needles and a long move",
       Join({{Needle(1)},
             Repeat(10, S(30, 40)),
             {Needle(1), Needle(2)},
             {J(127, 0), J(127, 0), S(46, 0)},
             Repeat(10, S(0, -20)),
             {E}}),
       {{10, 0, 0, 500}, {11, 2, 0, 246}},
       {21, 2, 0, 746},
       1},
  };
  for (const auto& c : cases) {
    TRaster raster;
    bool failed = false;
    TStitchStatistics s = Draw(WriteDesign(c.records), DefaultPalette(), raster, failed);
    ASSERT_FALSE(failed) << c.name;
    // Asserted first so that the loop below indexes only the blocks the statistics report.
    ASSERT_EQ(s.ColourOrderLength, c.blocks.size()) << c.name;
    for (std::size_t i = 0; i < c.blocks.size(); ++i) {
      EXPECT_EQ(s.Sewing.Blocks[i].Stitches, c.blocks[i].Stitches) << c.name << " block " << i;
      EXPECT_EQ(s.Sewing.Blocks[i].Jumps, c.blocks[i].Jumps) << c.name << " block " << i;
      EXPECT_EQ(s.Sewing.Blocks[i].Trims, c.blocks[i].Trims) << c.name << " block " << i;
      EXPECT_DOUBLE_EQ(s.Sewing.Blocks[i].StitchPath, c.blocks[i].StitchPath) << c.name << " block " << i;
    }
    // The entry after the last block must be empty, so a short block merged into the one before
    // leaves nothing behind.
    EXPECT_EQ(s.Sewing.Blocks[c.blocks.size()].Stitches, 0) << c.name;
    EXPECT_EQ(s.Sewing.Total.Stitches, c.total.Stitches) << c.name;
    EXPECT_EQ(s.Sewing.Total.Jumps, c.total.Jumps) << c.name;
    EXPECT_EQ(s.Sewing.Total.Trims, c.total.Trims) << c.name;
    EXPECT_DOUBLE_EQ(s.Sewing.Total.StitchPath, c.total.StitchPath) << c.name;
    EXPECT_EQ(s.Sewing.ColourStops, c.stops) << c.name;
  }
}

// More blocks than the list holds: the total still counts every one.
TEST(DrawStitchFile, CountsBlocksBeyondTheListInTheTotal) {
  TRecords records;
  for (int block = 0; block < 300; ++block) {
    // Alternating direction keeps the design 100 units wide rather than growing past the 1 m
    // limit. Each stitch is 10 long, so 300 x 10 x 10 gives a length of 30000.
    TRecords part = Repeat(10, S(block % 2 ? 10 : -10, 0));
    records.insert(records.end(), part.begin(), part.end());
    records.push_back(C);
  }
  records.push_back(E);
  TRaster raster;
  bool failed = false;
  TStitchStatistics s = Draw(WriteDesign(records), DefaultPalette(), raster, failed);
  ASSERT_FALSE(failed);
  EXPECT_EQ(s.ColourOrderLength, 253);  // the list's last entry goes with the final change
  EXPECT_EQ(s.Sewing.Total.Stitches, 3000);
  EXPECT_DOUBLE_EQ(s.Sewing.Total.StitchPath, 30000);
  // 300 changes, but the last is followed only by the end, so 299 stops.
  EXPECT_EQ(s.Sewing.ColourStops, 299);
}

TEST(DrawStitchFile, ReportsTheExtentWithYDownwards) {
  TRaster raster;
  bool failed = false;
  TStitchStatistics s =
      Draw(WriteDesign({S(100, 0), S(0, 50), S(-130, 0), S(0, -90), E}), DefaultPalette(), raster, failed);
  // The needle visits y = 0, 50 and -40 in record terms, and the extent reports these negated: -50
  // to 40. x runs 0, 100 and -30.
  EXPECT_EQ(s.MinX, -30);
  EXPECT_EQ(s.MaxX, 100);
  EXPECT_EQ(s.MinY, -50);
  EXPECT_EQ(s.MaxY, 40);
}

TEST(DrawStitchFile, DarkensNearWhiteThreadsOnly) {
  struct Case {
    // The cases expect near-white threads scaled by 0.9 with halves rounded to even: (245, 235,
    // 231) becomes 220.5 → 220, 211.5 → 212, 207.9 → 208. The other two cases stay as they are.
    TColour thread, drawn;
  } cases[] = {
      {MakeColour(255, 255, 255), MakeColour(230, 230, 230)},  // 229.5 goes to the even 230
      {MakeColour(245, 235, 231), MakeColour(220, 212, 208)},
      {MakeColour(231, 231, 230), MakeColour(231, 231, 230)},
      {MakeColour(240, 100, 240), MakeColour(240, 100, 240)},
  };
  for (const auto& c : cases) {
    TPalette palette = DefaultPalette();
    palette[1] = c.thread;
    TRaster raster;
    bool failed = false;
    // A black fill, so a white thread still differs from the background. The single-colour
    // assertion below expects no blended edge pixels.
    Draw(WriteDesign({S(50, 0), S(0, 50), E}), palette, raster, failed, 0);
    auto drawn = DrawnColours(raster, 0);
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(drawn.begin()->first, c.drawn);
  }
}

TEST(DrawStitchFile, LeavesJumpsAndTheStitchAfterThemUndrawn) {
  // Both designs end with the same stitch; before it, one jumps twice and the
  // other draws a square's three sides.
  TRaster jumped, drawn;
  bool failed = false;
  // The jump is not drawn, and neither is the S(0, 60) after it; only S(-60, 0) shows. The second
  // design draws all three sides.
  Draw(WriteDesign({S(0, 0), J(60, 0), S(0, 60), S(-60, 0), E}), DefaultPalette(), jumped, failed);
  Draw(WriteDesign({S(0, 0), S(60, 0), S(0, 60), S(-60, 0), E}), DefaultPalette(), drawn, failed);
  ASSERT_FALSE(failed);
  // begin()->second takes the pixel count of the one thread colour drawn.
  int jumpedPixels = DrawnColours(jumped, kWhite).begin()->second;
  int drawnPixels = DrawnColours(drawn, kWhite).begin()->second;
  // The fit gives 60 units 192 pixels: only the last side remains.
  EXPECT_EQ(jumpedPixels, 192);
  EXPECT_EQ(drawnPixels, 3 * 192);
}

TEST(DrawStitchFile, StepsThroughThePaletteAndWrapsAfterEntry254) {
  // 254 colour changes lead back to entry 1.
  TRecords records = {S(10, 0)};
  // A one-unit stitch after each change keeps each change in the record stream. After 254 changes
  // the palette index is back at entry 1, which is red.
  for (int i = 0; i < 254; ++i) records.insert(records.end(), {C, S(0, 1)});
  // These 300 units of final stitches make red outweigh all the short green stitches.
  for (int i = 0; i < 10; ++i) records.push_back(S(0, 30));
  records.push_back(E);
  TPalette palette{};
  for (auto& entry : palette) entry = MakeColour(0, 200, 0);
  palette[1] = MakeColour(200, 0, 0);
  TRaster raster;
  bool failed = false;
  TStitchStatistics s = Draw(WriteDesign(records), palette, raster, failed);
  auto drawn = DrawnColours(raster, kWhite);
  // The long final stitches are red again.
  EXPECT_GT(drawn[MakeColour(200, 0, 0)], drawn[MakeColour(0, 200, 0)]);
  EXPECT_EQ(s.ColoursUsed, 255);  // stops + 1
  EXPECT_EQ(s.ThreadChanges, 3);  // red, green, red
}

TEST(DrawStitchFile, FailsForDesignsItCannotDraw) {
  struct Case {
    const char* name;
    TRecords records;
  } cases[] = {
      {"never moves", {S(0, 0), S(0, 0), E}},
      {"wider than 1 m", Join({Repeat(80, S(127, 0)), {E}})},
  };
  for (const auto& c : cases) {
    TRaster raster;
    bool failed = false;
    Draw(WriteDesign(c.records), DefaultPalette(), raster, failed);
    EXPECT_TRUE(failed) << c.name;
  }
}

TEST(DrawStitchFile, DrawsTheHoopCentredAroundTheDesign) {
  TRaster raster;
  bool failed = false;
  Draw(WriteDesign({S(100, 0), S(0, 100), E}), DefaultPalette(), raster, failed, kWhite, THoopSize{1000, 1000});
  ASSERT_FALSE(failed);
  // The bounds start inverted so that the first matching pixel sets them. Only pixels whose three
  // bytes are all zero count as the hoop.
  int left = 200, right = -1, low = 200, high = -1;
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 200; ++x)
      if (raster.Row(y)[3 * x] == 0 && raster.Row(y)[3 * x + 1] == 0 && raster.Row(y)[3 * x + 2] == 0) {
        left = std::min(left, x), right = std::max(right, x), low = std::min(low, y), high = std::max(high, y);
      }
  // The hoop fills the drawing rectangle less its 10-pixel margin, centred.
  EXPECT_EQ(left, 9);
  EXPECT_EQ(right, 191);
  EXPECT_EQ(low, 8);
  EXPECT_EQ(high, 190);
}

PreviewRequest DesignRequest(int width, int height) {
  PreviewRequest req;
  req.Width = width;
  req.Height = height;
  // Both axes at kScale with the default palette. The request names no file; the stitch data is
  // passed to RenderPreview directly.
  req.ScaleX = req.ScaleY = kScale;
  FillDefaultPalette(req.Palette);
  return req;
}

TEST(RenderPreview, DrawsDesignsUprightAndUnmirrored) {
  // An L turned over: up the left side, then right along the top.
  TStitchData design = WriteDesign({S(0, 100), S(100, 0), E});
  PreviewRequest req = DesignRequest(60, 60);
  TWorkBuffer buffer;
  ASSERT_TRUE(RenderPreview(DrawnDesign(design), req, buffer));
  const TBitmap& b = req.Bitmap;
  ASSERT_EQ(b.Width, 60);
  int top = 0, bottom = 0, left = 0, right = 0;
  for (int y = 0; y < b.Height; ++y)
    for (int x = 0; x < b.Width; ++x) {
      const std::uint8_t* p = b.Row(y) + 3 * x;
      // Skips pixels whose blue and green bytes are both dark, then skips white ones by their red
      // byte. What remains is taken as the blue thread.
      if (p[0] < 128 && p[1] < 128) continue;  // not blue
      if (p[2] > 128) continue;                // white background
      (y < b.Height / 2 ? top : bottom) += 1;
      (x < b.Width / 2 ? left : right) += 1;
    }
  // The vertical leg lies in the left half and the horizontal leg along the top. A picture drawn
  // upside down or mirrored would reverse one of these comparisons.
  EXPECT_GT(top, 2 * bottom);
  EXPECT_GT(left, 2 * right);
}

TEST(RenderPreview, RefusesRequestsAndDesignsItCannotDraw) {
  TStitchData small = WriteDesign({S(100, 0), S(0, 100), E});
  // It goes right 40, back 40, then right 80. The net span is 80 x 127 = 10160, over the 1 m
  // limit, even though the path doubles back.
  TStitchData huge = WriteDesign(Join({Repeat(40, S(127, 0)), Repeat(40, S(-127, 0)), Repeat(80, S(127, 0)), {E}}));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    TStitchData data;
    int width, height;
    double scaleX, scaleY;
    bool failedBefore, failedAfter;
  } cases[] = {
      {"ordinary", small, 200, 100, kScale, kScale, false, false},
      {"zero width", small, 0, 100, kScale, kScale, false, true},
      {"negative height", small, 200, -1, kScale, kScale, false, true},
      {"zero scale", small, 200, 100, 0, kScale, false, true},
      {"negative scale", small, 200, 100, kScale, -3, false, true},
      {"scale not a number", small, 200, 100, nan, kScale, false, true},
      {"span over 1 m", huge, 200, 100, kScale, kScale, false, true},
      {"missing file", {}, 200, 100, kScale, kScale, false, false},
      {"failed before", small, 200, 100, kScale, kScale, true, true},
  };
  for (auto& c : cases) {
    PreviewRequest req = DesignRequest(c.width, c.height);
    req.ScaleX = c.scaleX;
    req.ScaleY = c.scaleY;
    req.Failed = c.failedBefore;
    TWorkBuffer buffer;
    bool stored = RenderPreview(DrawnDesign(c.data), req, buffer);
    // A missing file neither stores a bitmap nor marks the request failed. Any request already
    // failed stays failed and stores nothing.
    EXPECT_EQ(stored, !c.failedAfter && c.name != std::string("missing file")) << c.name;
    EXPECT_EQ(req.Failed, c.failedAfter) << c.name;
    if (!stored) {
      EXPECT_EQ(req.Bitmap.Width, 0) << c.name;
    }
  }
}

TEST(SizeDesignRaster, CapsTheWorkingRasterAndKeepsTheShape) {
  struct Case {
    int spanX, spanY;
    double scale;
    int width, height;  // 0: capped, checked by the rules below
  } cases[] = {
      {1000, 500, kScale, 343, 177},  // 100 x 50 mm at 200 / 60 pixels per mm
      {10000, 10000, kScale, 3343, 3343},
      {10000, 10000, 200.0, 0, 0},  // CALIB_WIDTH 1
      {10000, 2, 1e5, 0, 0},
      {0, 10000, 1e6, 0, 0},
  };
  for (const auto& c : cases) {
    // The first call asks for y at twice the x scale, so capped cases can check that the cap keeps
    // that ratio. Uncapped cases call again with equal scales.
    TRasterSize s = SizeDesignRaster(c.spanX, c.spanY, c.scale, c.scale * 2);
    if (c.width) {
      s = SizeDesignRaster(c.spanX, c.spanY, c.scale, c.scale);
      EXPECT_EQ(s.Width, c.width);
      EXPECT_EQ(s.Height, c.height);
      EXPECT_EQ(s.ScaleX, c.scale);
      continue;
    }
    EXPECT_LE(s.Width, kMaxRasterSide) << c.spanX << "x" << c.spanY;
    EXPECT_LE(s.Height, kMaxRasterSide);
    EXPECT_LE(std::int64_t(s.Width) * s.Height, kMaxRasterPixels);
    EXPECT_DOUBLE_EQ(s.ScaleY / s.ScaleX, 2.0);
    // Capping shrinks the scale below what was asked for, rather than cropping the design.
    EXPECT_LT(s.ScaleX, c.scale);
  }
}

TEST(PreviewFile, RendersEveryTajimaSample) {
  auto files = test::SampleFiles("dst");
  if (files.empty()) GTEST_SKIP() << "no samples";
  for (const auto& file : files) {
    PreviewRequest req = test::Preview(file);
    std::string name = file.filename().string();
    ASSERT_FALSE(req.Failed) << name;
    // test::Preview's picture is expected at 202 x 102 for every sample; the regression test
    // allows a width of up to the request plus 2.
    EXPECT_EQ(req.Bitmap.Width, 202) << name;
    EXPECT_EQ(req.Bitmap.Height, 102) << name;
    // Every sample's extent is expected to contain the origin.
    EXPECT_LE(req.MinX, 0) << name;
    EXPECT_GE(req.MaxX, 0) << name;
    EXPECT_LE(req.MinY, 0) << name;
    EXPECT_GE(req.MaxY, 0) << name;
    EXPECT_GT(req.StitchCount, 0) << name;
    EXPECT_GE(req.ColourCount, 1) << name;
  }
  struct Known {
    const char* name;
    std::int32_t minX, maxX, minY, maxY, stitches;
    std::int16_t colours;
  } known[] = {
      {"rustcat__rectangle.dst", -20, 20, -20, 20, 35, 1},
      {"libemb__geometric_objects.dst", -412, 411, -424, 424, 8334, 4},
  };
  for (const auto& k : known) {
    PreviewRequest req = test::Preview(test::SamplesDir() / "dst" / k.name);
    EXPECT_EQ(req.MinX, k.minX) << k.name;
    EXPECT_EQ(req.MaxX, k.maxX) << k.name;
    EXPECT_EQ(req.MinY, k.minY) << k.name;
    EXPECT_EQ(req.MaxY, k.maxY) << k.name;
    EXPECT_EQ(req.StitchCount, k.stitches) << k.name;
    EXPECT_EQ(req.ColourCount, k.colours) << k.name;
  }
}

TEST(PreviewFile, PreviewsOnManyThreadsAtOnceAsOneAtATime) {
  auto files = test::SampleFiles("dst");
  if (files.empty()) GTEST_SKIP() << "no samples";
  std::vector<PreviewRequest> serial;
  for (const auto& f : files) serial.push_back(test::Preview(f));
  std::vector<std::vector<PreviewRequest>> parallel(4);
  std::vector<std::thread> threads;
  // Each thread appends only to its own results vector, so the threads share nothing they write.
  // Each thread previews every file three times.
  for (auto& results : parallel)
    threads.emplace_back([&files, &results] {
      for (int round = 0; round < 3; ++round)
        for (const auto& f : files) results.push_back(test::Preview(f));
    });
  for (auto& t : threads) t.join();
  for (const auto& results : parallel)
    for (std::size_t i = 0; i < results.size(); ++i) {
      const PreviewRequest& a = results[i];
      // i % files.size() maps each of the three rounds back to the serial result for the same
      // file.
      const PreviewRequest& b = serial[i % files.size()];
      EXPECT_EQ(a.Failed, b.Failed);
      EXPECT_EQ(a.StitchCount, b.StitchCount);
      EXPECT_EQ(a.Bitmap.Pixels, b.Bitmap.Pixels) << files[i % files.size()];
    }
}

}  // namespace
}  // namespace thumbrix
