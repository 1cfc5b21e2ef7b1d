#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/file_access.h"
#include "core/preview_request.h"
#include "core/stitch_file.h"
#include "formats/families.h"
#include "tests/support/test_support.h"

namespace thumbrix {
namespace {

using test::Bytes;
namespace fs = std::filesystem;

using test::Height;
using test::TTranslated;
using test::Width;

TTranslated Translate(TTranslator translator, const fs::path& source) { return test::Translate(translator, source); }

TTranslated TranslateBytes(TTranslator translator, const Bytes& file) { return test::TranslateBytes(translator, file); }

// .t09: the KSM translator for the .t09 member.
void TranslateKsmT09(TTranslateCall& call) {
  call.Variant = variant::T09;
  TranslateKsm(call);
}

// A .ksm file: 512 header bytes, then records (|dy|, |dx|, flags).
Bytes Ksm(const Bytes& records) {
  Bytes b(512, 0);
  b.insert(b.end(), records.begin(), records.end());
  return b;
}

TEST(TranslateKsm, RecordRules) {
  struct Case {
    const char* name;
    Bytes records;
    Bytes expected;  // end record included
  } cases[] = {
      {"plain stitches are jumps until a 0x98 record",
       {5, 3, 0x80, 0, 0, 0x98, 5, 3, 0x80, 0, 0, 0x88},
       {0x81, 5, 3, 0xE0, 0, 0, 0x80, 5, 3, 0xF8, 0, 0}},
      {"0x40 is x negative, 0x20 y negative",
       {0, 0, 0x98, 5, 3, 0xC0, 5, 3, 0xA0, 0, 0, 0x88},
       {0xE0, 0, 0, 0xA0, 5, 3, 0xC0, 5, 3, 0xF8, 0, 0}},
      {"a colour change turns jump mode on until 0x99",
       {0, 0, 0x98, 1, 1, 0x80, 0, 0, 0x9B, 1, 1, 0x80, 0, 0, 0x99, 1, 1, 0x80, 0, 0, 0x88},
       {0xE0, 0, 0, 0x80, 1, 1, 0xE8, 0, 0, 0x81, 1, 1, 0xE0, 0, 0, 0x80, 1, 1, 0xF8, 0, 0}},
      {"needle codes",
       {1, 1, 0x8B, 0, 0, 0x90, 0, 0, 0x9D, 0, 0, 0x9E, 0, 0, 0x88},
       {0x89, 1, 1, 0xEE, 0, 0, 0xEF, 0, 0, 0xF0, 0, 0, 0xF8, 0, 0}},
      {"needles named from the second colour on: the first colour is needle 1",
       {0, 0, 0x98, 5, 3, 0x80, 0, 0, 0x8C, 5, 3, 0x80, 0, 0, 0x88},
       {0xE9, 0, 0, 0xE0, 0, 0, 0x80, 5, 3, 0xEA, 0, 0, 0x81, 5, 3, 0xF8, 0, 0}},
      {"0x93 trims, then jumps", {2, 2, 0x93, 0, 0, 0x88}, {0xE7, 0, 0, 0x81, 2, 2, 0xF8, 0, 0}},
      {"0x87 writes nothing; unknown codes jump",
       {2, 2, 0x87, 1, 1, 0x05, 1, 1, 0x9A, 0, 0, 0x88},
       {0x81, 1, 1, 0x81, 1, 1, 0xF8, 0, 0}},
      {"a missing end record is supplied", {2, 2, 0x97}, {0x81, 2, 2, 0xF8, 0, 0}},
      {"a trailing partial record is ignored", {2, 2, 0x97, 1, 1}, {0x81, 2, 2, 0xF8, 0, 0}},
  };
  for (const auto& c : cases) {
    auto t = TranslateBytes(TranslateKsm, Ksm(c.records));
    EXPECT_FALSE(t.Failed) << c.name;
    EXPECT_EQ(t.Records, c.expected) << c.name;
  }
}

TEST(Translate10o, RecordRules) {
  struct Case {
    const char* name;
    Bytes records;   // (flags, |dy|, |dx|)
    Bytes expected;  // end record included
  } cases[] = {
      {"stitches keep their signs",
       {0x80, 1, 2, 0xA0, 1, 2, 0xC0, 1, 2, 0x87, 0, 0},
       {0x80, 1, 2, 0xA0, 1, 2, 0xC0, 1, 2, 0xF8, 0, 0}},
      {"trim, colour change and jump",
       {0x81, 0, 0, 0x85, 0, 0, 0xB0, 20, 20, 0x87, 0, 0},
       {0xE7, 0, 0, 0xE8, 0, 0, 0xA1, 20, 20, 0xF8, 0, 0}},
      {"other codes are dropped", {0x8A, 0, 0, 0x80, 3, 3, 0x9F, 5, 5, 0x87, 0, 0}, {0x80, 3, 3, 0xF8, 0, 0}},
      {"the end keeps its movement, not its signs", {0x80, 3, 3, 0xE7, 3, 4, 0x80, 9, 9}, {0x80, 3, 3, 0x98, 3, 4}},
      {"a missing end is supplied", {0x80, 3, 3}, {0x80, 3, 3, 0xF8, 0, 0}},
  };
  for (const auto& c : cases) {
    auto t = TranslateBytes(Translate10o, c.records);
    EXPECT_FALSE(t.Failed) << c.name;
    EXPECT_EQ(t.Records, c.expected) << c.name;
  }
}

// No .100 sample is at hand: the records below follow the published layout
// (function, unused byte, x, y; sign in bit 7; 0x61 stitch, bit 0 move, any
// other function a colour change).
TEST(Translate100, RecordRules) {
  struct Case {
    const char* name;
    Bytes records;   // (function, unused, x, y)
    Bytes expected;  // end record included
  } cases[] = {
      {"stitches and jumps with sign-magnitude moves, y upwards",
       {0x61, 0, 5, 0x83, 0x03, 7, 0x94, 20},
       {0xC0, 3, 5, 0xA1, 20, 20, 0xF8, 0, 0}},
      {"a colour change before the first stitch names the first colour",
       {0x00, 0, 0, 0, 0x61, 0, 1, 1, 0x20, 0, 9, 9, 0x61, 0, 1, 1},
       {0x80, 1, 1, 0xE8, 0, 0, 0x80, 1, 1, 0xF8, 0, 0}},
      {"a long move is split",
       {0x61, 0, 0x7F, 0, 0x01, 0, 0x7F, 0x7F, 0x61, 0, 0x7F, 0x7F},
       {0xC0, 0, 0x7F, 0x81, 0x7F, 0x7F, 0x80, 0x7F, 0x7F, 0xF8, 0, 0}},
      {"a trailing partial record is ignored", {0x61, 0, 2, 2, 0x61, 0, 2}, {0x80, 2, 2, 0xF8, 0, 0}},
  };
  for (const auto& c : cases) {
    auto t = TranslateBytes(Translate100, c.records);
    EXPECT_FALSE(t.Failed) << c.name;
    EXPECT_EQ(t.Records, c.expected) << c.name;
  }
}

TEST(TranslateKsm10o, WhatHoldsNoDesignFails) {
  struct Case {
    const char* name;
    TTranslator translator;
    Bytes file;
  } cases[] = {
      {"empty .ksm", TranslateKsm, {}},
      {"header only", TranslateKsm, Ksm({})},
      {"no movement", TranslateKsm, Ksm({0, 0, 0x98, 0, 0, 0x9B, 0, 0, 0x88})},
      {"empty .10o", Translate10o, {}},
      {"dropped records only", Translate10o, {0x8A, 5, 5, 0x9F, 5, 5}},
      {"empty .100", Translate100, {}},
      {"colour changes only", Translate100, {0, 0, 5, 5, 0x40, 0, 5, 5}},
  };
  for (const auto& c : cases) {
    auto t = TranslateBytes(c.translator, c.file);
    EXPECT_TRUE(t.Failed) << c.name;
    EXPECT_FALSE(t.Written) << c.name;
  }
}

TEST(TranslateKsm10o, HandDecodedRectangles) {
  // Both start with a dropped record and a jump (-20, +20) into the corner of a
  // 40 x 40 square of 28 stitches, and jump (+20, -20) back at the end; the
  // .ksm then changes colour before its end, the .10o trims before the jump.
  struct Case {
    const char* file;
    TTranslator translator;
    Bytes tail;  // the last three records
  } cases[] = {
      {"ksm/rustcat__rectangle.ksm", TranslateKsm, {0xC1, 20, 20, 0xE8, 0, 0, 0xF8, 0, 0}},
      {"10o/rustcat__rectangle.10o", Translate10o, {0xE7, 0, 0, 0xC1, 20, 20, 0xF8, 0, 0}},
      {"t09/rustcat__rectangle.t09", TranslateKsmT09, {0xC1, 20, 20, 0xE8, 0, 0, 0xF8, 0, 0}},
  };
  for (const auto& c : cases) {
    auto path = test::SamplesDir() / c.file;
    if (!FileExistsQuiet(path)) GTEST_SKIP() << "samples not found: " << path;
    auto t = Translate(c.translator, path);
    ASSERT_FALSE(t.Failed) << c.file;
    ASSERT_EQ(t.Records.size(), 3u * 33) << c.file;
    EXPECT_EQ(Bytes(t.Records.begin(), t.Records.begin() + 3), (Bytes{0xA1, 20, 20})) << c.file;
    EXPECT_EQ(Bytes(t.Records.end() - 9, t.Records.end()), c.tail) << c.file;
    EXPECT_EQ(t.Stitches, 28) << c.file;
    EXPECT_EQ(Width(t.Scan), 40) << c.file;
    EXPECT_EQ(Height(t.Scan), 40) << c.file;
  }
}

// Sizes, moving stitches and colour blocks of the same designs as .dst files
// (another translator); -1 where the twins were digitised slightly differently.
TEST(TranslateKsm10o, SamplesMatchTheirDstTwins) {
  // The folder names the translator.
  auto translate = [](const fs::path& path, std::uint8_t) {
    return Translate(path.parent_path().filename() == "ksm" ? TranslateKsm : Translate10o, path);
  };
  test::ExpectSampleFigures(translate, {
                                           {"ksm/libemb__Star.ksm", 0, 591, 623, -1, -1, 2538, 2},
                                           {"10o/libemb__Star.10O", 0, 591, 623, -1, -1, -1, 2},
                                           {"ksm/libemb__geometric_objects.ksm", 0, 823, 848, -1, -1, 8266, 4},
                                           {"10o/libemb__geometric_objects.10o", 0, 823, 848, -1, -1, 8266, 4},
                                           {"ksm/libemb__shamrockin.ksm", 0, 499, 493, -1, -1, 1471, 1},
                                           {"10o/libemb__shamrockin.10o", 0, 499, 493, -1, -1, 1471, 1},
                                           {"ksm/libemb__Embroidermodder.ksm", 0, 2225, 514, -1, -1, -1, 1},
                                           {"10o/libemb__Embroidermodder.10o", 0, 2225, 514, -1, -1, -1, 1},
                                       });
}

// libemb__Star.ksm names needle 2 for its second colour and no needle for its
// first; drawn, it still shows its two colours, like its .10o and .dst twins.
TEST(TranslateKsm10o, PreviewsShowEveryColour) {
  for (const char* file : {"ksm/libemb__Star.ksm", "10o/libemb__Star.10O"}) {
    auto path = test::SamplesDir() / file;
    if (!FileExistsQuiet(path)) GTEST_SKIP() << "samples not found: " << path;
    PreviewRequest req = test::Preview(path);
    ASSERT_FALSE(req.Failed) << file;
    EXPECT_EQ(req.ColourCount, 2) << file;
    EXPECT_EQ(req.ThreadChanges, 2) << file;
  }
}

}  // namespace
}  // namespace thumbrix
