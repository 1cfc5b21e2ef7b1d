// Pictures, outline files and cross-stitch files through the whole preview
// call: statistics, sizing, placement and colours of the stored bitmap.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "core/preview_request.h"
#include "imaging/imaging.h"
#include "preview/preview.h"
#include "tests/support/test_support.h"

namespace thumbrix {
namespace {
namespace fs = std::filesystem;

// Small pictures made with ImageMagick, beside this file.
const fs::path kFixtures = fs::path(THUMBRIX_FIXTURES_DIR) / "pictures";

struct TRgb {
  int Red, Green, Blue;
};

TRgb PixelAt(const TBitmap& b, int x, int y) {
  const std::uint8_t* p = b.Row(y) + 3 * std::size_t(x);
  return {p[2], p[1], p[0]};
}

bool Near(TRgb a, TRgb b, int tolerance) {
  return std::abs(a.Red - b.Red) <= tolerance && std::abs(a.Green - b.Green) <= tolerance &&
         std::abs(a.Blue - b.Blue) <= tolerance;
}

std::string Show(TRgb c) {
  return "(" + std::to_string(c.Red) + "," + std::to_string(c.Green) + "," + std::to_string(c.Blue) + ")";
}

constexpr TRgb kWhiteRgb{255, 255, 255};

// Smallest box holding every pixel that is not white: left, top, right, bottom.
std::array<int, 4> InkBox(const TBitmap& b) {
  std::array<int, 4> box{b.Width, b.Height, -1, -1};
  for (int y = 0; y < b.Height; ++y)
    for (int x = 0; x < b.Width; ++x)
      if (!Near(PixelAt(b, x, y), kWhiteRgb, 8)) {
        box[0] = std::min(box[0], x);
        box[1] = std::min(box[1], y);
        box[2] = std::max(box[2], x);
        box[3] = std::max(box[3], y);
      }
  return box;
}

// --- Raster pictures ---------------------------------------------------------

// A 100 x 50 picture, red left half and blue right half, in every format:
// shown 1:1 and centred in 200 x 100 (offset 50, 25).
TEST(RasterPictures, EveryFormatShownOneToOneAndCentred) {
  struct Case {
    const char* file;
    int bits;
    int tolerance;  // JPEG is lossy
  } cases[] = {{"halves.png", 24, 2}, {"halves.bmp", 24, 2},       {"halves.jpg", 24, 40},
               {"halves.tif", 24, 2}, {"halves.tga", 24, 2},       {"halves.pcx", 24, 2},
               {"halves.psd", 24, 2}, {"halves-cmyk.jpg", 32, 40}, {"halves-ycck.jpg", 32, 40}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path file = kFixtures / c.file;
    PreviewRequest req = test::PreviewUnframed(file, 200, 100);
    ASSERT_FALSE(req.Failed);
    EXPECT_EQ(req.MinX, 1);
    EXPECT_EQ(req.MaxX, 100);
    EXPECT_EQ(req.MinY, 0);
    EXPECT_EQ(req.MaxY, 50);
    EXPECT_EQ(req.ThreadChanges, c.bits);
    EXPECT_EQ(req.StitchCount, std::int32_t(fs::file_size(file)));
    EXPECT_EQ(req.ColourCount, 0);
    ASSERT_EQ(req.Bitmap.Width, 200);
    ASSERT_EQ(req.Bitmap.Height, 100);
    EXPECT_PRED3(Near, PixelAt(req.Bitmap, 70, 50), (TRgb{255, 0, 0}), c.tolerance)
        << Show(PixelAt(req.Bitmap, 70, 50));
    EXPECT_PRED3(Near, PixelAt(req.Bitmap, 130, 50), (TRgb{0, 0, 255}), c.tolerance);
    EXPECT_PRED3(Near, PixelAt(req.Bitmap, 10, 50), kWhiteRgb, 0);
    EXPECT_PRED3(Near, PixelAt(req.Bitmap, 100, 10), kWhiteRgb, 0);
    EXPECT_EQ(InkBox(req.Bitmap), (std::array<int, 4>{50, 25, 149, 74}));
  }
}

// 4000 x 3000 at 200 x 100: loaded at 267 x 200, reduced with f = 99 / 200
// to 132 x 99 and centred. The reduction's integer stepping lets the last
// source column and row start one more target column and row.
TEST(RasterPictures, LargePhotographReducedAndCentred) {
  PreviewRequest req = test::PreviewUnframed(kFixtures / "photo-4000x3000.png", 200, 100);
  ASSERT_FALSE(req.Failed);
  EXPECT_EQ(req.MaxX, 4000);
  EXPECT_EQ(req.MaxY, 3000);
  auto box = InkBox(req.Bitmap);
  EXPECT_EQ(box[0], 34);
  EXPECT_EQ(box[1], 0);
  EXPECT_GE(box[2] - box[0] + 1, 132);
  EXPECT_LE(box[2] - box[0] + 1, 133);
  EXPECT_GE(box[3] - box[1] + 1, 99);
  EXPECT_PRED3(Near, PixelAt(req.Bitmap, 100, 50), (TRgb{0, 160, 0}), 2);
}

// The real pictures: pixel size, bits per pixel, size on disk, and a preview
// that is not blank.
// clang-format off
TEST(RasterPictures, Samples) {
  struct Case {
    const char* file;
    int width, height, bits;
  } cases[] = {
      {"bmp/pillow__rgb24.bmp", 127, 64, 24},          {"bmp/pillow__rgb32.bmp", 127, 64, 32},
      {"bmp/pillow__pal8rle.bmp", 127, 64, 8},
      {"jpg/pillow__flower.jpg", 480, 360, 24},        {"jpg/pillow__hopper_gray.jpg", 128, 128, 8},
      {"png/pillow__hopper.png", 128, 128, 24},        {"png/pillow__pil123p.png", 162, 150, 8},
      {"tif/pillow__hopper_lzw.tif", 128, 128, 24},    {"tif/pillow__hopper_g4.tif", 128, 128, 1},
      {"tif/pillow__16bit.deflate.tif", 64, 64, 16},   {"tif/sk1__type_truecolormatte.tif", 100, 100, 32},
      {"tiff/pillow__multipage.tiff", 10, 10, 1},      {"tga/pillow__rgb32rle.tga", 199, 199, 32},
      {"tga/pillow__200x32_l_bl_rle.tga", 200, 32, 8}, {"tga/pillow__p_16.tga", 128, 128, 8},
      {"pcx/pillow__odd_stride.pcx", 371, 150, 8},     {"pcx/pillow__pil184.pcx", 447, 144, 1},
      {"pcx/embmod__sample.pcx", 23, 42, 24},          {"psd/pillow__hopper.psd", 128, 128, 24},
      {"psd/pillow__rgba.psd", 100, 100, 32},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path file = test::SamplesDir() / c.file;
    if (!fs::exists(file)) GTEST_SKIP() << "samples not found";
    PreviewRequest req = test::Preview(file);
    ASSERT_FALSE(req.Failed);
    EXPECT_EQ(req.MinX, 1);
    EXPECT_EQ(req.MaxX, c.width);
    EXPECT_EQ(req.MaxY, c.height);
    EXPECT_EQ(req.ThreadChanges, c.bits);
    EXPECT_EQ(req.StitchCount, std::int32_t(fs::file_size(file)));
    EXPECT_EQ(req.Bitmap.Width, 202);
    EXPECT_GE(InkBox(req.Bitmap)[2], 0) << "blank preview";
  }
}
// clang-format on

// Damaged and oversized pictures fail cleanly; the headers of oversized ones
// still give their statistics.
TEST(RasterPictures, DamagedAndOversizedFailCleanly) {
  test::TTempDir dir;
  // PNG signature and an IHDR claiming 100,000 x 100,000 RGB pixels.
  std::vector<std::uint8_t> huge = {0x89, 'P',  'N',  'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R', 0,
                                    1,    0x86, 0xA0, 0,   1,    0x86, 0xA0, 8,    2, 0, 0, 0,  0,   0,   0,   0};
  // BMP header claiming 100,000 x 100,000 at 24 bits.
  std::vector<std::uint8_t> bmp(54, 0);
  bmp[0] = 'B';
  bmp[1] = 'M';
  bmp[14] = 40;
  const std::uint32_t side = 100000;
  std::memcpy(&bmp[18], &side, 4);
  std::memcpy(&bmp[22], &side, 4);
  bmp[26] = 1;
  bmp[28] = 24;
  // TIFF with a single IFD claiming 100,000 x 100,000.
  std::vector<std::uint8_t> tif = {'I', 'I', 42, 0, 8, 0, 0, 0, 8, 0};
  auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t value) {
    const std::uint32_t count = 1;
    for (std::uint32_t v : {std::uint32_t(tag) | std::uint32_t(type) << 16, count, value})
      for (int i = 0; i < 4; ++i) tif.push_back(std::uint8_t(v >> (8 * i)));
  };
  entry(256, 4, side);  // width
  entry(257, 4, side);  // height
  entry(258, 3, 8);     // bits per sample
  entry(262, 3, 1);     // grey
  entry(273, 4, 8);     // strip offset
  entry(277, 3, 1);     // samples per pixel
  entry(278, 4, side);  // rows per strip
  entry(279, 4, 16);    // strip byte count
  tif.insert(tif.end(), 4, 0);
  struct Case {
    std::string name;
    std::vector<std::uint8_t> bytes;
    int width;  // expected statistics from the header
  } cases[] = {{"huge.png", huge, 100000},
               {"huge.bmp", bmp, 100000},
               {"huge.tif", tif, 100000},
               {"empty.jpg", {}, 0},
               {"noise.psd", {'8', 'B', 'P', 'S', 1, 2, 3}, 0}};
  for (const char* name : {"halves.png", "halves.jpg", "halves.tif", "halves.pcx", "halves.psd", "halves.bmp"}) {
    auto bytes = test::ReadFileBytes(kFixtures / name);
    bytes.resize(bytes.size() / 3);
    (void)dir.Write(std::string("cut-") + name, bytes);
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PreviewRequest req = test::PreviewUnframed(dir.Write(c.name, c.bytes), 200, 100);
    EXPECT_TRUE(req.Failed);
    EXPECT_EQ(req.MaxX, c.width);
    EXPECT_EQ(req.Bitmap.Width, 0);
  }
  // Cut-short files: either a picture or a clean failure, never a crash.
  for (const char* name : {"halves.png", "halves.jpg", "halves.tif", "halves.pcx", "halves.psd", "halves.bmp"}) {
    PreviewRequest req = test::PreviewUnframed(dir.Path() / (std::string("cut-") + name), 200, 100);
    EXPECT_EQ(req.Bitmap.Width, req.Failed ? 0 : 200) << name;
  }
}

// --- Vector pictures ---------------------------------------------------------

TEST(VectorPictures, SamplesPreviewWithoutStatistics) {
  for (const char* folder : {"wmf", "emf", "cmx"}) {
#ifdef _WIN32
    if (std::string(folder) == "cmx") continue;  // no CMX player on Windows
#endif
    for (const fs::path& file : test::SampleFiles(folder)) {
      SCOPED_TRACE(file.filename().string());
      PreviewRequest req = test::Preview(file, 200, 150);
      ASSERT_FALSE(req.Failed);
      EXPECT_EQ(req.StitchCount, -1);
      EXPECT_EQ(req.MinX, 1);
      EXPECT_EQ(req.MaxX, 0);
      EXPECT_EQ(req.ThreadChanges, 0);
      EXPECT_GE(InkBox(req.Bitmap)[2], 0) << "blank preview";
    }
  }
}

// The same drawing (a circle in a square picture) as WMF and EMF fills the
// picture's height, round as drawn.
TEST(VectorPictures, DrawingFillsThePictureWithItsAspect) {
  for (const char* name : {"wmf/pillow__drawing.wmf", "emf/pillow__drawing.emf"}) {
    SCOPED_TRACE(name);
    const fs::path file = test::SamplesDir() / name;
    if (!fs::exists(file)) GTEST_SKIP() << "samples not found";
    PreviewRequest req = test::PreviewUnframed(file, 300, 100);
    ASSERT_FALSE(req.Failed);
    auto box = InkBox(req.Bitmap);
    const int w = box[2] - box[0] + 1, h = box[3] - box[1] + 1;
    EXPECT_GE(h, 80);
    EXPECT_NEAR(double(w) / h, 1.0, 0.1);
  }
}

// The player kept from measuring draws the drawing again alike, and a copy
// of the drawing shares it.
TEST(VectorPictures, LoadedDrawingDrawsAlikeEachTime) {
  for (const char* name : {"wmf/libwmf__text.wmf", "emf/libemf2svg__test-000.emf", "cmx/uniconv__probe.cmx"}) {
    SCOPED_TRACE(name);
    const fs::path file = test::SamplesDir() / name;
    if (!fs::exists(file)) GTEST_SKIP() << "samples not found";
#ifdef _WIN32
    if (file.extension() == ".cmx") continue;  // no CMX player on Windows
#endif
    TVectorDrawing drawing;
    ASSERT_TRUE(LoadVectorDrawing(test::ReadFileBytes(file), file, drawing));
    const TVectorDrawing copy = drawing;
    const TVectorDrawing* const draws[] = {&drawing, &drawing, &copy};
    std::vector<std::uint8_t> first;
    for (const TVectorDrawing* d : draws) {
      TRaster raster(120, 90);
      std::fill(raster.Pixels.begin(), raster.Pixels.end(), 0xFF);
      ASSERT_TRUE(DrawVectorDrawing(*d, raster));
      if (first.empty()) {
        first = raster.Pixels;
        EXPECT_NE(std::count(first.begin(), first.end(), 0xFF), std::ptrdiff_t(first.size())) << "blank drawing";
      } else {
        EXPECT_EQ(raster.Pixels, first);
      }
    }
  }
}

// An EMF whose text is drawn by glyph index, between EMFs drawn with text:
// its converter once tore the font library down under the SVG renderer's
// text, which aborted the process. Every preview succeeds.
TEST(VectorPictures, TextByGlyphIndexAmongOtherText) {
  const fs::path text = test::SamplesDir() / "emf/libemf2svg__EA-test-file-001.emf";
  if (!fs::exists(text)) GTEST_SKIP() << "samples not found";
  std::vector<std::uint8_t> glyphs = test::ReadFileBytes(text);
  // ETO_GLYPH_INDEX in the options of every EMR_EXTTEXTOUTW record.
  for (std::size_t at = 0; at + 56 <= glyphs.size();) {
    std::uint32_t type, size;
    std::memcpy(&type, &glyphs[at], 4);
    std::memcpy(&size, &glyphs[at + 4], 4);
    if (size < 8 || size % 4 != 0) break;
    if (type == 84) glyphs[at + 52] |= 0x10;
    at += size;
  }
  test::TTempDir dir;
  const fs::path byIndex = dir.Write("glyphs.emf", glyphs);
  for (const fs::path& file : {text, byIndex, byIndex, text}) {
    PreviewRequest req = test::PreviewUnframed(file, 200, 100);
    EXPECT_FALSE(req.Failed) << file;
  }
}

TEST(VectorPictures, DamagedDrawingsFail) {
  test::TTempDir dir;
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {"empty.wmf", {}},
      {"header-only.wmf", {0xD7, 0xCD, 0xC6, 0x9A, 0, 0, 0, 0, 0, 0, 0x10, 0, 0x10, 0, 0x60, 0, 0, 0, 0, 0, 0, 0}},
      {"noise.emf", {1, 0, 0, 0, 0x6C, 0, 0, 0, 9, 9, 9}},
      {"noise.cmx", {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'C', 'M', 'X', '1'}},
  };
  for (const auto& c : cases) {
    PreviewRequest req = test::PreviewUnframed(dir.Write(c.name, c.bytes), 200, 100);
    EXPECT_TRUE(req.Failed) << c.name;
    EXPECT_EQ(req.Bitmap.Width, 0) << c.name;
  }
}

