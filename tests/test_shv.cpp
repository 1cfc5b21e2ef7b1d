/*
 * Tests the .shv family translator by turning sample files and hand-built byte images into
 * temporary stitch files, then checking the record lists, thread strings, extents and hoop bytes
 * that come out. Every .shv and .sh2 translation goes through Translate, and BoxOf turns the
 * negated extent back into design coordinates so that boxes can be compared with hand-checked
 * values and with the .hus twins. Tests driven by samples skip when the samples folder holds none.
 * The synthetic tests build .sh2 files with MakeSh2 or lay out an .shv byte by byte, and the
 * damage test only requires that output is written exactly when translation did not fail.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "core/stitch_file.h"
#include "formats/families.h"
#include "tests/support/test_support.h"

namespace thumbrix {
namespace {
namespace fs = std::filesystem;

// Variant codes passed through to the translators: kSh2 makes TranslateShv read the short header
// MakeSh2 builds, kShv the header with the 86-byte banner, and kHus goes to TranslateHusVip for
// the twin comparison.
constexpr std::uint8_t kShv = variant::Shv, kSh2 = variant::Sh2, kHus = variant::Hus;

using test::TTranslated;

// Translates into a temporary target, so each call's records, threads and scan figures are
// independent of the other calls.
TTranslated Translate(const fs::path& source, std::uint8_t variant) {
  return test::TranslateIntoTemp(TranslateShv, source, variant);
}

// Design extremes in 0.1 mm, x right and y up.
struct TBox {
  int MinX, MaxX, MinY, MaxY;
  // The defaulted equality lets EXPECT_EQ compare all four extremes at once.
  bool operator==(const TBox&) const = default;
};
// The extent stores negated positions (u = -x, v = -y), so each design minimum is minus the
// opposite maximum; MinU -10 and MaxU 20 give MinX -20 and MaxX 10.
TBox BoxOf(const TStitchExtent& e) { return {-e.MaxU, -e.MinU, -e.MaxV, -e.MinV}; }

TEST(TranslateShv, SamplesDecodeAsHandChecked) {
  // Colours and threads as the files' colour tables give them; the boxes agree
  // with the same designs' .hus files to 0.1 mm; the rectangle walked by hand.
  struct Case {
    const char* file;
    int stitches, jumps, colours;
    // One thread code byte per colour, in the order the colours are used.
    std::string threads;
    TBox box;
    // The hoop byte as the translator reports it, compared verbatim.
    std::uint8_t hoop;
  } cases[] = {
      {"embmod__Embroidermodder.SHV", 3406, 17, 1, "\x0D", {-1111, 1114, -255, 259}, 252},
      {"libemb__Embroidermodder.shv", 3395, 28, 1, "\x01", {-1113, 1112, -257, 257}, 252},
      {"libemb__Star.SHV", 2539, 2, 2, "\x17\x0C", {-295, 296, -312, 311}, 255},
      {"libemb__geometric_objects.shv", 8266, 25, 4, {1, 20, 4, 7}, {-411, 412, -424, 424}, 255},
      {"libemb__shamrockin.shv", 1471, 4, 1, "\x02", {-250, 249, -247, 246}, 255},
      // 37 pairs: a long jump to the corner, 28 short stitches, a trim-like
      // (0x80, 0x03) that does nothing, a long jump back.
      {"rustcat__rectangle.shv", 28, 2, 1, "\x07", {-20, 20, -20, 20}, 255},
  };
  for (const auto& c : cases) {
    fs::path file = test::SamplesDir() / "shv" / c.file;
    // GTEST_SKIP returns from the whole test, so one missing sample skips every remaining case,
    // not just this one.
    if (!fs::exists(file)) GTEST_SKIP() << "no samples";
    TTranslated r = Translate(file, kShv);
    ASSERT_FALSE(r.Failed) << c.file;
    EXPECT_EQ(r.Count(kStitch), c.stitches) << c.file;
    EXPECT_EQ(r.Count(kJump), c.jumps) << c.file;
    EXPECT_EQ(r.Scan.ColourCount, c.colours) << c.file;
    EXPECT_EQ(r.Threads, c.threads) << c.file;
    EXPECT_EQ(BoxOf(r.Scan.Extent), c.box) << c.file;
    EXPECT_EQ(r.Hoop, c.hoop) << c.file;
  }
}

// Only the spans of the preview and the translation are compared, so the two may place the
// design's origin differently and still pass.
TEST(TranslateShv, EverySamplePreviews) {
  auto files = test::SampleFiles("shv");
  if (files.empty()) GTEST_SKIP() << "no samples";
  for (const auto& file : files) {
    TTranslated r = Translate(file, kShv);
    PreviewRequest req = test::Preview(file);
    ASSERT_FALSE(req.Failed) << file;
    TBox box = BoxOf(r.Scan.Extent);
    EXPECT_EQ(req.MaxX - req.MinX, box.MaxX - box.MinX) << file;
    EXPECT_EQ(req.MaxY - req.MinY, box.MaxY - box.MinY) << file;
  }
}

// Pairs .shv and .hus samples whose stems match case-insensitively; every stem pair found adds one
// comparison.
TEST(TranslateShv, SameDesignAsHusHasTheSameSizeAndColours) {
  auto lower = [](std::string s) {
    for (auto& ch : s) ch = char(std::tolower(ch));
    return s;
  };
  int pairs = 0;
  for (const auto& shv : test::SampleFiles("shv")) {
    for (const auto& hus : test::SampleFiles("hus")) {
      if (lower(shv.stem().string()) != lower(hus.stem().string())) continue;
      ++pairs;
      TTranslated s = Translate(shv, kShv);
      TTranslated h = test::TranslateIntoTemp(TranslateHusVip, hus, kHus);
      ASSERT_FALSE(s.Failed || h.Failed) << shv;
      TBox bs = BoxOf(s.Scan.Extent), bh = BoxOf(h.Scan.Extent);
      // The writers round the same design to within 0.1 mm.
      EXPECT_NEAR(bs.MinX, bh.MinX, 1) << shv;
      EXPECT_NEAR(bs.MaxX, bh.MaxX, 1) << shv;
      EXPECT_NEAR(bs.MinY, bh.MinY, 1) << shv;
      EXPECT_NEAR(bs.MaxY, bh.MaxY, 1) << shv;
      EXPECT_EQ(s.Scan.ColourCount, h.Scan.ColourCount) << shv;
      // The tolerance is 1% of the .hus count plus one in integer division, so 3406 stitches may
      // differ by 3406 / 100 + 1 = 35.
      EXPECT_NEAR(s.Count(kStitch), h.Count(kStitch), h.Count(kStitch) / 100 + 1) << shv;
    }
  }
  // The skip comes after the loops because a pair can only be known to be missing once every name
  // has been compared.
  if (pairs == 0) GTEST_SKIP() << "no samples";
}

struct TColour {
  // Number of coordinate pairs this colour covers, written high byte first; control pairs count
  // toward it too.
  std::uint16_t pairs;
  std::uint8_t code;
};

// A .sh2 file: colour count, name, 7-byte colour records, then the pairs.
std::vector<std::uint8_t> MakeSh2(const std::vector<TColour>& colours, const std::vector<std::uint8_t>& stream) {
  // A 29-byte header whose first byte holds the colour count; the other 28 stay zero.
  std::vector<std::uint8_t> b(29);
  b[0] = std::uint8_t(colours.size());
  for (const auto& c : colours) {
    // Each colour record is the big-endian pair count, the colour code, then four zero bytes.
    std::uint8_t record[7] = {std::uint8_t(c.pairs >> 8), std::uint8_t(c.pairs), c.code, 0, 0, 0, 0};
    b.insert(b.end(), record, record + 7);
  }
  b.insert(b.end(), stream.begin(), stream.end());
  return b;
}

TEST(TranslateShv, PairStreamsBecomeRecords) {
  struct Case {
    const char* name;
    std::vector<TColour> colours;
    std::vector<std::uint8_t> stream;
    std::vector<TStitchRecord> records;  // before the end record
    std::string threads;
  } cases[] = {
      {"short pairs, y pointing down", {{2, 1}}, {0x00, 0x05, 0x03, 0x00}, {{0xE0, 5, 0}, {0xC0, 0, 3}}, "\x01"},
      {"long move of 300: jumps all the way",
       {{5, 1}},
       {0x80, 0x01, 0x01, 0x2C, 0x00, 0x00, 0x80, 0x02, 0x00, 0x05},
       {{0xC1, 0, 127}, {0xC1, 0, 127}, {0xC1, 0, 46}, {0xE0, 5, 0}},
       "\x01"},
      {"a component beyond 1 m becomes 0", {{3, 1}}, {0x80, 0x01, 0x27, 0x11, 0x00, 0x0A}, {{0xE1, 10, 0}}, "\x01"},
      {"a first colour of no pairs changes colour at once",
       {{0, 1}, {2, 2}},
       {0x05, 0x05, 0x05, 0x05},
       {{0xE8, 0, 0}, {0xC0, 5, 5}, {0xC0, 5, 5}},
       {1, 2}},
      {"control pairs count toward the colour",
       {{3, 4}, {1, 5}},
       {0x80, 0x01, 0x80, 0x02, 0x01, 0x01, 0x02, 0x02},
       {{0xC0, 1, 1}, {0xE8, 0, 0}, {0xC0, 2, 2}},
       {4, 5}},
      {"an X word left pending by long mode off is dropped",
       {{6, 1}},
       {0x80, 0x01, 0x00, 0x64, 0x80, 0x02, 0x03, 0x03},
       {{0xC0, 3, 3}},
       "\x01"},
      {"colour codes map to palette positions",
       {{1, 33}, {1, 13}, {1, 50}},
       {0x01, 0x01, 0x01, 0x01, 0x01, 0x01},
       {{0xC0, 1, 1}, {0xE8, 0, 0}, {0xC0, 1, 1}, {0xE8, 0, 0}, {0xC0, 1, 1}},
       {13, 13, 50}},
  };
  // Each case's expected list stops before the end record, which the loop appends. Records hold at
  // most 127 per component, so the long move of 300 comes out as 127 + 127 + 46.
  for (const auto& c : cases) {
    test::TTempDir dir;
    TTranslated r = Translate(dir.Write("design.sh2", MakeSh2(c.colours, c.stream)), kSh2);
    ASSERT_FALSE(r.Failed) << c.name;
    auto records = c.records;
    records.push_back({0xF8, 0, 0});
    EXPECT_EQ(r.RecordList, records) << c.name;
    EXPECT_EQ(r.Threads, c.threads) << c.name;
  }
}

// A long component of exactly 10000 (1 m in 0.1 mm) is kept, whereas 10001 is zeroed; it is walked
// as 78 jumps of 127 (9906) plus one of 94.
TEST(TranslateShv, LongMoveOfExactlyOneMetreIsKept) {
  test::TTempDir dir;
  auto file = dir.Write("design.sh2", MakeSh2({{3, 1}}, {0x80, 0x01, 0x27, 0x10, 0x00, 0x00}));
  TTranslated r = Translate(file, kSh2);
  ASSERT_FALSE(r.Failed);
  EXPECT_EQ(BoxOf(r.Scan.Extent), (TBox{0, 10000, 0, 0}));
  EXPECT_EQ(r.Count(kJump), 79);  // 78 pieces of 127 and one of 94
}

// The picture bytes and their padding have to be skipped exactly; otherwise the pair stream would
// start in the wrong place and neither the two (5, 5) stitches nor thread code 9 would come out.
TEST(TranslateShv, ExtendedPictureHeaderIsSkipped) {
  std::vector<std::uint8_t> b(86);                                  // banner
  b.push_back(0);                                                   // no name
  for (std::uint8_t v : {255, 255, 0, 0, 2, 0, 3}) b.push_back(v);  // A = B = 255, height 2, width 3
  b.insert(b.end(), 8 + 2 * 2, 0x44);                               // 8 bytes, then 2 rows of 2 bytes
  b.push_back(1);                                                   // one colour
  b.insert(b.end(), 18, 0);
  for (std::uint8_t v : {0, 0, 0, 2, 9}) b.push_back(v);  // 2 pairs, colour code 9
  b.insert(b.end(), 9, 0);
  for (std::uint8_t v : {0x05, 0x05, 0x05, 0x05}) b.push_back(v);
  test::TTempDir dir;
  TTranslated r = Translate(dir.Write("design.shv", b), kShv);
  ASSERT_FALSE(r.Failed);
  EXPECT_EQ(r.RecordList, (std::vector<TStitchRecord>{{0xC0, 5, 5}, {0xC0, 5, 5}, {0xF8, 0, 0}}));
  EXPECT_EQ(r.Threads, "\x09");
}

// Each sample is damaged in four ways: by truncating it, or by overwriting a length byte so that
// it points past the end. Byte 86 is read as the name length, so the picture size sits at 87 plus
// that length.
TEST(TranslateShv, DamagedFilesFailCleanly) {
  auto files = test::SampleFiles("shv");
  if (files.empty()) GTEST_SKIP() << "no samples";
  for (const auto& file : files) {
    const auto original = test::ReadFileBytes(file);
    struct Damage {
      const char* name;
      std::size_t at;  // truncate here, or overwrite one byte with `value`
      int value;       // -1: truncate
    } damages[] = {
        {"cut inside the banner", 40, -1},
        {"cut just after the colour count", original.size() / 2, -1},
        {"name length past the end", 86, 255},
        {"picture size past the end", 87 + std::size_t(original[86]), 250},
    };
    for (const auto& d : damages) {
      auto bytes = original;
      if (d.value < 0) {
        // Truncating to the smaller size leaves a file shorter than the cut unchanged.
        bytes.resize(std::min(d.at, bytes.size()));
      } else if (d.at < bytes.size()) {
        // An overwrite offset past the end leaves the bytes as they are.
        bytes[d.at] = std::uint8_t(d.value);
      }
      test::TTempDir dir;
      TTranslated r = Translate(dir.Write("damaged.shv", bytes), kShv);
      // Some damage still leaves a readable file, so failure is not demanded; the rule is only
      // that output exists exactly when translation did not fail.
      EXPECT_EQ(r.Written, !r.Failed) << file << ": " << d.name;
    }
  }
}

}  // namespace
}  // namespace thumbrix
