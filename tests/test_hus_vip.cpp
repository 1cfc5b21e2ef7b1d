/*
 * Tests TranslateHusVip, which turns .hus and .vip files into stitch records. Sample files are
 * checked against the stitch count, colour count, bounds and thread bytes in their own headers,
 * and again through the whole preview. Hoop codes are checked on chosen samples. Hand-built .hus
 * files, a 42-byte header followed by three single-value ArCode sections, pin down how command and
 * move bytes become records. Patched copies of one sample show which damaged headers and section
 * offsets are refused.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/byte_reader.h"
#include "core/stitch_file.h"
#include "formats/families.h"
#include "tests/support/bit_writer.h"
#include "tests/support/test_support.h"

namespace thumbrix {
namespace {

using test::PutLE;
namespace fs = std::filesystem;

constexpr std::uint8_t kHus = variant::Hus, kVip = variant::Vip;

using test::TTranslated;

TTranslated Translate(const fs::path& source, std::uint8_t variant) {
  return test::TranslateIntoTemp(TranslateHusVip, source, variant);
}

// Header fields start at offset 4: the stitch and colour counts as 32-bit values, then the two
// corner bounds as 16-bit values at offsets 12 to 19, with X1 and Y1 before X2 and Y2.
struct THusHeader {
  std::int32_t StitchCount, ColourCount;
  std::int16_t X1, Y1, X2, Y2;
};

THusHeader ReadHeader(const std::vector<std::uint8_t>& bytes) {
  TByteReader in(bytes);
  in.Seek(4);
  // The elements of a braced initialiser are evaluated left to right, so the reads follow the
  // file's order. A constructor call in parentheses would leave that order unspecified.
  THusHeader h{in.S32LE(), in.S32LE(), in.S16LE(), in.S16LE(), in.S16LE(), in.S16LE()};
  return h;
}

TEST(TranslateHusVip, EverySampleMatchesItsHeader) {
  struct Folder {
    const char* name;
    std::uint8_t variant;
  } folders[] = {{"hus", kHus}, {"vip", kVip}};
  int seen = 0;
  for (const auto& folder : folders) {
    for (const auto& file : test::SampleFiles(folder.name)) {
      ++seen;
      auto bytes = test::ReadFileBytes(file);
      THusHeader h = ReadHeader(bytes);
      TTranslated r = Translate(file, folder.variant);
      ASSERT_FALSE(r.Failed) << file;
      // One record per stitch and the end record; one colour per colour change.
      EXPECT_EQ(r.Scan.RecordCount, h.StitchCount + 1) << file;
      EXPECT_EQ(r.Scan.ColourCount, h.ColourCount) << file;
      // The header's bounds are the design's extremes (the finalizer keeps the negated position).
      EXPECT_EQ(-r.Scan.Extent.MinU, std::max(h.X1, h.X2)) << file;
      EXPECT_EQ(-r.Scan.Extent.MaxU, std::min(h.X1, h.X2)) << file;
      EXPECT_EQ(-r.Scan.Extent.MinV, std::max(h.Y1, h.Y2)) << file;
      EXPECT_EQ(-r.Scan.Extent.MaxV, std::min(h.Y1, h.Y2)) << file;
      std::string threads;
      // Only .hus stores thread bytes, one per colour in every second byte from offset 42. For
      // .vip the translator must report none.
      if (folder.variant == kHus)
        for (int i = 0; i < h.ColourCount; ++i) threads.push_back(char(bytes[42 + 2 * std::size_t(i)]));
      EXPECT_EQ(r.Threads, threads) << file;
    }
  }
  if (seen == 0) GTEST_SKIP() << "no samples";
}

TEST(TranslateHusVip, EverySamplePreviewsAtItsHeaderSize) {
  int seen = 0;
  for (const char* folder : {"hus", "vip"}) {
    for (const auto& file : test::SampleFiles(folder)) {
      ++seen;
      THusHeader h = ReadHeader(test::ReadFileBytes(file));
      // The preview statistics keep the design's own extent, so its width and height equal the
      // distance between the header's bounds.
      PreviewRequest req = test::Preview(file);
      ASSERT_FALSE(req.Failed) << file;
      EXPECT_EQ(req.MaxX - req.MinX, std::abs(h.X1 - h.X2)) << file;
      EXPECT_EQ(req.MaxY - req.MinY, std::abs(h.Y1 - h.Y2)) << file;
    }
  }
  if (seen == 0) GTEST_SKIP() << "no samples";
}

TEST(TranslateHusVip, HoopCodesFollowTheDesignsReach) {
  struct Case {
    const char* file;
    std::uint8_t variant;
    std::uint8_t hoop;
  } cases[] = {
      // 222.8 x 51.8 mm reach: the 240 x 150 Viking hoop, the 225 x 140 Pfaff one.
      {"hus/libemb__Embroidermodder.hus", kHus, 252},
      {"vip/libemb__Embroidermodder.vip", kVip, 182},
      {"hus/libemb__Star.HUS", kHus, 255},  // signature 5D FC like .vip: not checked
      {"vip/libemb__geometric_objects.vip", kVip, 255},
  };
  for (const auto& c : cases) {
    fs::path file = test::SamplesDir() / c.file;
    // A missing sample skips the whole test, not just that case.
    if (!fs::exists(file)) GTEST_SKIP() << "no samples";
    TTranslated r = Translate(file, c.variant);
    ASSERT_FALSE(r.Failed) << c.file;
    EXPECT_EQ(r.Hoop, c.hoop) << c.file;
  }
}

using test::TBitWriter;

// An ArCode section of `count` copies of one byte: one block whose codes have
// a single symbol each.
std::vector<std::uint8_t> UniformSection(unsigned count, std::uint8_t value) {
  TBitWriter w;
  w.Put(count, 16).Put(0, 5).Put(0, 5).Put(0, 9).Put(value, 9).Put(0, 5).Put(0, 5);
  return w.Bytes();
}

// A .hus file of `count` identical stitches and no colour indices.
std::vector<std::uint8_t> UniformHus(unsigned count, std::uint8_t command, std::int8_t x, std::int8_t y) {
  // The header holds 42 zero bytes apart from the signature and the stitch count, so the colour
  // count and bounds stay 0. Each section's offset, written at 20, 24 and 28, is the file size
  // just before that section is appended. The command, X and Y sections therefore follow one
  // another from offset 42.
  std::vector<std::uint8_t> b(42);
  PutLE(b, 0, 0x00C8AF5B, 4);
  PutLE(b, 4, count, 4);
  const std::uint8_t values[3] = {command, std::uint8_t(x), std::uint8_t(y)};
  for (std::size_t i = 0; i < 3; ++i) {
    PutLE(b, 20 + 4 * i, std::int64_t(b.size()), 4);
    auto s = UniformSection(count, values[i]);
    b.insert(b.end(), s.begin(), s.end());
  }
  return b;
}

// The record's two numbers are the magnitudes of y and then x: x 5 and y -3 give 3 and 5. Three
// stitches plus the end record make four records, of which the first and third must match the
// case.
TEST(TranslateHusVip, CommandAndMoveBytesBecomeRecords) {
  struct Case {
    std::uint8_t command;
    std::int8_t x, y;
    TStitchRecord record;
  } cases[] = {
      {0x80, 5, -3, {0xC0, 3, 5}},     {0x81, -2, 7, {0xA1, 7, 2}},
      {0x84, 1, 1, {0x88, 1, 1}},       // a colour change that also moves
      {0x90, -128, 4, {0xA1, 4, 128}},  // unknown command: a jump; -128 keeps its magnitude
      {0x80, 0, 6, {0xA0, 6, 0}},       // a zero move carries its sign bit
  };
  for (const auto& c : cases) {
    test::TTempDir dir;
    fs::path file = dir.Write("design.hus", UniformHus(3, c.command, c.x, c.y));
    TTranslated r = Translate(file, kHus);
    ASSERT_FALSE(r.Failed) << int(c.command);
    ASSERT_EQ(r.RecordList.size(), 4u) << int(c.command);
    EXPECT_EQ(r.RecordList[0], c.record) << int(c.command);
    EXPECT_EQ(r.RecordList[2], c.record) << int(c.command);
    EXPECT_EQ(r.RecordList[3], (TStitchRecord{0xF8, 0, 0})) << int(c.command);
  }
}

TEST(TranslateHusVip, DamagedHeadersAndSectionsFailCleanly) {
  fs::path sample = test::SamplesDir() / "hus/rustcat__rectangle.hus";
  if (!fs::exists(sample)) GTEST_SKIP() << "no samples";
  const auto original = test::ReadFileBytes(sample);  // 33 stitches, 1 colour, sections at 44, 63, 90
  struct Case {
    const char* name;
    std::size_t at;
    std::int64_t value;
    int width;  // 0: truncate the file to `at` bytes instead
    bool fails;
  } cases[] = {
      {"shorter than the header", 41, 0, 0, true},
      {"no stitches", 4, 0, 4, true},
      {"negative stitch count", 4, -5, 4, true},
      {"stitch count beyond any design", 4, 1 << 23, 4, true},
      {"colour count equal to the stitch count", 8, 33, 4, true},
      {"no colours", 8, 0, 4, false},
      {"first X bound on the same side", 12, -1, 2, true},
      {"bounds 1 m apart", 14, 9990, 2, true},
      {"command section at 0", 20, 0, 4, true},
      {"X section before the commands", 24, 44, 4, true},
      {"Y section at the X section", 28, 63, 4, true},
      {"Y section at the end of the file", 28, 116, 4, true},
      {"Y section beyond the file", 28, 0x7FFFFFFF, 4, true},
      {"command section garbage", 44, 0xFFFFFFFF, 4, true},
      {"Y section cut short", 100, 0, 0, true},
  };
  // A width of 0 truncates the copy to `at` bytes. Otherwise `value` is written little-endian over
  // `width` bytes at `at`, and the rest of the sample is left as it was.
  for (const auto& c : cases) {
    auto bytes = original;
    if (c.width == 0) {
      bytes.resize(c.at);
    } else {
      PutLE(bytes, c.at, c.value, c.width);
    }
    test::TTempDir dir;
    TTranslated r = Translate(dir.Write("damaged.hus", bytes), kHus);
    EXPECT_EQ(r.Failed, c.fails) << c.name;
    // Written must be set exactly when translation succeeds, so a refused file leaves no output. A
    // file with no colours still translates, with no thread bytes.
    EXPECT_EQ(r.Written, !c.fails) << c.name;
    if (!c.fails) {
      EXPECT_EQ(r.Threads, "") << c.name;
    }
  }
}

}  // namespace
}  // namespace thumbrix