// --- Outline files -------------------------------------------------------------

// An outline file: red first column, blue elsewhere (palette entries 1 and 2).
std::vector<std::uint8_t> OutlineFile(const std::string& header, int side) {
  std::vector<std::uint8_t> f(531 + std::size_t(side) * side, 2);
  f[0] = std::uint8_t(header.size());
  std::memcpy(&f[1], header.data(), header.size());
  std::fill(f.begin() + 33, f.begin() + 531, 0);
  f[33 + 1] = 255;       // red of entry 1
  f[33 + 98 + 2] = 255;  // blue of entry 2
  std::fill_n(f.begin() + 531, side, 1);
  return f;
}

TEST(OutlineFiles, DrawnColumnByColumnAtTheirSize) {
  test::TTempDir dir;
  struct Case {
    std::string header;
    int side;
    bool failed;
  } cases[] = {
      {"Vorlen Outline Format v2.0 ", 192, false},
      {"Vorlen Compact Format v2.0 ", 32, false},
      {"Vorlen Outline Format v1.9 ", 192, true},
      {"Vorlen Outline Format v2.0", 192, true},  // no space after the version
      {"Some Other Format v2.0 ", 192, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    PreviewRequest req = test::PreviewUnframed(dir.Write("o.vof", OutlineFile(c.header, c.side)), 200, 200);
    ASSERT_EQ(req.Failed, c.failed);
    if (c.failed) continue;
    EXPECT_EQ(req.StitchCount, -1);
    const int off = (200 - c.side) / 2;
    EXPECT_EQ(InkBox(req.Bitmap), (std::array<int, 4>{off, off, off + c.side - 1, off + c.side - 1}));
    EXPECT_PRED3(Near, PixelAt(req.Bitmap, off, off + c.side / 2), (TRgb{255, 0, 0}), 0);
    EXPECT_PRED3(Near, PixelAt(req.Bitmap, off + c.side / 2, off + c.side / 2), (TRgb{0, 0, 255}), 0);
  }
}

// --- Cross-stitch files --------------------------------------------------------

// A 10 x 10 grid with one cell (column 3, row 4) stitched in every layer:
// layer 1 red, 2 green, 3 blue, 4 black.
std::vector<std::uint8_t> CrossStitchFile(bool damaged) {
  std::vector<std::uint8_t> f(113, 0);
  auto put16 = [&](std::size_t at, int v) {
    f[at] = std::uint8_t(v);
    f[at + 1] = std::uint8_t(v >> 8);
  };
  f[0] = damaged ? 112 : 113;
  const std::string id = "Vorlen CrossStitch v.1.0";
  f[4] = std::uint8_t(id.size());
  std::memcpy(&f[5], id.data(), id.size());
  put16(37, 10);
  put16(39, 10);
  for (std::size_t at : {45, 47, 49, 51, 93, 95}) put16(at, 1);
  const std::uint8_t colours[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {0, 0, 0}};
  for (int k = 0; k < 4; ++k) {
    f[57 + std::size_t(k)] = 1;
    put16(61 + 8 * std::size_t(k), 3);
    put16(63 + 8 * std::size_t(k), 4);
    put16(65 + 8 * std::size_t(k), 3);
    put16(67 + 8 * std::size_t(k), 4);
  }
  for (const auto& c : colours) f.insert(f.end(), {c[0], c[1], c[2], 1});
  return f;
}

TEST(CrossStitchFiles, OneCellShowsItsFourLayers) {
  test::TTempDir dir;
  PreviewRequest req = test::PreviewUnframed(dir.Write("x.vxf", CrossStitchFile(false)), 200, 100);
  ASSERT_FALSE(req.Failed);
  EXPECT_EQ(req.StitchCount, -1);
  // A 2 x 2 picture centred at (99, 49).
  EXPECT_EQ(InkBox(req.Bitmap), (std::array<int, 4>{99, 49, 100, 50}));
  EXPECT_PRED3(Near, PixelAt(req.Bitmap, 99, 49), (TRgb{0, 0, 0}), 0);     // layer 4, top left
  EXPECT_PRED3(Near, PixelAt(req.Bitmap, 100, 49), (TRgb{0, 0, 255}), 0);  // layer 3, top right
  EXPECT_PRED3(Near, PixelAt(req.Bitmap, 99, 50), (TRgb{255, 0, 0}), 0);   // layer 1, bottom left
  EXPECT_PRED3(Near, PixelAt(req.Bitmap, 100, 50), (TRgb{0, 255, 0}), 0);  // layer 2, bottom right
}

TEST(CrossStitchFiles, DamagedFileShowsOneBackgroundPixel) {
  test::TTempDir dir;
  PreviewRequest req = test::PreviewUnframed(dir.Write("x.vxf", CrossStitchFile(true)), 200, 100);
  ASSERT_FALSE(req.Failed);
  EXPECT_EQ(req.StitchCount, -1);
  EXPECT_EQ(InkBox(req.Bitmap)[2], -1);
}

}  // namespace
}  // namespace thumbrix
