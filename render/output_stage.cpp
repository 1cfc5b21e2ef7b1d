#include "render/output_stage.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/rounding.h"

namespace thumbrix {

namespace {

constexpr TColour kFrameShadow = MakeColour(127, 127, 127);
constexpr TColour kFrameLight = kWhite;

// One target pixel's sum per byte never overflows 32 bits: at most every
// pixel of the largest raster lands in it.
static_assert(255 * std::uint64_t(kMaxRasterPixels) <= 0xFFFFFFFFu);

void PutPixel(std::uint8_t* p, TColour c) {
  p[0] = BlueOf(c);
  p[1] = GreenOf(c);
  p[2] = RedOf(c);
}

// round(2.2 x centre - 0.3 x sum), clamped to a byte, in 16-bit integers:
// n = 22c - 3s tenths; m = n + 5 divided by 10 rounds half up, and an exact
// half (m a multiple of 10) goes back down when that made the result odd.
// m * 6554 >> 16 is m div 10 for every m the clamp lets through.
// Every step stays in 16 bits (22c - 3s lies within +-5,610), so that a
// block of bytes is worked in 16-bit vector lanes.
inline std::uint8_t SharpenByte(int centre, int sum) {
  auto n = std::int16_t(22 * centre - 3 * sum);
  n = std::max<std::int16_t>(n, 0);
  n = std::min<std::int16_t>(n, 2550);
  auto m = std::int16_t(n + 5);
  auto q = std::int16_t((int(m) * 6554) >> 16);
  auto rest = std::int16_t(m - std::int16_t(q * 10));
  auto odd = std::int16_t(q & 1);
  return std::uint8_t(q - (rest == 0 ? odd : std::int16_t(0)));
}

// Bytes handled together by the loops below; fixed-length loops over local
// copies let the compiler use vector instructions.
constexpr std::size_t kBlock = 16;

// Sharpens bytes row[0 .. kBlock) whose left and right neighbours lie inside
// the row, into `out`, which holds the same bytes unsharpened. Each
// neighbourhood is copied whole, once: overlapping copies of one array would
// be read back across their seams, which stalls the processor.
void SharpenBlock(const std::uint8_t* row, const std::uint8_t* above, const std::uint8_t* below, std::uint8_t* out) {
  std::uint8_t c[kBlock], l[kBlock], r[kBlock], a[kBlock], b[kBlock], o[kBlock];
  std::memcpy(c, row, kBlock);
  std::memcpy(l, row - 3, kBlock);
  std::memcpy(r, row + 3, kBlock);
  std::memcpy(a, above, kBlock);
  std::memcpy(b, below, kBlock);
  // Where every neighbour equals the centre, 2.2c - 1.2c keeps the centre:
  // flat areas, most of a preview, stay as they are.
  std::uint8_t d[kBlock];
  for (std::size_t k = 0; k < kBlock; ++k)
    d[k] = std::uint8_t((a[k] ^ c[k]) | (b[k] ^ c[k]) | (l[k] ^ c[k]) | (r[k] ^ c[k]));
  std::uint64_t low, high;
  std::memcpy(&low, d, 8);
  std::memcpy(&high, d + 8, 8);
  if ((low | high) == 0) return;
  for (std::size_t k = 0; k < kBlock; ++k) o[k] = SharpenByte(c[k], a[k] + b[k] + l[k] + r[k]);
  std::memcpy(out, o, sizeof o);
}

// The rows of a picture in the working raster's order (row 0 at the bottom),
// wherever they are stored: a raster of their own, or the inside of the
// caller's top-down bitmap, so that the output stage needs no buffer between.
struct TRowView {
  std::uint8_t* Base;   // row 0
  std::ptrdiff_t Step;  // bytes from one row to the one above it
  int Width, Height;
  std::uint8_t* Row(int k) const { return Base + Step * k; }
};

TRowView ViewOf(TRaster& r) { return {r.Pixels.data(), std::ptrdiff_t(r.Stride), r.Width, r.Height}; }

void FillView(const TRowView& view, TColour colour) {
  if (view.Width < 1 || view.Height < 1) return;
  for (int x = 0; x < view.Width; ++x) PutPixel(view.Row(0) + 3 * std::size_t(x), colour);
  for (int k = 1; k < view.Height; ++k) std::memcpy(view.Row(k), view.Row(0), 3 * std::size_t(view.Width));
}

// Averages divide a sum of at most 255 x d by the pixel count d. For small d
// the quotient is a multiplication: with m = floor(2^32 / d) + 1,
// (s x m) >> 32 equals s / d for every s <= 255 d while 255 d^2 < 2^32
// (d < 4104). A reduction meets only a few distinct counts; each multiplier
// is worked out on first use.
class TSmallDivisors {
 public:
  static constexpr std::uint32_t kMax = 256;
  std::uint64_t Multiplier(std::uint32_t d) {
    std::uint64_t& m = Multipliers_[d];
    if (m == 0) m = (std::uint64_t(1) << 32) / d + 1;
    return m;
  }

