#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/byte_reader.h"
#include "formats/families.h"
#include "formats/xxx.h"
#include "tests/support/stitch_summary.h"
#include "tests/support/test_support.h"

namespace thumbrix {
namespace {

using test::Bytes;
using Records = std::vector<TStitchRecord>;

constexpr const char* kOwnHeaderSample = "pembroider__PEmbroider_bitmap_image_2.xxx";

// A file whose end value E points at the 0x7F 0x7F end mark behind `stream`,
// unless `endValue` says otherwise.
Bytes XxxFile(const Bytes& stream, long endValue = -1, bool endMark = true) {
  Bytes file(256 + stream.size() + (endMark ? 2 : 0), 0);
  std::uint32_t e = endValue >= 0 ? std::uint32_t(endValue) : std::uint32_t(256 + stream.size());
  for (int i = 0; i < 4; ++i) file[252 + i] = std::uint8_t(e >> (8 * i));
  std::copy(stream.begin(), stream.end(), file.begin() + 256);
  if (endMark) file[file.size() - 2] = file[file.size() - 1] = 0x7F;
  return file;
}

TEST(Xxx, TranslatesStreams) {
  struct Case {
    const char* name;
    Bytes file;
    Records records;
  } cases[] = {
      {"jump marker takes the next pair as a move",
       XxxFile({0x7F, 0x01, 0x7E, 0x10, 0x05, 0x05}),
       {{0x81, 0x10, 0x7E}, {0x80, 0x05, 0x05}, {0xF8, 0, 0}}},
      {"zero moves",
       XxxFile({0x00, 0x00, 0x7F, 0x01, 0x00, 0x00, 0x03, 0x04}),
       {{0xE0, 0, 0}, {0xE1, 0, 0}, {0x80, 0x04, 0x03}, {0xF8, 0, 0}}},
      {"trim marker", XxxFile({0x7F, 0x03, 0x05, 0xFB}), {{0xC7, 0x05, 0x05}, {0xF8, 0, 0}}},
      {"long move in pieces of 38",
       XxxFile({0x7E, 0x64, 0x00, 0x00, 0x00, 0x01, 0x01}),
       {{0xC1, 0x00, 0x26}, {0xC1, 0x00, 0x26}, {0xC1, 0x00, 0x18}, {0x80, 0x01, 0x01}, {0xF8, 0, 0}}},
      {"a split move stays a jump to its end",
       XxxFile({0x7D, 0x2C, 0x01, 0xF6, 0xFF}),
       {{0xC1, 0x04, 0x7F}, {0xC1, 0x04, 0x7F}, {0xC1, 0x02, 0x2E}, {0xF8, 0, 0}}},
      {"stream ends at E when the end mark lies there",
       XxxFile({0x01, 0x01, 0x7F, 0x7F, 0x05, 0x05}, 258, false),
       {{0x80, 0x01, 0x01}, {0xF8, 0, 0}}},
      {"otherwise 256 bytes later",
       XxxFile({0x01, 0x01, 0x02, 0x02, 0x03, 0x03}, 258, false),
       {{0x80, 0x01, 0x01}, {0x80, 0x02, 0x02}, {0x80, 0x03, 0x03}, {0xF8, 0, 0}}},
      {"a long move cut short by the end of the file",
       XxxFile({0x01, 0x01, 0x7D, 0x05, 0x00}, -1, false),
       {{0x80, 0x01, 0x01}, {0xF8, 0, 0}}},
  };
  for (const auto& c : cases) {
    test::TTempDir dir;
    auto run = test::RunTranslator(TranslateXxx, dir.Write("d.xxx", c.file));
    ASSERT_FALSE(run.Failed) << c.name;
    EXPECT_EQ(test::ReadStitchRecords(run.Target), c.records) << c.name;
  }
}

TEST(Xxx, NumbersColoursInTheThreadList) {
  Bytes stream = {0x01, 0x01};
  for (int i = 0; i < 21; ++i) stream.insert(stream.end(), {0x7F, 0x08});
  stream.insert(stream.end(), {0x7F, 0x0B, 0x02, 0x02});
  test::TTempDir dir;
  auto run = test::RunTranslator(TranslateXxx, dir.Write("d.xxx", XxxFile(stream)));
  ASSERT_FALSE(run.Failed);
  std::string expected(1, char(1));
  for (int i = 0; i < 21; ++i) expected.push_back(char(i % 20 + 2 > 20 ? i % 20 + 2 - 20 : i % 20 + 2));
  expected.push_back(char(3));
  EXPECT_EQ(run.ThreadList, expected);
  EXPECT_EQ(test::SummariseStitchFile(run.Target).ColourChanges, 22);
}

TEST(Xxx, ChoosesTheHoopByReach) {
  struct Case {
    std::int16_t maxU, minU, maxV, minV;
    std::uint8_t hoop;
  } cases[] = {
      {200, -200, 200, -200, 150},  // within 55 x 55 mm
      {275, -10, 10, -10, 151},     // 55 mm on one side is not inside the smallest hoop
      {1000, -10, 10, -10, 153},    // 100 mm to one side
      {600, -600, 1100, -1100, 152}, {1500, -10, 10, -10, 154}, {2500, -10, 10, -10, kNoHoop},
  };
  for (const auto& c : cases) {
    TStitchExtent e;
    e.MaxU = c.maxU, e.MinU = c.minU, e.MaxV = c.maxV, e.MinV = c.minV;
    EXPECT_EQ(XxxHoopFor(e), c.hoop) << c.maxU << " " << c.minU << " " << c.maxV << " " << c.minV;
  }
}

TEST(Xxx, DamagedFilesFailCleanly) {
  struct Case {
    const char* name;
    Bytes file;
  } cases[] = {
      {"empty", {}},
      {"header only", Bytes(256, 0)},
      {"negative end value reads nothing", XxxFile({0x05, 0x05, 0x06, 0x06}, 0xFFFFFFF0, false)},
      {"controls only", XxxFile({0x7F, 0x08, 0x7F, 0x01})},
      {"huge end value over a single byte", XxxFile({0x05}, 0x7FFFFFFF, false)},
  };
  for (const auto& c : cases) {
    test::TTempDir dir;
    auto run = test::RunTranslator(TranslateXxx, dir.Write("d.xxx", c.file));
    EXPECT_TRUE(run.Failed) << c.name;
    EXPECT_FALSE(!run.Target.empty()) << c.name;
  }
}

// Every sample translates. The header states the size (width at 0x2D, height
// at 0x2F, 0.1 mm) and the number of colours (byte 0x27). One sample's writer
// fills the header its own way (hoop size, no end value): it is not compared.
TEST(Xxx, SamplesMatchTheirHeader) {
  auto files = test::SampleFiles("xxx");
  if (files.empty()) GTEST_SKIP() << "no samples in " << test::SamplesDir();
  for (const auto& file : files) {
    test::TTempDir dir;
    auto run = test::RunTranslator(TranslateXxx, file);
    ASSERT_FALSE(run.Failed) << file;
    auto s = test::SummariseStitchFile(run.Target);
    EXPECT_TRUE(s.EndsWithEnd) << file;
    EXPECT_LE(s.LargestMagnitude, 127) << file;
    if (file.filename() == kOwnHeaderSample) continue;
    auto bytes = test::ReadFileBytes(file);
    TByteReader header(bytes);
    header.Seek(0x2D);
    int width = header.U16LE(), height = header.U16LE();
    EXPECT_EQ(s.Width, width) << file;
    EXPECT_EQ(s.Height, height) << file;
    EXPECT_EQ(run.ThreadList.size(), std::size_t(bytes[0x27])) << file;
    EXPECT_EQ(s.ColourChanges + 1, int(bytes[0x27])) << file;
  }
}

// Its writer puts the stream's first bytes where the end value belongs, so
// the stream runs to the end of the file unless the end mark stops it.
TEST(Xxx, SampleWithoutEndValueStopsAtItsEndMark) {
  auto path = test::SamplesDir() / "xxx" / kOwnHeaderSample;
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "missing sample " << path;
  test::TTempDir dir;
  auto run = test::RunTranslator(TranslateXxx, path);
  ASSERT_FALSE(run.Failed);
  auto s = test::SummariseStitchFile(run.Target);
  // The bytes behind the end mark would add a stray stitch 2 mm upwards.
  EXPECT_EQ(s.Height, 471);
  EXPECT_EQ(s.Width, 395);
}

TEST(Xxx, PreviewsInTheFileColours) {
  auto path = test::SamplesDir() / "xxx/libemb__Star.XXX";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "missing sample " << path;
  PreviewRequest req = test::Preview(path);
  ASSERT_FALSE(req.Failed);
  EXPECT_EQ(req.ColourCount, 2);  // the header's colour count
  EXPECT_NE(req.Palette[1], req.Palette[2]);
  EXPECT_EQ(req.MaxX - req.MinX, 591);
  EXPECT_EQ(req.MaxY - req.MinY, 623);
}

}  // namespace
}  // namespace thumbrix
