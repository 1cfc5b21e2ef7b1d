// The machine hoop through the whole preview call: the picture widens to the
// hoop and the hoop is drawn as a black rectangle at the calibrated scale.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "core/preview_request.h"
#include "core/work_buffer.h"
#include "preview/format_registry.h"
#include "preview/preview.h"
#include "tests/support/test_support.h"

namespace thumbrix {
namespace {
namespace fs = std::filesystem;

bool IsBlack(const TBitmap& b, int x, int y) {
  const std::uint8_t* p = b.Row(y) + 3 * std::size_t(x);
  return p[0] < 16 && p[1] < 16 && p[2] < 16;
}

// Longest run of black pixels along a row and along a column.
std::pair<int, int> LongestBlackRuns(const TBitmap& b) {
  int across = 0, down = 0;
  for (int y = 0; y < b.Height; ++y)
    for (int x = 0, run = 0; x < b.Width; ++x) across = std::max(across, run = IsBlack(b, x, y) ? run + 1 : 0);
  for (int x = 0; x < b.Width; ++x)
    for (int y = 0, run = 0; y < b.Height; ++y) down = std::max(down, run = IsBlack(b, x, y) ? run + 1 : 0);
  return {across, down};
}

// A preview large enough to show the working raster 1:1.
PreviewRequest PreviewWithHoop(const fs::path& file) {
  test::TTempDir temp;
  PreviewRequest req = test::MakeRequest(file, 1400, 1400);
  req.Framed = false;
  req.ShowHoop = true;
  PreviewFile(req);
  return req;
}

std::uint8_t HoopCodeOf(const fs::path& file) {
  PreviewRequest req = test::MakeRequest(file, 10, 10);
  auto buffer = std::make_unique<TWorkBuffer>();
  TDispatchResult r;
  DispatchFormat(req, *buffer, r);
  return req.Failed ? kNoHoop : r.Drawn.HoopCode;
}

// Tajima record of one move of at most 121 units per axis (balanced ternary
// digits of weights 1, 3, 9, 27, 81), y upwards.
std::array<std::uint8_t, 3> DstMove(int dx, int dy) {
  // Bits of +w and -w for x and y, by weight: {byte, +x, -x, +y, -y}.
  struct TBits {
    int Byte;
    std::uint8_t PlusX, MinusX, PlusY, MinusY;
  };
  constexpr TBits kBits[5] = {{0, 0x01, 0x02, 0x80, 0x40},
                              {1, 0x01, 0x02, 0x80, 0x40},
                              {0, 0x04, 0x08, 0x20, 0x10},
                              {1, 0x04, 0x08, 0x20, 0x10},
                              {2, 0x04, 0x08, 0x20, 0x10}};
  std::array<std::uint8_t, 3> r{0, 0, 0x03};
  for (int k = 0; k < 5; ++k) {
    auto digit = [](int& v) {
      int d = ((v % 3) + 3) % 3;
      if (d == 2) d = -1;
      v = (v - d) / 3;
      return d;
    };
    const int ddx = digit(dx), ddy = digit(dy);
    if (ddx) r[std::size_t(kBits[k].Byte)] |= ddx > 0 ? kBits[k].PlusX : kBits[k].MinusX;
    if (ddy) r[std::size_t(kBits[k].Byte)] |= ddy > 0 ? kBits[k].PlusY : kBits[k].MinusY;
  }
  return r;
}

// A .dst design reaching 123 mm right of its start and 40 mm left of it.
std::vector<std::uint8_t> WideDst() {
  std::vector<std::uint8_t> f(512, ' ');
  auto add = [&](int dx, int dy) {
    auto r = DstMove(dx, dy);
    f.insert(f.end(), r.begin(), r.end());
  };
  for (int i = 0; i < 12; ++i) add(100, 10 * (i % 2 ? -1 : 1));
  add(30, 0);
  for (int i = 0; i < 16; ++i) add(-100, 10 * (i % 2 ? -1 : 1));
  add(-30, 0);
  f.insert(f.end(), {0x00, 0x00, 0xF3});
  return f;
}

TEST(HoopEndToEnd, DerivedHoopOfAWideDstDesign) {
  test::TTempDir dir;
  PreviewRequest req = PreviewWithHoop(dir.Write("wide.dst", WideDst()));
  ASSERT_FALSE(req.Failed);
  EXPECT_EQ(req.MaxX - req.MinX, 1630);  // the statistics keep the design's own extent
  // Hoop 2600 x 1000 (260 x 100 mm) in a raster sized for it; the drawing
  // keeps 10 pixels of margin, so the hoop comes out a few percent smaller.
  auto [across, down] = LongestBlackRuns(req.Bitmap);
  EXPECT_GE(across, 0.96 * 260 * req.ScaleX);
  EXPECT_LE(across, 260 * req.ScaleX);
  EXPECT_NEAR(double(across) / down, 2.6, 0.08);
}

TEST(HoopEndToEnd, PesHoopCodeOne) {
  int checked = 0;
  for (const fs::path& file : test::SampleFiles("pes")) {
    if (HoopCodeOf(file) != 1) continue;
    PreviewRequest req = PreviewWithHoop(file);
    if (req.Failed || req.MaxX - req.MinX > 1300 || req.MaxY - req.MinY > 1800) continue;
    SCOPED_TRACE(file.filename().string());
    // A 130 x 180 mm hoop around a design that fits in it: the picture is at
    // least the hoop's size at the calibrated scale.
    auto [across, down] = LongestBlackRuns(req.Bitmap);
    EXPECT_GE(across, 0.96 * 130 * req.ScaleX);
    EXPECT_LE(across, 130 * req.ScaleX);
    EXPECT_GE(down, 0.96 * 180 * req.ScaleY);
    EXPECT_LE(down, 180 * req.ScaleY);
    ++checked;
  }
  if (checked == 0) GTEST_SKIP() << "no .pes sample with hoop code 1";
}

TEST(HoopEndToEnd, NoHoopUnlessAsked) {
  test::TTempDir dir;
  const fs::path file = dir.Write("wide.dst", WideDst());
  test::TTempDir temp;
  PreviewRequest req = test::MakeRequest(file, 1400, 1400);
  req.Framed = false;
  PreviewFile(req);
  ASSERT_FALSE(req.Failed);
  EXPECT_LT(LongestBlackRuns(req.Bitmap).second, 20);
}

}  // namespace
}  // namespace thumbrix