 private:
  std::array<std::uint64_t, kMax + 1> Multipliers_{};
};

// With `fill` the target already has the source's shape (see FitShape) and
// the source is reduced to cover it exactly; otherwise it is reduced to fit
// one pixel inside the target and centred.
void ShrinkInto(const TRaster& source, TColour background, const TRowView& target, bool fill = false) {
  const int w = source.Width, h = source.Height, width = target.Width, height = target.Height;
  FillView(target, background);
  if (w < 1 || h < 1) return;

  float f = std::min(float(width - 1) / float(w), float(height - 1) / float(h));
  if (f > 1) f = 1;
  const int newW = fill ? std::min(width, w) : RoundHalfEven(double(float(w) * f));
  const int newH = fill ? std::min(height, h) : RoundHalfEven(double(float(h) * f));
  const int offX = (width - newW) / 2, offY = (height - newH) / 2;

  if (newW == w && newH == h) {
    // Nothing to reduce: every source pixel is its own average.
    for (int r = 0; r < h; ++r)
      std::memcpy(target.Row(offY + r) + 3 * std::size_t(offX), source.Row(r), 3 * std::size_t(w));
    return;
  }

  // Source columns fall on target columns in runs, by the same integer
  // stepping for every row: the run of each target column, left to right.
  struct TRun {
    int Column;
    std::uint32_t Length;
  };
  std::vector<TRun> runs;
  runs.reserve(std::size_t(std::min(w, width)));
  for (int c = 0, tx = 0, ex = w / 2; c < w; ++c) {
    int x = std::min(offX + tx, width - 1);
    if (runs.empty() || runs.back().Column != x)
      runs.push_back({x, 1});
    else
      ++runs.back().Length;
    ex += newW;
    if (ex >= w) {
      ex -= w;
      ++tx;
    }
  }

  // Source rows fall on target rows in order: the rows of one target row are
  // summed column by column first, then each run of columns.
  const std::size_t rowBytes = 3 * std::size_t(w);
  std::vector<std::uint32_t> columnSums(rowBytes, 0);
  std::uint32_t rowsInBand = 0;
  TSmallDivisors divisors;
  auto flush = [&](int targetRow) {
    std::uint8_t* out = target.Row(std::min(targetRow, height - 1));
    const std::uint32_t* s = columnSums.data();
    for (const TRun& run : runs) {
      std::uint32_t b = s[0], g = s[1], r = s[2];
      for (std::uint32_t k = 1; k < run.Length; ++k) {
        b += s[3 * k];
        g += s[3 * k + 1];
        r += s[3 * k + 2];
      }
      s += 3 * std::size_t(run.Length);
      const std::uint32_t count = run.Length * rowsInBand;
      std::uint8_t* p = out + 3 * std::size_t(run.Column);
      if (count <= TSmallDivisors::kMax) {
        const std::uint64_t m = divisors.Multiplier(count);
        p[0] = std::uint8_t((b * m) >> 32);
        p[1] = std::uint8_t((g * m) >> 32);
        p[2] = std::uint8_t((r * m) >> 32);
      } else {
        p[0] = std::uint8_t(b / count);
        p[1] = std::uint8_t(g / count);
        p[2] = std::uint8_t(r / count);
      }
    }
    std::fill(columnSums.begin(), columnSums.end(), 0u);  // empty for the next band
    rowsInBand = 0;
  };
  int ty = 0;
  for (int r = 0, ey = h / 2; r < h; ++r) {
    AddBytesToSums(columnSums.data(), source.Row(r), rowBytes);
    ++rowsInBand;
    ey += newH;
    if (ey >= h) {
      ey -= h;
      flush(offY + ty);
      ++ty;
    }
  }
  if (rowsInBand > 0) flush(offY + ty);
}

// The target is exactly half the source each way: every target pixel is the
// average, rounded down, of the 2 x 2 source pixels it covers. Two source
// rows are added in 16 bits first; then each byte with the one a pixel on,
// all along the row, which vectorizes; every other pixel of that is the
// target row.
void HalveInto(const TRaster& source, const TRowView& target) {
  if (target.Width < 1) return;
  const std::size_t width = std::size_t(target.Width);
  const std::size_t rowBytes = 3 * width, pairBytes = 2 * rowBytes;
  std::vector<std::uint16_t> rows(pairBytes);
  std::vector<std::uint8_t> halved(pairBytes);
  for (int y = 0; y < target.Height; ++y) {
    const std::uint8_t* low = source.Row(2 * y);
    const std::uint8_t* high = source.Row(2 * y + 1);
    std::uint16_t* sum = rows.data();
    std::size_t j = 0;
    for (; j + kBlock <= pairBytes; j += kBlock) {
      std::uint8_t a[kBlock], b[kBlock];
      std::memcpy(a, low + j, kBlock);
      std::memcpy(b, high + j, kBlock);
      for (std::size_t k = 0; k < kBlock; ++k) sum[j + k] = std::uint16_t(a[k] + b[k]);
    }
    for (; j < pairBytes; ++j) sum[j] = std::uint16_t(low[j] + high[j]);
    // halved[j]: the 2 x 2 average whose top-left byte is j (used for even pixels only).
    std::uint8_t* h = halved.data();
    const std::size_t pairEnd = pairBytes - 3;
    j = 0;
    for (; j + kBlock <= pairEnd; j += kBlock)
      for (std::size_t k = 0; k < kBlock; ++k) h[j + k] = std::uint8_t((sum[j + k] + sum[j + k + 3]) >> 2);
    for (; j < pairEnd; ++j) h[j] = std::uint8_t((sum[j] + sum[j + 3]) >> 2);
    // Four bytes a pixel (the fourth is the next pixel's, written over next),
    // three for the last.
    std::uint8_t* out = target.Row(y);
    std::size_t x = 0;
    for (; x + 1 < width; ++x) std::memcpy(out + 3 * x, h + 6 * x, 4);
    std::memcpy(out + 3 * x, h + 6 * x, 3);
  }
}

// Sharpens in place, keeping only the unsharpened row below and the current
// one: every value comes from unsharpened neighbours.
void SharpenView(const TRowView& picture) {
  const int w = picture.Width, h = picture.Height;
  if (w < 1 || h < 1) return;
  const std::size_t rowBytes = 3 * std::size_t(w);
  std::vector<std::uint8_t> rows(2 * rowBytes);
  std::uint8_t* below = rows.data();  // the row under the current one, unsharpened
  std::uint8_t* row = rows.data() + rowBytes;
  for (int r = 0; r < h; ++r) {
    std::uint8_t* out = picture.Row(r);
    std::memcpy(row, out, rowBytes);
    if (r == 0) std::memcpy(below, out, rowBytes);  // outside: the centre itself
    const std::uint8_t* above = r + 1 < h ? picture.Row(r + 1) : row;
    auto edge = [&](std::size_t at) {
      std::size_t left = at >= 3 ? at - 3 : at, right = at + 3 < rowBytes ? at + 3 : at;
      for (std::size_t k = 0; k < 3; ++k)
        out[at + k] = SharpenByte(row[at + k], above[at + k] + below[at + k] + row[left + k] + row[right + k]);
    };
    edge(0);
    std::size_t j = 3;
    for (; j + kBlock + 3 <= rowBytes; j += kBlock) SharpenBlock(row + j, above + j, below + j, out + j);
    for (; j + 3 < rowBytes; ++j) out[j] = SharpenByte(row[j], above[j] + below[j] + row[j - 3] + row[j + 3]);
    if (w > 1) edge(rowBytes - 3);
    std::swap(below, row);
  }
}

// Sizes the bitmap for a `v` x `u` picture, draws the frame when asked, and
// gives the picture's place in it.
TRowView PrepareBitmap(TBitmap& bitmap, int v, int u, bool framed) {
  if (!framed) {
    bitmap.Resize(v, u);
    return {bitmap.Row(u - 1), -std::ptrdiff_t(bitmap.Stride), v, u};
  }
  bitmap.Resize(v + 2, u + 2);
  // Grey along the left column and the top row, white along the bottom row
  // and the right column: a sunken edge.
  for (int x = 0; x <= v; ++x) PutPixel(bitmap.Row(0) + 3 * std::size_t(x), kFrameShadow);
  for (int y = 1; y <= u; ++y) PutPixel(bitmap.Row(y), kFrameShadow);
  for (int x = 0; x <= v + 1; ++x) PutPixel(bitmap.Row(u + 1) + 3 * std::size_t(x), kFrameLight);
  for (int y = 0; y <= u; ++y) PutPixel(bitmap.Row(y) + 3 * std::size_t(v + 1), kFrameLight);
  return {bitmap.Row(u) + 3, -std::ptrdiff_t(bitmap.Stride), v, u};
}

}  // namespace

bool IsValidPictureSize(int width, int height) {
  return width >= 1 && height >= 1 && width <= kMaxPictureSide && height <= kMaxPictureSide &&
         std::int64_t(width) * height <= kMaxPicturePixels;
}

void FillRaster(TRaster& raster, TColour colour) {
  if (raster.Width < 1 || raster.Height < 1) return;
  std::uint8_t* first = raster.Row(0);
  if (RedOf(colour) == GreenOf(colour) && GreenOf(colour) == BlueOf(colour)) {
    std::memset(raster.Pixels.data(), RedOf(colour), raster.Pixels.size());
    return;
  }
  for (int c = 0; c < raster.Width; ++c) PutPixel(first + 3 * c, colour);
  for (int r = 1; r < raster.Height; ++r) std::memcpy(raster.Row(r), first, raster.Stride);
}

TRaster FilledRaster(int width, int height, TColour colour) {
  const bool grey = RedOf(colour) == GreenOf(colour) && GreenOf(colour) == BlueOf(colour);
  if (!grey || width < 1 || height < 1) {
    TRaster raster(width, height);
    FillRaster(raster, colour);
    return raster;
  }
  TRaster raster;
  raster.Width = width;
  raster.Height = height;
  raster.Stride = RowStride(width);
  raster.Pixels.assign(raster.Stride * std::size_t(height), RedOf(colour));
  return raster;
}

void ShrinkToTarget(const TRaster& source, TColour background, int width, int height, TRaster& target) {
  target.Resize(width, height);
  ShrinkInto(source, background, ViewOf(target));
}

void SharpenPicture(TRaster& picture) { SharpenView(ViewOf(picture)); }

void StoreInBitmap(const TRaster& picture, TBitmap& bitmap, bool framed) {
  TRowView place = PrepareBitmap(bitmap, picture.Width, picture.Height, framed);
  for (int k = 0; k < picture.Height; ++k) std::memcpy(place.Row(k), picture.Row(k), 3 * std::size_t(picture.Width));
}

void FitShape(int sourceWidth, int sourceHeight, int& width, int& height) {
  if (sourceWidth < 1 || sourceHeight < 1 || width < 1 || height < 1) return;
  const double f = std::min({double(width) / sourceWidth, double(height) / sourceHeight, 1.0});
  width = std::clamp(RoundHalfEven(sourceWidth * f), 1, width);
  height = std::clamp(RoundHalfEven(sourceHeight * f), 1, height);
}

// The target raster is the picture's place in the bitmap itself.
bool RunOutputStage(const TRaster& working, PreviewRequest& req) {
  if (!IsValidPictureSize(req.Width, req.Height) || working.Width < 1 || working.Height < 1) return false;
  if (req.FitToPicture) FitShape(working.Width, working.Height, req.Width, req.Height);
  TRowView target = PrepareBitmap(req.Bitmap, req.Width, req.Height, req.Framed);
  if (req.FitToPicture && working.Width == 2 * req.Width && working.Height == 2 * req.Height)
    HalveInto(working, target);
  else
    ShrinkInto(working, req.Background, target, req.FitToPicture);
  SharpenView(target);
  return true;
}

}  // namespace thumbrix
