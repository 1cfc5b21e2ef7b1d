#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/preview_request.h"
#include "render/output_stage.h"

namespace thumbrix {
namespace {

TRaster GreyRaster(int w, int h, const std::vector<std::uint8_t>& values) {
  TRaster r(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t v = values[std::size_t(y * w + x)];
      std::uint8_t* p = r.Row(y) + 3 * x;
      p[0] = p[1] = p[2] = v;
    }
  return r;
}

int GreyAt(const TRaster& r, int x, int y) { return r.Row(y)[3 * x]; }

TColour BitmapAt(const TBitmap& b, int x, int y) {
  const std::uint8_t* p = b.Row(y) + 3 * x;
  return MakeColour(p[2], p[1], p[0]);
}

TEST(ShrinkToTarget, ReducesByAveragingAndCentresOnTheBackground) {
  const std::uint8_t bg = 7;
  struct Case {
    const char* name;
    int w, h;
    std::vector<std::uint8_t> source;  // rows bottom-up
    int v, u;
    std::vector<std::uint8_t> expected;  // rows bottom-up
  } cases[] = {
      // Smaller than the target: copied 1:1, the odd margin row at the top and
      // the odd column at the right.
      {"copy", 2, 1, {10, 20}, 5, 4, {bg, bg, bg, bg, bg, bg, 10, 20, bg, bg, bg, bg, bg, bg, bg, bg, bg, bg, bg, bg}},
      // Columns 0 | 1 2 | 3 and rows likewise fall together (f = 0.5).
      {"half",
       4,
       4,
       {0, 30, 60, 90, 0, 30, 60, 90, 0, 30, 60, 90, 100, 100, 100, 100},
       3,
       3,
       {0, 45, 90, 0, 45, 90, 100, 100, 100}},
      // A target of one column: f = 0, everything lands in one pixel; the
      // average truncates (150 / 4).
      {"single", 4, 1, {10, 20, 40, 80}, 3, 1, {bg, 37, bg}},
  };
  for (const auto& c : cases) {
    TRaster target;
    ShrinkToTarget(GreyRaster(c.w, c.h, c.source), MakeColour(bg, bg, bg), c.v, c.u, target);
    ASSERT_EQ(target.Width, c.v) << c.name;
    ASSERT_EQ(target.Height, c.u) << c.name;
    std::vector<std::uint8_t> got;
    for (int y = 0; y < c.u; ++y)
      for (int x = 0; x < c.v; ++x) got.push_back(std::uint8_t(GreyAt(target, x, y)));
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

TEST(ShrinkToTarget, LargePictureFitsInsideTheTarget) {
  // 4,000 x 3,000 is loaded at 267 x 200 for a 200 x 100 preview; the stage
  // reduces it with f = 99 / 200 to 132 x 99 and centres it. The stepping
  // starts half a pixel in, so the last source column and row make one more
  // target column and row of their own.
  TRaster source(267, 200);
  FillRaster(source, MakeColour(50, 50, 50));
  TRaster target;
  ShrinkToTarget(source, kWhite, 200, 100, target);
  int left = 200, right = -1, low = 100, high = -1;
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 200; ++x)
      if (GreyAt(target, x, y) == 50) {
        left = std::min(left, x), right = std::max(right, x);
        low = std::min(low, y), high = std::max(high, y);
      }
  EXPECT_EQ(left, (200 - 132) / 2);
  EXPECT_EQ(right - left + 1, 132 + 1);
  EXPECT_EQ(low, (100 - 99) / 2);
  EXPECT_EQ(high - low + 1, 99 + 1);
}

// A thumbnail whose working raster is exactly twice the picture each way is
// halved in 2 x 2 blocks aligned on even pixels. Every block here holds the
// same four values in a different arrangement (and each channel its own), so
// the aligned averages are all equal, the picture flat, and sharpening leaves
// it alone; blocks taken one pixel off would mix neighbours and vary.
TEST(RunOutputStage, ThumbnailAtTwiceThePictureIsHalvedInAlignedBlocks) {
  constexpr int kW = 7, kH = 5;
  const std::uint8_t values[4] = {10, 20, 30, 41};  // average 25.25, kept as 25
  TRaster working(2 * kW, 2 * kH);
  for (int y = 0; y < 2 * kH; ++y)
    for (int x = 0; x < 2 * kW; ++x) {
      const int block = (x / 2) * 3 + (y / 2) * 5, corner = (x % 2) + 2 * (y % 2);
      std::uint8_t* p = working.Row(y) + 3 * x;
      for (int channel = 0; channel < 3; ++channel)
        p[channel] = std::uint8_t(values[(corner + block + channel) % 4] + 50 * channel);
    }
  PreviewRequest req;
  req.Width = kW;
  req.Height = kH;
  req.FitToPicture = true;
  ASSERT_TRUE(RunOutputStage(working, req));
  ASSERT_EQ(req.Bitmap.Width, kW);
  ASSERT_EQ(req.Bitmap.Height, kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) EXPECT_EQ(BitmapAt(req.Bitmap, x, y), MakeColour(125, 75, 25)) << x << "," << y;
}

TEST(SharpenPicture, WeighsTheCentreAgainstItsNeighbours) {
  // The middle pixel of a 3 x 1 row; above and below lie outside and count
  // as the centre itself.
  struct Case {
    std::uint8_t left, centre, right;
    int expected;
  } cases[] = {
      {0, 100, 0, 160},   // 220 - 0.3 x 200
      {0, 200, 0, 255},   // clamped
      {255, 10, 255, 0},  // clamped
      {20, 15, 25, 10},   // 10.5 goes to the even 10
      {20, 15, 35, 8},    // 7.5 goes to the even 8
      {90, 90, 90, 90},   // flat areas keep their colour
  };
  for (const auto& c : cases) {
    TRaster r = GreyRaster(3, 1, {c.left, c.centre, c.right});
    SharpenPicture(r);
    EXPECT_EQ(GreyAt(r, 1, 0), c.expected) << int(c.left) << " " << int(c.centre) << " " << int(c.right);
  }
  // Every value comes from the unsharpened picture, and wide rows take the
  // same rule as narrow ones.
  std::vector<std::uint8_t> values;
  for (int i = 0; i < 40 * 3; ++i) values.push_back(std::uint8_t((i * 37) % 256));
  TRaster wide = GreyRaster(40, 3, values);
  TRaster original = wide;
  SharpenPicture(wide);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 40; ++x) {
      int c = GreyAt(original, x, y);
      int sum = GreyAt(original, x > 0 ? x - 1 : x, y) + GreyAt(original, x < 39 ? x + 1 : x, y) +
                GreyAt(original, x, y > 0 ? y - 1 : y) + GreyAt(original, x, y < 2 ? y + 1 : y);
      double exact = 2.2 * c - 0.3 * sum;
      int expected = int(std::nearbyint(std::clamp(exact, 0.0, 255.0)));
      if (std::abs(exact - std::floor(exact) - 0.5) > 1e-6) {
        EXPECT_EQ(GreyAt(wide, x, y), expected) << x << "," << y;
      }
    }
}

TEST(StoreInBitmap, TurnsRowsTopDownAndDrawsTheSunkenFrame) {
  const TColour red = MakeColour(255, 0, 0), blue = MakeColour(0, 0, 255);
  const TColour grey = MakeColour(127, 127, 127);
  TRaster picture(2, 2);  // bottom row red, top row blue
  FillRaster(picture, red);
  for (int x = 0; x < 2; ++x) {
    std::uint8_t* p = picture.Row(1) + 3 * x;
    p[0] = 255, p[1] = 0, p[2] = 0;
  }

  TBitmap plain;
  StoreInBitmap(picture, plain, false);
  EXPECT_EQ(plain.Width, 2);
  EXPECT_EQ(plain.Height, 2);
  EXPECT_EQ(BitmapAt(plain, 0, 0), blue);
  EXPECT_EQ(BitmapAt(plain, 1, 1), red);

  TBitmap framed;
  StoreInBitmap(picture, framed, true);
  ASSERT_EQ(framed.Width, 4);
  ASSERT_EQ(framed.Height, 4);
  struct Pixel {
    int x, y;
    TColour colour;
  } pixels[] = {
      {0, 0, grey},   {2, 0, grey},   {3, 0, kWhite}, {0, 1, grey}, {0, 2, grey},
      {0, 3, kWhite}, {3, 3, kWhite}, {3, 1, kWhite}, {1, 1, blue}, {2, 2, red},
  };
  for (const auto& p : pixels) EXPECT_EQ(BitmapAt(framed, p.x, p.y), p.colour) << p.x << "," << p.y;
}

TEST(RunOutputStage, StoresTheRequestedSizeOrNothing) {
  TRaster working(30, 20);
  FillRaster(working, MakeColour(1, 2, 3));
  struct Case {
    int width, height;
    bool framed;
    bool stored;
    int bitmapWidth, bitmapHeight;
  } cases[] = {
      {200, 100, true, true, 202, 102}, {200, 100, false, true, 200, 100}, {1, 1, false, true, 1, 1},
      {0, 100, true, false, 0, 0},      {200, -3, true, false, 0, 0},      {100000, 100000, false, false, 0, 0},
  };
  for (const auto& c : cases) {
    PreviewRequest req;
    req.Width = c.width;
    req.Height = c.height;
    req.Framed = c.framed;
    EXPECT_EQ(RunOutputStage(working, req), c.stored) << c.width << "x" << c.height;
    EXPECT_EQ(req.Bitmap.Width, c.bitmapWidth);
    EXPECT_EQ(req.Bitmap.Height, c.bitmapHeight);
  }
}

TEST(RunOutputStage, FitToPictureTakesTheWorkingRastersShapeAndFillsIt) {
  struct Case {
    int workW, workH, width, height;
    int bitmapWidth, bitmapHeight;
  } cases[] = {
      {1000, 333, 256, 256, 256, 85},  // wide: full width, its own height
      {300, 900, 128, 128, 43, 128},   // tall
      {100, 50, 256, 256, 100, 50},    // never enlarged
      {5000, 2, 64, 64, 64, 1},        // a line keeps at least one pixel
  };
  for (const auto& c : cases) {
    TRaster working(c.workW, c.workH);
    FillRaster(working, MakeColour(10, 20, 30));
    PreviewRequest req;
    req.Width = c.width;
    req.Height = c.height;
    req.FitToPicture = true;
    ASSERT_TRUE(RunOutputStage(working, req));
    EXPECT_EQ(req.Bitmap.Width, c.bitmapWidth) << c.workW << "x" << c.workH;
    EXPECT_EQ(req.Bitmap.Height, c.bitmapHeight) << c.workW << "x" << c.workH;
    EXPECT_EQ(req.Width, c.bitmapWidth);
    // Covered to the edges: no background band anywhere.
    for (int x : {0, c.bitmapWidth - 1})
      for (int y : {0, c.bitmapHeight - 1}) EXPECT_EQ(BitmapAt(req.Bitmap, x, y), MakeColour(10, 20, 30));
  }
}

}  // namespace
}  // namespace thumbrix
