#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/file_access.h"
#include "core/stitch_file.h"
#include "formats/families.h"
#include "tests/support/test_support.h"

namespace thumbrix {
namespace {

using test::Bytes;
namespace fs = std::filesystem;

constexpr std::uint8_t kDsb = variant::Dsb, kUxy = variant::Uxy, kDat = variant::Dat, kT03 = variant::T03;

using test::Height;
using test::TTranslated;
using test::Width;

TTranslated Translate(const fs::path& source, std::uint8_t variant) {
  return test::Translate(TranslateDsbFamily, source, variant);
}

TTranslated TranslateBytes(const Bytes& bytes, std::uint8_t variant) {
  return test::TranslateBytes(TranslateDsbFamily, bytes, variant);
}

using test::Concat;

const Bytes kSteps = {0x80, 10, 20, 0xA0, 5, 5};  // two stitches that make a valid design
const Bytes kEndRecord = {0xF8, 0, 0};

TEST(TranslateDsbFamily, RecordRules) {
  // clang-format off
  struct Case {
    const char* name;
    std::uint8_t variant;
    Bytes file;
    bool written;
    Bytes expected;  // records written
  } cases[] = {
      {".dsb records behind 512 bytes are copied up to the end record", kDsb,
       Concat({Bytes(512, 0x20), kSteps, kEndRecord, {0x10, 0x05}}), true, Concat({kSteps, kEndRecord})},
      {"records after the end record are not read", kDsb,
       Concat({Bytes(512, 0x20), kSteps, kEndRecord, {0x10, 0x05, 0x05, 0x80, 1, 1}}), true,
       Concat({kSteps, kEndRecord})},
      {"a missing end record is added, a trailing byte dropped", kDsb, Concat({Bytes(512, 0x20), kSteps, {0x80}}),
       true, Concat({kSteps, kEndRecord})},
      {".uxy and .uNN skip 256 bytes", kUxy, Concat({Bytes(256, 0x30), kSteps, kEndRecord}), true,
       Concat({kSteps, kEndRecord})},
      {".t03 skips 12 bytes", kT03, Concat({Bytes(12, 0), kSteps, kEndRecord}), true, Concat({kSteps, kEndRecord})},
      {".dat whose first two records are marked is copied unchanged", kDat,
       {0x80, 5, 5, 0x80, 5, 5, 0x80, 5, 5, 0x98, 0, 0}, true, {0x80, 5, 5, 0x80, 5, 5, 0x80, 5, 5, 0x98, 0, 0}},
      {"an unmarked record makes the whole file bad", kT03,
       Concat({Bytes(12, 0), kSteps, {0x10, 0x05, 0x05}, kSteps, kEndRecord}), false, {}},
      {".dat whose first records are not Barudan records, nor of the other layouts, is bad", kDat,
       Concat({{0x05, 0x80, 0x05}, kSteps}), false, {}},
      {"headerless .dat of signed moves: y down, x to the left", kDat,
       {0x05, 0xFD, 0x00, 0xFE, 0x02, 0x01, 0x00, 0x00, 0x09, 0x01, 0x01, 0x01, 0, 0, 0x08, 0, 0, 0x10, 9, 9, 0x01},
       true, {0xC1, 5, 3, 0xA0, 2, 2, 0xE8, 0, 0, 0xE0, 1, 1, 0xE7, 0, 0, 0xF8, 0, 0}},
      {"headerless .dat with a function byte of no layout is bad", kDat, {0x05, 0xFD, 0x00, 0x01, 0x01, 0x33}, false,
       {}},
  };
  // clang-format on
  for (const auto& c : cases) {
    auto t = TranslateBytes(c.file, c.variant);
    // A bad file leaves no target but does not set the failure flag itself.
    EXPECT_FALSE(t.Failed) << c.name;
    EXPECT_EQ(t.Written, c.written) << c.name;
    EXPECT_EQ(t.Records, c.expected) << c.name;
  }
}

TEST(TranslateDsbFamily, SingleNeedleDesigns) {
  // A design whose colour changes all select one needle was sewn on another
  // needle first: the selects become plain colour changes, so that it is not
  // drawn in one colour. Designs that select several needles keep them.
  struct Case {
    const char* name;
    Bytes records;   // after kSteps
    Bytes expected;  // after kSteps, end record included
  } cases[] = {
      {"one needle, twice", {0xEA, 0, 0, 0xC0, 0, 3, 0xCA, 0, 2}, {0xE8, 0, 0, 0xC0, 0, 3, 0xC8, 0, 2, 0xF8, 0, 0}},
      {"two needles stay", {0xEA, 0, 0, 0xC0, 0, 3, 0xE9, 0, 0}, {0xEA, 0, 0, 0xC0, 0, 3, 0xE9, 0, 0, 0xF8, 0, 0}},
      {"a needle beside a plain change stays",
       {0xE8, 0, 0, 0xC0, 0, 3, 0xE9, 0, 0},
       {0xE8, 0, 0, 0xC0, 0, 3, 0xE9, 0, 0, 0xF8, 0, 0}},
      {"needle 11 stays", {0x92, 0, 0, 0xE9, 0, 0}, {0x92, 0, 0, 0xE9, 0, 0, 0xF8, 0, 0}},
  };
  for (const auto& c : cases) {
    auto t = TranslateBytes(Concat({Bytes(12, 0), kSteps, c.records}), kT03);
    EXPECT_FALSE(t.Failed) << c.name;
    EXPECT_EQ(t.Records, Concat({kSteps, c.expected})) << c.name;
  }
}

TEST(TranslateDsbFamily, StarKeepsItsTwoColours) {
  // libemb__Star.DSB selects needle 2 once, between outline and fill, and
  // names no needle before; its header says one colour change (CO: 1). The
  // .dst of the same star has two colours as well.
  for (const char* file : {"dsb/libemb__Star.DSB", "dst/libemb__Star.DST", "u01/libemb__Star.u01"}) {
    auto path = test::SamplesDir() / file;
    if (!FileExistsQuiet(path)) GTEST_SKIP() << "samples not found: " << path;
    auto req = test::Preview(path);
    ASSERT_FALSE(req.Failed) << file;
    EXPECT_EQ(req.ColoursUsed, 2) << file;
    EXPECT_EQ(req.ThreadChanges, 2) << file;
  }
}

TEST(TranslateDsbFamily, RejectsWhatHoldsNoDesign) {
  Bytes far(12, 0);  // .t03 records that move 90 x 127 to the right
  for (int i = 0; i < 90; ++i) far.insert(far.end(), {0x80, 0, 127});
  far.insert(far.end(), kEndRecord.begin(), kEndRecord.end());
  struct Case {
    const char* name;
    std::uint8_t variant;
    Bytes file;
  } cases[] = {
      // Byte 3 unmarked, byte 5 zero and a size of a multiple of 6: the other .dat layout.
      {".dat of the other layout", kDat, {0x80, 5, 5, 0x05, 5, 0x00, 0x80, 5, 5, 0x98, 0, 0}},
      {"header only", kDsb, Bytes(512, 0x20)},
      {"file shorter than its header", kUxy, Bytes(100, 0x30)},
      {"end record alone", kT03, Concat({Bytes(12, 0), kEndRecord})},
      {"design beyond one metre", kT03, far},
  };
  for (const auto& c : cases) {
    auto t = TranslateBytes(c.file, c.variant);
    EXPECT_TRUE(t.Failed) << c.name;
    EXPECT_FALSE(t.Written) << c.name;
  }
}

// The other members carry no usable header: sizes and colours from the .dsb
// (or, for the star, .dst) header of the same design by the same writer;
// record counts by a walk over the file's records up to the end record.
TEST(TranslateDsbFamily, RealSamples) {
  test::ExpectSampleFigures(
      Translate, {
                     {"uxy/libemb__Embroidermodder.uxy", kUxy, 1112 + 1113, 257 + 257, 3495, 1},
                     {"uxy/libemb__geometric_objects.uxy", kUxy, 412 + 411, 424 + 424, 8334, 4},
                     {"u01/libemb__Star.u01", kUxy, 296 + 295, 311 + 312, 2550, 3},  // needle 2, then back to needle 1
                     {"t03/libemb__shamrockin.t03", kT03, 249 + 250, 246 + 247, 1492, 1},
                     {"t03/libemb__geometric_objects.t03", kT03, 412 + 411, 424 + 424, 8334, 4},
                     {"dat/rustcat__rectangle.dat", kDat, 20 + 20, 20 + 20, 33, 1},
                 });
}

TEST(TranslateDsbFamily, HandDecodedRectangle) {
  // rustcat__rectangle.dat: a jump (-20, +20), 29 stitches around a 40 x 40
  // square, a trim, the jump (+20, -20) back and the end: 33 records, copied
  // as they are.
  auto path = test::SamplesDir() / "dat/rustcat__rectangle.dat";
  if (!FileExistsQuiet(path)) GTEST_SKIP() << "samples not found: " << path;
  auto t = Translate(path, kDat);
  ASSERT_FALSE(t.Failed);
  EXPECT_EQ(t.Records, test::ReadFileBytes(path));
  EXPECT_EQ(Bytes(t.Records.end() - 9, t.Records.end()), (Bytes{0xE7, 0, 0, 0xC1, 20, 20, 0xF8, 0, 0}));
}

}  // namespace
}  // namespace thumbrix
