#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "core/byte_reader.h"
#include "core/file_access.h"
#include "core/stitch_file.h"
#include "formats/families.h"
#include "tests/support/test_support.h"

namespace thumbrix {
namespace {

using test::Bytes;
namespace fs = std::filesystem;

// Encodes a move of -121..121 per axis as a DST record; `type` is the b3 base
// (0x03 stitch, 0x83 jump, 0xC3 colour change, 0xF3 end).
std::array<std::uint8_t, 3> EncodeDst(int dx, int dy, std::uint8_t type) {
  std::uint8_t b[3] = {0, 0, type};
  struct Weight {
    int value, byte, xPlus, xMinus, yPlus, yMinus;
  };
  constexpr Weight kWeights[] = {
      {81, 2, 2, 3, 5, 4}, {27, 1, 2, 3, 5, 4}, {9, 0, 2, 3, 5, 4}, {3, 1, 0, 1, 7, 6}, {1, 0, 0, 1, 7, 6}};
  auto put = [&](int& v, bool isX) {
    for (const auto& w : kWeights) {
      // Balanced ternary digit for this weight: what remains must fit the lower weights.
      int lower = (w.value - 1) / 2;
      if (v > lower) {
        b[w.byte] |= std::uint8_t(1 << (isX ? w.xPlus : w.yPlus));
        v -= w.value;
      } else if (v < -lower) {
        b[w.byte] |= std::uint8_t(1 << (isX ? w.xMinus : w.yMinus));
        v += w.value;
      }
    }
  };
  put(dx, true);
  put(dy, false);
  return {b[0], b[1], b[2]};
}

struct TTranslated {
  bool Failed = false;
  Bytes Records;  // the stitch file without its header
};

TTranslated Translate(const fs::path& source, std::uint8_t variant) {
  const Bytes file = test::ReadFileBytes(source);
  TStitchData bytes;
  TWorkBuffer buffer;
  TTranslated out;
  TTranslateCall call(file, bytes, buffer, out.Failed);
  call.Variant = variant;
  TranslateDstFamily(call);
  if (bytes.size() > kStitchHeaderSize) out.Records.assign(bytes.begin() + kStitchHeaderSize, bytes.end());
  return out;
}

// A .tap file (no header) of the given records.
TTranslated TranslateTap(const std::vector<std::array<std::uint8_t, 3>>& records) {
  test::TTempDir dir;
  Bytes bytes;
  for (const auto& r : records) bytes.insert(bytes.end(), r.begin(), r.end());
  return Translate(dir.Write("d.tap", bytes), variant::Tap);
}

TEST(DstEncoding, EncoderRoundTripsThroughTheTranslator) {
  // Every value of one axis, each as a stitch from the origin and back.
  std::vector<std::array<std::uint8_t, 3>> records;
  for (int v = -121; v <= 121; ++v) {
    records.push_back(EncodeDst(v, -v, 0x03));
    records.push_back(EncodeDst(-v, v, 0x03));
  }
  records.push_back(EncodeDst(0, 0, 0xF3));
  auto t = TranslateTap(records);
  ASSERT_FALSE(t.Failed);
  ASSERT_EQ(t.Records.size(), 3 * records.size());
  for (int i = 0, v = -121; v <= 121; ++v, i += 2) {
    EXPECT_EQ(RecordDx(&t.Records[3 * i]), v);
    EXPECT_EQ(RecordDy(&t.Records[3 * i]), -v);
  }
}

TEST(TranslateDstFamily, RecordRules) {
  using R = std::array<std::uint8_t, 3>;
  const R kMove = EncodeDst(20, 10, 0x03);  // keeps the design valid
  struct Case {
    const char* name;
    std::vector<R> input;
    Bytes expected;  // records written, end record included
  } cases[] = {
      {"zero stitch of the stitch pattern is kept",
       {kMove, {0, 0, 0x03}, {0, 0, 0xF3}},
       {0x80, 10, 20, 0xE0, 0, 0, 0xF8, 0, 0}},
      {"zero move of another class is dropped", {kMove, {0, 0, 0x43}, {0, 0, 0xF3}}, {0x80, 10, 20, 0xF8, 0, 0}},
      {"moved record of another class is a stitch",
       {kMove, {0x01, 0, 0x43}, {0, 0, 0xF3}},
       {0x80, 10, 20, 0xC0, 0, 1, 0xF8, 0, 0}},
      {"weight 81 bits cancel", {kMove, {0x01, 0, 0x0F}, {0, 0, 0xF3}}, {0x80, 10, 20, 0xC0, 0, 1, 0xF8, 0, 0}},
      {"weight 81", {kMove, {0, 0, 0x07}, {0, 0, 0xF3}}, {0x80, 10, 20, 0xC0, 0, 81, 0xF8, 0, 0}},
      {"invalid key is dropped", {kMove, {0x03, 0, 0x03}, {0, 0, 0xF3}}, {0x80, 10, 20, 0xF8, 0, 0}},
      {"no end record gets one", {kMove}, {0x80, 10, 20, 0xF8, 0, 0}},
      {"jump pair +13,-1 then back becomes one trim",
       {kMove, EncodeDst(13, -1, 0x83), EncodeDst(-13, 1, 0x83), {0, 0, 0xF3}},
       {0x80, 10, 20, 0xE7, 0, 0, 0xF8, 0, 0}},
      {"undone jump after a stitch gets a trim in front",
       {kMove, EncodeDst(50, 0, 0x83), EncodeDst(-50, 0, 0x83), {0, 0, 0xF3}},
       {0x80, 10, 20, 0xE7, 0, 0, 0xC1, 0, 50, 0xE1, 0, 50, 0xF8, 0, 0}},
      {"undone jump after a colour change gets none",
       {kMove, EncodeDst(0, 0, 0xC3), EncodeDst(50, 0, 0x83), EncodeDst(-50, 0, 0x83), {0, 0, 0xF3}},
       {0x80, 10, 20, 0xE8, 0, 0, 0xC1, 0, 50, 0xE1, 0, 50, 0xF8, 0, 0}},
  };
  for (const auto& c : cases) {
    auto t = TranslateTap(c.input);
    EXPECT_FALSE(t.Failed) << c.name;
    EXPECT_EQ(t.Records, c.expected) << c.name;
  }
}

TEST(TranslateDstFamily, TrimPatternReachesBackIntoTheWrittenFile) {
  // The +13,-1 jump is the 9,600th record: it is written out with the first
  // block before its reverse arrives.
  std::vector<std::array<std::uint8_t, 3>> records;
  for (int i = 0; i < 9599; ++i) records.push_back(EncodeDst(i % 2 ? 5 : -5, 1, 0x03));
  records.push_back(EncodeDst(13, -1, 0x83));
  records.push_back(EncodeDst(-13, 1, 0x83));
  records.push_back(EncodeDst(0, 0, 0xF3));
  auto t = TranslateTap(records);
  ASSERT_FALSE(t.Failed);
  ASSERT_EQ(t.Records.size(), 3u * (9599 + 2));
  EXPECT_EQ(Bytes(t.Records.end() - 6, t.Records.end()), (Bytes{0xE7, 0, 0, 0xF8, 0, 0}));
}

TEST(TranslateDstFamily, RejectsWhatHoldsNoDesign) {
  test::TTempDir dir;
  struct Case {
    const char* name;
    fs::path file;
    std::uint8_t variant;
  } cases[] = {
      {"end record alone", dir.Write("a.tap", {0, 0, 0xF3}), variant::Tap},
      {"header only", dir.Write("b.dst", Bytes(512, 0x20)), variant::Dst},
      {"end record with an invalid key", dir.Write("c.tap", {0x03, 0, 0xF3, 0x01, 0, 0x03}), variant::Tap},
  };
  for (const auto& c : cases) EXPECT_TRUE(Translate(c.file, c.variant).Failed) << c.name;
}

// Extents and record counts of the real samples. Widths and heights come from
// the +X/-X/+Y/-Y fields that the writing program stored in the DST header
// (the .tap/.exy/.t01 copies of a design share them); record counts are the
// records of the file, less one for each +13,-1 jump pair merged into a trim.
TEST(TranslateDstFamily, RealSamples) {
  struct Case {
    const char* file;
    std::uint8_t variant;
    int width, height;
  } cases[] = {
      {"dst/libemb__Star.DST", variant::Dst, 296 + 295, 311 + 312},
      {"dst/libemb__geometric_objects.dst", variant::Dst, 411 + 412, 424 + 424},
      {"dst/libemb__Embroidermodder.DST", variant::Dst, 1114 + 1111, 259 + 255},
      {"dst/inkpyemb__Hopea.DST", variant::Dst, 599 + 599, 246 + 246},
      {"dst/rustcat__rectangle.dst", variant::Dst, 40, 40},
      {"tap/libemb__geometric_objects.tap", variant::Tap, 823, 848},
      {"exy/libemb__Embroidermodder.exy", variant::Exy, 2225, 514},
      {"t01/rustcat__rectangle.t01", variant::T01, 40, 40},
  };
  for (const auto& c : cases) {
    auto path = test::SamplesDir() / c.file;
    if (!FileExistsQuiet(path)) GTEST_SKIP() << "samples not found: " << path;
    const Bytes file = test::ReadFileBytes(path);
    TStitchData target;
    TWorkBuffer buffer;
    bool failed = false;
    TTranslateCall call(file, target, buffer, failed);
    call.Variant = c.variant;
    TranslateDstFamily(call);
    ASSERT_FALSE(failed) << c.file;
    TScanResult s = ScanStitchFile(target, failed);
    EXPECT_EQ(s.Extent.MaxU - s.Extent.MinU, c.width) << c.file;
    EXPECT_EQ(s.Extent.MaxV - s.Extent.MinV, c.height) << c.file;
  }
}

TEST(TranslateDstFamily, HandDecodedRectangle) {
  // rustcat__rectangle.dst: 36 records; its closing jump (+13,-1) and reverse
  // become one trim, so 35 remain, ending in a jump (20,-20) and the end.
  auto path = test::SamplesDir() / "dst/rustcat__rectangle.dst";
  if (!FileExistsQuiet(path)) GTEST_SKIP() << "samples not found";
  auto t = Translate(path, variant::Dst);
  ASSERT_FALSE(t.Failed);
  ASSERT_EQ(t.Records.size(), 3u * 35);
  EXPECT_EQ(Bytes(t.Records.begin(), t.Records.begin() + 9), (Bytes{0xE1, 0, 0, 0xE1, 0, 0, 0xA1, 20, 20}));
  EXPECT_EQ(Bytes(t.Records.end() - 9, t.Records.end()), (Bytes{0xE7, 0, 0, 0xC1, 20, 20, 0xF8, 0, 0}));
}

}  // namespace
}  // namespace thumbrix
