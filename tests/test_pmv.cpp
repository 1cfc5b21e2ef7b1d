// Pfaff .pmv stitch patterns. No sample shows the format: the tests read a
// pattern made by hand (test::PmvPattern) whose figures are worked out below.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/families.h"
#include "tests/support/test_support.h"

namespace thumbrix {
namespace {

using test::Bytes;
using test::TTranslated;

TTranslated TranslatePmvBytes(const Bytes& file) { return test::TranslateBytes(TranslatePmv, file, 0, "d.pmv"); }

// The pattern's stitches, (x step, y position) in 0.25 mm: x adds up to 2, 6,
// 6, 2 (60 is -4), 2, then 3 and 2 (63 is -1); y stands at 2, 2, 6, 6, 2, then
// -1 (31) and -15 (17). In 0.1 mm, halves away from zero: (5, 5), (15, 5),
// (15, 15), (5, 15), (5, 5), (8, -3), (5, -38). The needle goes to the first
// without sewing.
TEST(TranslatePmv, HandMadePatternReadsAsWorkedOut) {
  const TTranslated t = TranslatePmvBytes(test::PmvPattern());
  ASSERT_FALSE(t.Failed);
  const std::vector<TStitchRecord> expected = {
      MakeRecord(kJump, 5, 5),      MakeRecord(kStitch, 10, 0),  MakeRecord(kStitch, 0, 10),
      MakeRecord(kStitch, -10, 0),  MakeRecord(kStitch, 0, -10), MakeRecord(kStitch, 3, -8),
      MakeRecord(kStitch, -3, -35), MakeRecord(kEnd, 0, 0),
  };
  EXPECT_EQ(t.RecordList, expected);
  EXPECT_EQ(test::Width(t.Scan), 15);   // 0 (the start) to 15
  EXPECT_EQ(test::Height(t.Scan), 53);  // -38 to 15
  EXPECT_EQ(t.Stitches, 6);
  EXPECT_EQ(t.Blocks, 1);
  EXPECT_EQ(t.Scan.ColourCount, 1);

  test::TTempDir dir;
  const PreviewRequest req = test::Preview(dir.Write("pattern.pmv", test::PmvPattern()));
  EXPECT_FALSE(req.Failed);
  EXPECT_EQ(req.ColourCount, 1);
}

// What holds no stitch fails; a file that ends inside a block, or whose count
// runs past its end, gives the stitches it holds.
TEST(TranslatePmv, ShortAndOddFilesEndCleanly) {
  const Bytes pattern = test::PmvPattern();
  const Bytes header(100, 0);
  auto block = [](std::uint16_t count, std::uint16_t length, const Bytes& pairs) {
    Bytes b;
    test::AppendLE(b, count, 2);
    test::AppendLE(b, length, 2);
    b.insert(b.end(), pairs.begin(), pairs.end());
    return b;
  };
  struct Case {
    std::string name;
    Bytes file;
    bool failed;
    int records;  // end record included
  } cases[] = {
      {"empty", {}, true, 0},
      {"header only", header, true, 0},
      {"header and a cut block head", test::Concat({header, {5, 0, 10}}), true, 0},
      {"the first block's length ends the stitches", test::Concat({header, block(2, 256, {2, 2, 4, 2})}), true, 0},
      {"count beyond the end", test::Concat({header, block(9, 18, {2, 2, 4, 2, 0, 6})}), false, 4},
      {"cut inside the last stitch", Bytes(pattern.begin(), pattern.begin() + 100 + 4 + 10 + 4 + 4 + 3), false, 7},
  };
  for (const Case& c : cases) {
    const TTranslated t = TranslatePmvBytes(c.file);
    EXPECT_EQ(t.Failed, c.failed) << c.name;
    EXPECT_EQ(t.Written, !c.failed) << c.name;
    EXPECT_EQ(t.Scan.RecordCount, c.records) << c.name;
  }
}

}  // namespace
}  // namespace thumbrix
