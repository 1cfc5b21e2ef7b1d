// JPEG pictures: the samples through the whole preview, the decoder's scale
// for the size asked, its pictures against stb_image's, cut-short, damaged
// and hostile files. Outside Windows libjpeg-turbo decodes them (through the
// JPEG module), on Windows stb_image; what only libjpeg-turbo does is tested
// outside Windows only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "core/preview_request.h"
#include "imaging/imaging.h"
#include "preview/preview.h"
#include "tests/support/test_support.h"

namespace thumbrix {
namespace {
namespace fs = std::filesystem;
using test::Bytes;

// Small pictures beside this file: halves.jpg (ImageMagick); halves-cmyk.jpg
// and halves-ycck.jpg (the same red and blue halves as Adobe's inverted CMYK,
// stored as CMYK and as YCCK) and gradient-progressive.jpg (96 x 64, 4:2:0,
// progressive), written with libjpeg's compressor.
const fs::path kFixtures = fs::path(THUMBRIX_FIXTURES_DIR) / "pictures";

// True when some pixel of the bitmap is not the white background.
bool HasInk(const TBitmap& b) {
  for (int y = 0; y < b.Height; ++y)
    for (int x = 0; x < 3 * b.Width; ++x)
      if (b.Row(y)[x] < 245) return true;
  return false;
}

// The mean absolute difference of two images' samples over rows [top, bottom).
double MeanDifference(const TDecodedImage& a, const TDecodedImage& b, int top, int bottom) {
  const std::size_t row = std::size_t(a.Width) * std::size_t(a.Channels);
  double sum = 0;
  for (std::size_t i = std::size_t(top) * row; i < std::size_t(bottom) * row; ++i)
    sum += std::abs(int(a.Pixels[i]) - int(b.Pixels[i]));
  return sum / double(std::max<std::size_t>(1, std::size_t(bottom - top) * row));
}

// Averages blocks of factor x factor pixels, as a DCT scale of 1/factor does.
TDecodedImage Shrunk(const TDecodedImage& image, int factor) {
  TDecodedImage out;
  const int w = (image.Width + factor - 1) / factor, h = (image.Height + factor - 1) / factor, c = image.Channels;
  EXPECT_TRUE(out.Allocate(w, h, c));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < c; ++k) {
        int sum = 0, count = 0;
        for (int sy = y * factor; sy < std::min(image.Height, (y + 1) * factor); ++sy)
          for (int sx = x * factor; sx < std::min(image.Width, (x + 1) * factor); ++sx, ++count)
            sum += image.Pixels[(std::size_t(sy) * std::size_t(image.Width) + std::size_t(sx)) * std::size_t(c) +
                                std::size_t(k)];
        out.Pixels[(std::size_t(y) * std::size_t(w) + std::size_t(x)) * std::size_t(c) + std::size_t(k)] =
            std::uint8_t((sum + count / 2) / count);
      }
  return out;
}

// Every sample previews at sizes small and large; the statistics are the
// picture's own (its full size, bits and file size) whatever scale it was
// decoded at. pillow__ultrahdr.jpg is cut short before its image data: it
// shows as a grey picture of its shape.
TEST(JpegPictures, SamplesPreviewWithTheirOwnStatistics) {
  struct Case {
    const char* file;
    int width, height, bits;
  } cases[] = {
      {"jpg/pillow__flower.jpg", 480, 360, 24},
      {"jpg/pillow__hopper.jpg", 128, 128, 24},
      {"jpg/pillow__hopper_gray.jpg", 128, 128, 8},
#ifndef _WIN32
      {"jpg/pillow__ultrahdr.jpg", 1512, 2688, 24},
#endif
  };
  for (const auto& c : cases) {
    const fs::path file = test::SamplesDir() / c.file;
    if (!fs::exists(file)) GTEST_SKIP() << "samples not found";
    for (const auto& [width, height] :
         {std::pair{200, 100}, std::pair{256, 256}, std::pair{48, 48}, std::pair{1024, 1024}}) {
      SCOPED_TRACE(std::string(c.file) + " at " + std::to_string(width) + "x" + std::to_string(height));
      const PreviewRequest req = test::PreviewUnframed(file, width, height);
      ASSERT_FALSE(req.Failed);
      EXPECT_EQ(req.MaxX, c.width);
      EXPECT_EQ(req.MaxY, c.height);
      EXPECT_EQ(req.ThreadChanges, c.bits);
      EXPECT_EQ(req.StitchCount, std::int32_t(fs::file_size(file)));
      EXPECT_EQ(req.Bitmap.Width, width);
      EXPECT_TRUE(HasInk(req.Bitmap)) << "blank preview";
    }
  }
}

#ifndef _WIN32

// The decoder scales by 1/8, 1/4 or 1/2 to the smallest size that is still
// at least the size asked, never larger than the picture.
TEST(JpegPictures, DecodedAtTheSmallestScaleNoSmallerThanAsked) {
  struct Case {
    const char* file;
    int minWidth, minHeight;
    int width, height;  // decoded
  } cases[] = {
      {"jpg/pillow__ultrahdr.jpg", 1, 1, 189, 336},     {"jpg/pillow__ultrahdr.jpg", 189, 336, 189, 336},
      {"jpg/pillow__ultrahdr.jpg", 190, 1, 378, 672},   {"jpg/pillow__ultrahdr.jpg", 1, 337, 378, 672},
      {"jpg/pillow__ultrahdr.jpg", 288, 512, 378, 672}, {"jpg/pillow__ultrahdr.jpg", 379, 600, 756, 1344},
      {"jpg/pillow__ultrahdr.jpg", 757, 1, 1512, 2688}, {"jpg/pillow__ultrahdr.jpg", 4000, 4000, 1512, 2688},
      {"jpg/pillow__flower.jpg", 60, 45, 60, 45},       {"jpg/pillow__flower.jpg", 240, 180, 240, 180},
      {"jpg/pillow__flower.jpg", 241, 180, 480, 360},   {"jpg/pillow__hopper_gray.jpg", 16, 16, 16, 16},
      {"jpg/pillow__hopper_gray.jpg", 17, 16, 32, 32},  {"gradient-progressive.jpg", 24, 16, 24, 16},
      {"gradient-progressive.jpg", 13, 1, 24, 16},      {"gradient-progressive.jpg", 96, 64, 96, 64},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " at least " + std::to_string(c.minWidth) + "x" + std::to_string(c.minHeight));
    const fs::path file =
        std::string(c.file).find('/') != std::string::npos ? test::SamplesDir() / c.file : kFixtures / c.file;
    if (!fs::exists(file)) GTEST_SKIP() << "samples not found";
    TDecodedImage image;
    ASSERT_TRUE(imaging::DecodeJpeg(test::ReadFileBytes(file), c.minWidth, c.minHeight, image));
    EXPECT_EQ(image.Width, c.width);
    EXPECT_EQ(image.Height, c.height);
  }
}

