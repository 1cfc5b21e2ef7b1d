/*
 * Checks how a hoop size is found. It is taken either from a format's hoop table and a hoop code,
 * or, when there is no code, from how far the design reaches from its start point. HoopSize takes
 * the stitch data, a table from RowOfCode, a code and a failure flag. WidenForHoop then grows a
 * coordinate range to the chosen size.
 */
#include <gtest/gtest.h>

#include "core/stitch_file.h"
#include "preview/format_registry.h"
#include "render/hoop.h"
#include "tests/support/test_support.h"

namespace thumbrix {
namespace {

TEST(HoopSize, KnownHoopsByFormatAndCode) {
  struct Case {
    std::uint8_t format, hoop;
    THoopSize size;
  } cases[] = {
      {fmt::Pes, 1, {1300, 1800}},   {fmt::Pes, 255, {1000, 1000}}, {fmt::Pe2, 20, {3000, 1800}},
      {fmt::Vi2, 249, {1700, 1000}}, {fmt::Vp3, 254, {1000, 1700}}, {fmt::Pc2, 7, {1200, 1150}},
      {fmt::Mm9, 6, {90, 330}},      {fmt::Max, 255, {1665, 600}},  {fmt::Emd, 167, {1200, 500}},
      {fmt::Jpg, 1, {0, 0}},         {fmt::Zip, 255, {0, 0}},
  };
  for (const auto& c : cases) {
    bool failed = false;
    TStitchData none;
    EXPECT_EQ(HoopSize(none, RowOfCode(c.format)->Hoops, c.hoop, failed), c.size)
        << int(c.format) << "/" << int(c.hoop);
  }
}

TEST(HoopSize, DerivedFromTheDesignElsewhere) {
  struct Case {
    int right, left, up, down;  // distances from the start point, 0.1 mm
    THoopSize size;
  } cases[] = {
      {1230, 400, 100, 50, {2600, 1000}},  // 123 mm right, 40 mm left
      {50, 20, 30, 10, {1000, 1000}},      // small: 10 cm square
      {100, 0, 0, 1999, {1000, 4000}},
  };
  for (const auto& c : cases) {
    TStitchData data;
    bool failed = false;
    {
      TStitchWriter out(data, failed, 0);
      // These moves go out to x = right, back to x = -left, up to (0, up) and down to (0, -down),
      // so the design reaches exactly the four distances of the case.
      out.Stitch(c.right, 0);
      out.Stitch(-c.right - c.left, 0);
      out.Stitch(c.left, c.up);
      out.Stitch(0, -c.up - c.down);
      out.End();
      out.Close();
    }
    // Each expected size covers twice the longer reach on its axis: 2 x 123 mm fits in 260 mm, 2 x
    // 5 mm in 100 mm, and 2 x 199.9 mm in 400 mm.
    EXPECT_EQ(HoopSize(data, RowOfCode(fmt::Dst)->Hoops, kNoHoop, failed), c.size) << c.right;
    EXPECT_FALSE(failed);
  }
  bool failed = false;
  TStitchData none;
  EXPECT_EQ(HoopSize(none, nullptr, kNoHoop, failed), (THoopSize{0, 0}));
}

// A range grows to size/2 on each side of zero unless it already reaches further. Size 1000 with
// -100..200 gives -500..500, a start of -700 is kept, 1001 also gives -500..500, and size 0 leaves
// -5..5 alone.
TEST(HoopSize, WideningCentresTheHoopOnTheStartPoint) {
  struct Case {
    std::int32_t size, smallest, largest, wantSmallest, wantLargest;
  } cases[] = {
      {1000, -100, 200, -500, 500},
      {1000, -700, 200, -700, 500},
      {1001, 0, 0, -500, 500},
      {0, -5, 5, -5, 5},
  };
  for (auto c : cases) {
    WidenForHoop(c.size, c.smallest, c.largest);
    EXPECT_EQ(c.smallest, c.wantSmallest);
    EXPECT_EQ(c.largest, c.wantLargest);
  }
}

}  // namespace
}  // namespace thumbrix
