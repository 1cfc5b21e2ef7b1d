/*
 * Tests the outline-picture and cross-stitch renderers against byte images built in memory.
 * OutlineFile and CrossStitchFile lay out the headers the readers expect. Outline files go through
 * ReadOutlineSize, whose size then sets the raster for DrawOutlineFile. Cross-stitch files go
 * through ReadCrossStitchFile, then CrossStitchBounds, then DrawCrossStitch, each step feeding the
 * next. PixelAt reads the bottom-up rasters back by row from the top, and the header checks run a
 * second time under a comma decimal locale.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>
#include <vector>

#include "render/cross_stitch.h"
#include "render/outline_file.h"
#include "tests/support/test_support.h"

namespace thumbrix {
namespace {

using test::Bytes;

// An outline file: header text, palette entry i = (i, 2i, 3i) and one index per pixel.
Bytes OutlineFile(const std::string& header, const Bytes& pixels) {
  // The 531 leading bytes are zero apart from the length byte, the header text from byte 1 and
  // three 49-byte palette planes; the pixel indices follow straight after them.
  Bytes b(531, 0);
  b[0] = std::uint8_t(header.size());
  std::copy(header.begin(), header.end(), b.begin() + 1);
  for (int i = 0; i < 49; ++i) {
    // Red, green and blue planes start at 33, 82 and 131, so palette entry 5 comes back from
    // PixelAt as {15, 10, 5}.
    b[std::size_t(33 + i)] = std::uint8_t(i);
    b[std::size_t(82 + i)] = std::uint8_t(2 * i);
    b[std::size_t(131 + i)] = std::uint8_t(3 * i);
  }
  b.insert(b.end(), pixels.begin(), pixels.end());
  return b;
}

// Pixel (x, y from the top) of a bottom-up raster as {blue, green, red}.
Bytes PixelAt(const TRaster& r, int x, int yFromTop) {
  // Row 0 is the bottom row, so on a 32-row raster the second row from the top is Row(30); each
  // pixel takes three bytes.
  const std::uint8_t* p = r.Row(r.Height - 1 - yFromTop) + 3 * x;
  return {p[0], p[1], p[2]};
}

void CheckHeaderDecidesSizeAndAcceptance() {
  struct Case {
    std::string header;
    int size;
    bool accepted;
  } cases[] = {
      {"Vorlen Outline Format v2.0 ", 192, true},       {"Vorlen Compact Format v2.0 ", 32, true},
      {"Vorlen Outline Format v3.15 extra", 192, true}, {"Vorlen Outline Format v1.9 ", 192, false},
      {"Vorlen Outline Format v2.0", 192, false},   // no space after the version
      {"Vorlen Outline Format vX.0 ", 192, false},  // not a number
      {"Some other picture v2.0 ", 192, false},         {"", 192, false},
  };
  for (const auto& c : cases) {
    // No pixel bytes follow the header, so acceptance rests on the header alone and the accepted
    // cases must not fail for lack of pixels.
    const Bytes path(OutlineFile(c.header, {}));
    TOutlineSize size = ReadOutlineSize(path);
    // Only the width is checked: compact headers give 32, and every other header, even a refused
    // or empty one, gives 192.
    EXPECT_EQ(size.Width, c.size) << c.header;
    TRaster raster(size.Width, size.Height);
    TWorkBuffer buffer;
    bool failed = false;
    PreviewRequest stats;
    DrawOutlineFile(path, buffer, raster, failed, stats);
    EXPECT_EQ(failed, !c.accepted) << c.header;
    // Neither format carries stitches, so the count stays -1 whether or not drawing failed.
    EXPECT_EQ(stats.StitchCount, -1);
  }
}

TEST(OutlineFile, HeaderDecidesSizeAndAcceptance) { CheckHeaderDecidesSizeAndAcceptance(); }

// A host process may run in a locale whose decimal mark is a comma: version
// numbers read the same. The locale is generated for the test (localedef).
TEST(OutlineFile, VersionReadsTheSameInACommaDecimalLocale) {
  test::TTempDir dir;
  // The locale is built inside the temporary directory and LOCPATH points setlocale there; all
  // output is discarded, so a missing localedef shows only as a skip.
  const std::string command = "localedef -i de_DE -f UTF-8 '" + dir.Path().string() + "/de_DE.UTF-8' >/dev/null 2>&1";
  const char* oldPath = std::getenv("LOCPATH");
  const std::string previous = oldPath ? oldPath : "";
  ::setenv("LOCPATH", dir.Path().c_str(), 1);
  const bool made = std::system(command.c_str()) == 0 && std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
  if (made) {
    // Under a comma decimal mark strtod stops at the '.', so 2.0 from "2.5" proves the locale took
    // effect before the header cases rerun.
    EXPECT_EQ(std::strtod("2.5", nullptr), 2.0);  // the comma locale is in force
    CheckHeaderDecidesSizeAndAcceptance();
    // Back to the C locale so later tests do not run with a comma decimal mark.
    std::setlocale(LC_ALL, "C");
  }
  if (oldPath)
    ::setenv("LOCPATH", previous.c_str(), 1);
  else
    ::unsetenv("LOCPATH");
  // The skip comes after LOCPATH is restored because GTEST_SKIP returns from the test at once.
  if (!made) GTEST_SKIP() << "cannot generate the de_DE.UTF-8 locale (localedef, package locales)";
}

TEST(OutlineFile, PixelsRunColumnByColumnFromTheTop) {
  Bytes pixels(32 * 32, 0);
  pixels[1] = 5;   // column 0, second row from the top
  pixels[32] = 7;  // column 1, top row
  // Index 32 * 31 + 31 is column 31, row 31, the bottom-right pixel, holding palette entry 48 =
  // (48, 96, 144).
  pixels[32 * 31 + 31] = 48;
  const Bytes path(OutlineFile("Vorlen Compact Format v2.0 ", pixels));
  TRaster raster(32, 32);
  TWorkBuffer buffer;
  bool failed = false;
  PreviewRequest stats;
  DrawOutlineFile(path, buffer, raster, failed, stats);
  ASSERT_FALSE(failed);
  EXPECT_EQ(PixelAt(raster, 0, 1), (Bytes{15, 10, 5}));
  EXPECT_EQ(PixelAt(raster, 1, 0), (Bytes{21, 14, 7}));
  EXPECT_EQ(PixelAt(raster, 31, 31), (Bytes{144, 96, 48}));
}

// A cross-stitch file with `layers` (present flag, rectangle, cells).
struct TLayerSpec {
  // Inclusive cell rectangle in grid coordinates, written as little-endian 16-bit values; corners
  // out of order or outside the grid are passed on as they are.
  std::int16_t x0, y0, x1, y1;
  Bytes cells;  // 4 bytes per cell, rows of the (clamped) rectangle
};

Bytes CrossStitchFile(std::int16_t cols, std::int16_t rows, const std::vector<std::pair<int, TLayerSpec>>& layers) {
  Bytes b(113, 0);
  auto put16 = [&](std::size_t at, int v) {
    b[at] = std::uint8_t(v);
    b[at + 1] = std::uint8_t(v >> 8);
  };
  // Byte 0 holds the header size, which must be 113 (112 is refused below); the identification
  // text is length-prefixed at byte 4.
  b[0] = 113;
  std::string id = "Vorlen CrossStitch v.1.0";
  b[4] = std::uint8_t(id.size());
  std::copy(id.begin(), id.end(), b.begin() + 5);
  put16(37, cols);
  put16(39, rows);
  for (std::size_t at : {45u, 47u, 49u, 51u, 93u, 95u}) put16(at, 1);
  for (const auto& [k, layer] : layers) {
    // Layer k (1 to 4) sets its present flag at 56 + k and its four corners in the 8-byte slot at
    // 61 + 8 (k - 1), so layer 4 ends at byte 92.
    b[std::size_t(56 + k)] = 1;
    put16(std::size_t(61 + 8 * (k - 1)), layer.x0);
    put16(std::size_t(63 + 8 * (k - 1)), layer.y0);
    put16(std::size_t(65 + 8 * (k - 1)), layer.x1);
    put16(std::size_t(67 + 8 * (k - 1)), layer.y1);
  }
  // Cell blocks follow the header in the order the layers are listed, each holding 4-byte cells
  // row by row.
  for (const auto& [k, layer] : layers) b.insert(b.end(), layer.cells.begin(), layer.cells.end());
  return b;
}

// The fourth byte is the stitch flag: in these tests 1 counts toward the bounds, while 0 and 2 do
// not.
Bytes Cell(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t flag = 1) { return {r, g, b, flag}; }

TEST(CrossStitch, OneCellWithFourLayersShowsEachQuarter) {
  const Bytes path(CrossStitchFile(3, 3,
                                   {{1, {1, 1, 1, 1, Cell(10, 0, 0)}},
                                    {2, {1, 1, 1, 1, Cell(20, 0, 0)}},
                                    {3, {1, 1, 1, 1, Cell(30, 0, 0)}},
                                    {4, {1, 1, 1, 1, Cell(40, 0, 0)}}}));
  TCrossStitchLayers layers;
  int cols = 0, rows = 0;
  ASSERT_TRUE(ReadCrossStitchFile(path, layers, cols, rows));
  TCrossStitchBounds bounds;
  ASSERT_TRUE(CrossStitchBounds(layers, cols, rows, 15, bounds));
  EXPECT_EQ(bounds.MinRow, 1);
  EXPECT_EQ(bounds.MaxColumn, 1);
  // The bounds hold the single cell (1, 1), drawn as a 2 x 2 block with one pixel per layer; index
  // 2 of PixelAt's result is red.
  TRaster raster(2, 2);
  bool failed = false;
  PreviewRequest stats;
  DrawCrossStitch(layers, bounds, raster, failed, stats);
  EXPECT_EQ(PixelAt(raster, 0, 0)[2], 40);  // top left: layer 4
  EXPECT_EQ(PixelAt(raster, 1, 0)[2], 30);  // top right: layer 3
  EXPECT_EQ(PixelAt(raster, 0, 1)[2], 10);  // bottom left: layer 1
  EXPECT_EQ(PixelAt(raster, 1, 1)[2], 20);  // bottom right: layer 2
  EXPECT_EQ(stats.StitchCount, -1);
}

TEST(CrossStitch, RectanglesAreSwappedAndClamped) {
  Bytes twoCells = Cell(1, 2, 3);
  Bytes more = Cell(4, 5, 6, 2);  // flag 2: not stitched
  twoCells.insert(twoCells.end(), more.begin(), more.end());
  // x1 < x0 on a 2 x 1 grid, and y reaching beyond the grid: read as (0,0)-(1,0).
  const Bytes path(CrossStitchFile(2, 1, {{2, {1, 5, 0, 0, twoCells}}}));
  TCrossStitchLayers layers;
  int cols = 0, rows = 0;
  ASSERT_TRUE(ReadCrossStitchFile(path, layers, cols, rows));
  // Layers are indexed from 0, so layers[1] is layer 2; after the swap the first stored cell sits
  // in column 0 and the second in column 1.
  EXPECT_EQ(layers[1].At(0, 0).Blue, 3);
  EXPECT_EQ(layers[1].At(0, 1).Stitched, 2);
  TCrossStitchBounds bounds;
  ASSERT_TRUE(CrossStitchBounds(layers, cols, rows, 15, bounds));
  EXPECT_EQ(bounds.MaxColumn, 0);  // the flag-2 cell does not count
}

TEST(CrossStitch, BoundsCoverOnlyTheStitchedCorner) {
  Bytes cells;
  for (int i = 0; i < 4; ++i) {
    // Only the fourth cell, last in the rectangle's row-by-row order, is stitched, which places it
    // at row 199, column 299.
    auto c = Cell(9, 9, 9, i == 3 ? 1 : 0);
    cells.insert(cells.end(), c.begin(), c.end());
  }
  const Bytes path(CrossStitchFile(300, 200, {{1, {298, 198, 299, 199, cells}}}));
  TCrossStitchLayers layers;
  int cols = 0, rows = 0;
  ASSERT_TRUE(ReadCrossStitchFile(path, layers, cols, rows));
  TCrossStitchBounds b;
  ASSERT_TRUE(CrossStitchBounds(layers, cols, rows, 15, b));
  EXPECT_EQ(b.MinRow, 199);
  EXPECT_EQ(b.MaxRow, 199);
  EXPECT_EQ(b.MinColumn, 299);
  EXPECT_EQ(b.MaxColumn, 299);
}

TEST(CrossStitch, DamagedFilesAreRefused) {
  Bytes good = CrossStitchFile(2, 2, {{1, {0, 0, 1, 1, Bytes(16, 1)}}});
  // Each copy breaks one thing: the last cell byte, the header size, a letter inside the
  // identification text, a column count above 400, or a zero row count.
  Bytes cut(good.begin(), good.end() - 1);
  Bytes badHeader = good;
  badHeader[0] = 112;
  Bytes badId = good;
  badId[10] = 'x';
  Bytes huge = CrossStitchFile(401, 2, {});
  Bytes noRows = CrossStitchFile(2, 0, {});
  for (const auto& [name, bytes] : std::vector<std::pair<const char*, Bytes>>{{"cut short", cut},
                                                                              {"header size", badHeader},
                                                                              {"identification", badId},
                                                                              {"grid over 400", huge},
                                                                              {"zero rows", noRows},
                                                                              {"empty", {}}}) {
    TCrossStitchLayers layers;
    int cols = 0, rows = 0;
    EXPECT_FALSE(ReadCrossStitchFile(bytes, layers, cols, rows)) << name;
  }
}

}  // namespace
}  // namespace thumbrix