// libjpeg-turbo's pictures against stb_image's: the same size and channels
// (grey stays grey, CMYK and YCCK become red, green, blue), and samples that
// differ little on average, at full size and scaled (stb's picture averaged
// over the same blocks). Found: at most 0.09 of 255 at full size, 1.5 scaled.
TEST(JpegPictures, LookLikeStbImagesPictures) {
  struct Case {
    const char* file;
    int channels;
  } cases[] = {{"jpg/pillow__flower.jpg", 3},
               {"jpg/pillow__hopper.jpg", 3},
               {"jpg/pillow__hopper_gray.jpg", 1},
               {"halves.jpg", 3},
               {"halves-cmyk.jpg", 3},
               {"halves-ycck.jpg", 3},
               {"gradient-progressive.jpg", 3}};
  for (const auto& c : cases) {
    const fs::path file =
        std::string(c.file).find('/') != std::string::npos ? test::SamplesDir() / c.file : kFixtures / c.file;
    if (!fs::exists(file)) GTEST_SKIP() << "samples not found";
    const Bytes bytes = test::ReadFileBytes(file);
    TDecodedImage reference;
    ASSERT_TRUE(imaging::DecodeWithStb(bytes, reference)) << c.file;
    ASSERT_EQ(reference.Channels, c.channels) << c.file;
    for (const int factor : {1, 2, 4, 8}) {
      SCOPED_TRACE(std::string(c.file) + " at 1/" + std::to_string(factor));
      TDecodedImage image;
      ASSERT_TRUE(imaging::DecodeJpeg(bytes, (reference.Width + factor - 1) / factor,
                                      (reference.Height + factor - 1) / factor, image));
      const TDecodedImage expected = Shrunk(reference, factor);
      ASSERT_EQ(image.Width, expected.Width);
      ASSERT_EQ(image.Height, expected.Height);
      ASSERT_EQ(image.Channels, c.channels);
      EXPECT_LT(MeanDifference(image, expected, 0, image.Height), factor == 1 ? 0.5 : 2.5);
    }
  }
}

// A file cut short shows what it holds: the rows before the cut as the whole
// file gives them, the rest of the picture grey.
TEST(JpegPictures, CutShortShowWhatTheyHold) {
  const fs::path file = test::SamplesDir() / "jpg/pillow__flower.jpg";
  if (!fs::exists(file)) GTEST_SKIP() << "samples not found";
  const Bytes whole = test::ReadFileBytes(file);
  TDecodedImage complete, cut;
  ASSERT_TRUE(imaging::DecodeJpeg(whole, 480, 360, complete));
  // The image data starts at byte 8,029 of 32,764: half of it holds more
  // than the top quarter of the picture.
  const Bytes half(whole.begin(), whole.begin() + std::ptrdiff_t(8029 + (whole.size() - 8029) / 2));
  ASSERT_TRUE(imaging::DecodeJpeg(half, 480, 360, cut));
  ASSERT_EQ(cut.Width, 480);
  ASSERT_EQ(cut.Height, 360);
  EXPECT_EQ(MeanDifference(cut, complete, 0, 90), 0.0);
  const std::size_t lastRow = std::size_t(359) * 480 * 3;
  for (std::size_t i = lastRow; i < lastRow + 480 * 3; ++i) EXPECT_NEAR(cut.Pixels[i], 128, 2) << i - lastRow;

  test::TTempDir dir;
  const PreviewRequest req = test::PreviewUnframed(dir.Write("half.jpg", half), 256, 256);
  ASSERT_FALSE(req.Failed);
  EXPECT_EQ(req.MaxX, 480);
  EXPECT_TRUE(HasInk(req.Bitmap));
}

// A JPEG of 16 x 16 grey pixels whose progressive scans are all first DC
// scans without data: each is a pass over the picture's blocks.
Bytes JpegWithEmptyScans(int scans) {
  Bytes b = {0xFF, 0xD8};
  auto segment = [&](std::uint8_t marker, const Bytes& body) {
    const std::size_t length = body.size() + 2;
    b.insert(b.end(), {0xFF, marker, std::uint8_t(length >> 8), std::uint8_t(length)});
    b.insert(b.end(), body.begin(), body.end());
  };
  Bytes quant(65, 1);
  quant[0] = 0;
  segment(0xDB, quant);
  segment(0xC2, {8, 0, 16, 0, 16, 1, 1, 0x11, 0});
  Bytes table(18, 0);
  table[1] = 1;  // one code of one bit, for symbol 0
  segment(0xC4, table);
  for (int i = 0; i < scans; ++i) segment(0xDA, {1, 1, 0x00, 0, 0, 0});
  b.insert(b.end(), {0xFF, 0xD9});
  return b;
}

// However small the picture, a file of more scans than encoders write is
// refused rather than decoded scan after scan.
TEST(JpegPictures, ScansBeyondTheLimitAreRefused) {
  struct Case {
    int scans;
    bool shown;
  } cases[] = {{1, true}, {400, true}, {500, true}, {501, false}, {20000, false}};
  test::TTempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.scans) + " scans");
    const Bytes bytes = JpegWithEmptyScans(c.scans);
    TDecodedImage image;
    EXPECT_EQ(imaging::DecodeJpeg(bytes, 16, 16, image), c.shown);
    const PreviewRequest req = test::PreviewUnframed(dir.Write("scans.jpg", bytes), 64, 64);
    EXPECT_EQ(req.Failed, !c.shown);
  }
}

#endif  // !_WIN32

// Files damaged in every way a generator thinks of, from real pictures: cut
// at many lengths, bytes overwritten, sizes in the frame header changed.
// Each fails cleanly or shows a picture of the size asked, never crashes
// (run under the sanitizers).
TEST(JpegPictures, DamagedFilesFailOrShowCleanly) {
  test::TTempDir dir;
  std::vector<std::pair<std::string, Bytes>> damaged;
  for (const fs::path& file : {test::SamplesDir() / "jpg/pillow__hopper.jpg", kFixtures / "gradient-progressive.jpg",
                               kFixtures / "halves-ycck.jpg"}) {
    if (!fs::exists(file)) GTEST_SKIP() << "samples not found";
    const Bytes whole = test::ReadFileBytes(file);
    const std::string name = file.stem().string();
    for (std::size_t k = 1; k < 48; ++k) {
      const std::size_t at = whole.size() * k / 48;
      damaged.emplace_back(name + "-cut-" + std::to_string(at),
                           Bytes(whole.begin(), whole.begin() + std::ptrdiff_t(at)));
    }
    std::uint32_t random = 12345;
    for (int k = 0; k < 48; ++k) {
      Bytes bytes = whole;
      for (int n = 0; n < 1 + k % 4; ++n) {
        random = random * 1103515245u + 12345u;
        bytes[(random >> 8) % bytes.size()] = std::uint8_t(random >> 24);
      }
      damaged.emplace_back(name + "-noise-" + std::to_string(k), bytes);
    }
    // The frame's height and width (after its marker, length and precision).
    for (std::size_t sof = 2; sof + 9 < whole.size(); ++sof) {
      if (whole[sof] != 0xFF || (whole[sof + 1] != 0xC0 && whole[sof + 1] != 0xC2)) continue;
      for (const auto& [h, w] :
           {std::pair{0, 0}, std::pair{0xFFFF, 0xFFFF}, std::pair{1, 0xFFFF}, std::pair{2000, 3}}) {
        Bytes bytes = whole;
        bytes[sof + 5] = std::uint8_t(h >> 8);
        bytes[sof + 6] = std::uint8_t(h);
        bytes[sof + 7] = std::uint8_t(w >> 8);
        bytes[sof + 8] = std::uint8_t(w);
        damaged.emplace_back(name + "-size-" + std::to_string(w) + "x" + std::to_string(h), bytes);
      }
      break;
    }
  }
  for (const auto& [name, bytes] : damaged) {
    const PreviewRequest req = test::PreviewUnframed(dir.Write(name + ".jpg", bytes), 64, 48);
    EXPECT_EQ(req.Bitmap.Width, req.Failed ? 0 : 64) << name;
    EXPECT_EQ(req.Bitmap.Height, req.Failed ? 0 : 48) << name;
  }
}

}  // namespace
}  // namespace thumbrix
