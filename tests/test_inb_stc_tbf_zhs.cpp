// Inbro .inb, Gunold .stc, Tajima .tbf and Zeng Hsing .zhs: record rules from
// hand-made files, the rectangle samples against their twins in the other
// formats, and the colours .tbf and .zhs carry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/file_access.h"
#include "core/preview_request.h"
#include "core/stitch_file.h"
#include "formats/colour_data.h"
#include "formats/families.h"
#include "tests/support/test_support.h"

namespace thumbrix {
namespace {

using test::Bytes;
using test::Concat;
using test::Height;
using test::TTranslated;
using test::Width;
namespace fs = std::filesystem;

using Records = std::vector<TStitchRecord>;

TStitchRecord Stitch(int dx, int dy) { return MakeRecord(kStitch, dx, dy); }
TStitchRecord Jump(int dx, int dy) { return MakeRecord(kJump, dx, dy); }
const TStitchRecord kTrimRecord = MakeRecord(kTrim, 0, 0);
const TStitchRecord kChange = MakeRecord(kColourChange, 0, 0);
const TStitchRecord kEndRecord = MakeRecord(kEnd, 0, 0);

struct TRecordCase {
  const char* name;
  Bytes file;
  Records expected;  // end record included
};

void ExpectRecords(TTranslator translator, std::initializer_list<TRecordCase> cases) {
  for (const auto& c : cases) {
    TTranslated t = test::TranslateBytes(translator, c.file);
    EXPECT_FALSE(t.Failed) << c.name;
    EXPECT_EQ(t.RecordList, c.expected) << c.name;
  }
}

// --- Inbro .inb ----------------------------------------------------------------

Bytes Inb(const Bytes& records) { return Concat({Bytes(0x2000, 0), records}); }

TEST(TranslateInb, RecordRules) {
  ExpectRecords(TranslateInb, {
                                  {"0x40 is x negative, 0x20 y negative; 0x80 and 0x10 mark plus",
                                   Inb({12, 3, 0x90, 12, 3, 0x60, 0, 0, 0x04}),
                                   {Stitch(12, 3), Stitch(-12, -3), kEndRecord}},
                                  {"0x02 trims, then moves without sewing",
                                   Inb({20, 20, 0x52, 0, 0, 0x92, 1, 1, 0x90, 0, 0, 0x04}),
                                   {kTrimRecord, Jump(-20, 20), kTrimRecord, Stitch(1, 1), kEndRecord}},
                                  {"0x01 changes colour and moves",
                                   Inb({5, 0, 0x91, 0, 0, 0x91, 1, 1, 0x90}),
                                   {kChange, Jump(5, 0), kChange, Stitch(1, 1), kEndRecord}},
                                  {"the records end at 0x04 or with the file",
                                   Inb({1, 1, 0x90, 0, 0, 0x04, 9, 9, 0x90, 2, 2}),
                                   {Stitch(1, 1), kEndRecord}},
                              });
}

// The .inb header states the design's size (int16 width at 0x0F, height at
// 0x11) and its colour count (int16 at 0x13).
TEST(TranslateInb, SampleMatchesItsHeader) {
  fs::path path = test::SamplesDir() / "inb/rustcat__rectangle.inb";
  if (!FileExistsQuiet(path)) GTEST_SKIP() << "samples not found: " << path;
  Bytes file = test::ReadFileBytes(path);
  TTranslated t = test::Translate(TranslateInb, path);
  ASSERT_FALSE(t.Failed);
  EXPECT_EQ(Width(t.Scan), test::Int16At(file, 0x0F));
  EXPECT_EQ(Height(t.Scan), test::Int16At(file, 0x11));
  EXPECT_EQ(t.Scan.ColourCount, test::Int16At(file, 0x13));
}

// --- Gunold .stc ---------------------------------------------------------------

Bytes Stc(const Bytes& records) { return Concat({Bytes(0x28, 0x20), records}); }

TEST(TranslateStc, RecordRules) {
  ExpectRecords(TranslateStc,
                {
                    {"signed steps, y upwards: 0x01 sews, 0x00 jumps",
                     Stc({0xEC, 20, 0x00, 12, 0xFF, 0x01, 0, 0, 0x19}),
                     {Jump(-20, 20), Stitch(12, -1), kEndRecord}},
                    {"other functions name a needle: a colour change",
                     Stc({1, 1, 0x01, 0, 0, 0x03, 3, 0, 0x05, 1, 1, 0x01}),
                     {Stitch(1, 1), kChange, kChange, Jump(3, 0), Stitch(1, 1), kEndRecord}},
                    {"the records end at 0x19", Stc({1, 1, 0x01, 0, 0, 0x19, 5, 5, 0x01}), {Stitch(1, 1), kEndRecord}},
                });
}

// --- Tajima .tbf ---------------------------------------------------------------

constexpr std::size_t kTbfBlockNeedles = 0x10A, kTbfNeedleColours = 0x20E, kTbfRecords = 0x600;

// A .tbf file naming `needles` for its blocks and `colours` (triples) for its
// needles.
Bytes Tbf(const Bytes& needles, const std::vector<Bytes>& colours, const Bytes& records) {
  Bytes b(kTbfRecords, 0x20);
  std::fill(b.begin() + kTbfBlockNeedles, b.begin() + kTbfBlockNeedles + 256, 0);
  std::copy(needles.begin(), needles.end(), b.begin() + kTbfBlockNeedles);
  std::size_t at = kTbfNeedleColours;
  for (const Bytes& rgb : colours) {
    b[at] = 'E';
    std::copy(rgb.begin(), rgb.end(), b.begin() + std::ptrdiff_t(at + 1));
    at += 5;
  }
  return Concat({b, records});
}

TEST(TranslateTbf, RecordRules) {
  ExpectRecords(TranslateTbf, {
                                  {"signed steps, y upwards: 0x80 sews, 0x90 jumps",
                                   Tbf({1}, {}, {0xEC, 20, 0x90, 12, 0xFF, 0x80, 0, 0, 0x8F}),
                                   {Jump(-20, 20), Stitch(12, -1), kEndRecord}},
                                  {"a jump that does not move, and 0x86, trim",
                                   Tbf({1}, {}, {1, 1, 0x80, 0, 0, 0x90, 2, 0, 0x86, 0, 0, 0x8F}),
                                   {Stitch(1, 1), kTrimRecord, kTrimRecord, Jump(2, 0), kEndRecord}},
                                  {"a needle change before the first stitch starts no block",
                                   Tbf({1, 2}, {}, {0, 0, 0x81, 1, 1, 0x80, 3, 0, 0x81, 1, 1, 0x80, 0, 0, 0x8F}),
                                   {Stitch(1, 1), kChange, Jump(3, 0), Stitch(1, 1), kEndRecord}},
                              });
}

// Each block takes the colour of the needle "DO:" names for it from "DA:";
// a needle with no colour entry draws in the fallback colour, a block with
// no needle named keeps the default colour.
TEST(TranslateTbf, BlocksTakeTheirNeedlesColours) {
  Bytes records = {10, 10, 0x80, 0, 0, 0x81, 10, 0, 0x80, 0, 0, 0x81, 0, 10, 0x80, 0, 0, 0x81};
  for (int i = 0; i < 12; ++i) records.insert(records.end(), {2, 1, 0x80});  // a last block long enough to count
  records.insert(records.end(), {0, 0, 0x8F});
  test::TTempDir dir;
  fs::path file = dir.Write("blocks.tbf", Tbf({3, 1, 7, 0}, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}, records));
  PreviewRequest req = test::Preview(file, 100, 100);
  ASSERT_FALSE(req.Failed);
  EXPECT_EQ(req.ColourCount, 4);
  EXPECT_EQ(req.Palette[1], MakeColour(7, 8, 9));
  EXPECT_EQ(req.Palette[2], MakeColour(1, 2, 3));
  EXPECT_EQ(req.Palette[3], kFallbackColour);
  EXPECT_EQ(req.Palette[4], req.DefaultPalette[4]);
}

// --- Zeng Hsing .zhs -----------------------------------------------------------

// A .zhs file: the offsets of its records and thread block, the thread block
// (a count and triples), then the records.
Bytes Zhs(const std::vector<Bytes>& colours, const Bytes& records) {
  Bytes threads = {std::uint8_t(colours.size())};
  for (const Bytes& rgb : colours) threads.insert(threads.end(), rgb.begin(), rgb.end());
  threads.insert(threads.end(), {0, 0});
  Bytes b(0x20, 0);
  test::PutLE(b, 0x0F, 0x20 + threads.size(), 4);
  test::PutLE(b, 0x13, 0x20, 4);
  return Concat({b, threads, records});
}

// The two step bytes of a move: x in bits 0, 2, 4 and 6 of the first and
// 1, 3, 5 and 7 of the second, y in the others.
Bytes ZhsStep(std::uint8_t function, int dx, int dy) {
  auto x = std::uint8_t(dx), y = std::uint8_t(dy);
  return {function, std::uint8_t((x & 0x55) | (y & 0xAA)), std::uint8_t((x & 0xAA) | (y & 0x55))};
}

TEST(TranslateZhs, RecordRules) {
  ExpectRecords(
      TranslateZhs,
      {
          {"interleaved steps, y upwards: 0x01 jumps, 0x02 sews",
           Zhs({}, Concat({ZhsStep(0x01, -20, 20), ZhsStep(0x02, 12, -19), ZhsStep(0x80, 0, 0)})),
           {Jump(-20, 20), Stitch(12, -19), kEndRecord}},
          {"steps of 63 and more are stored one short",
           Zhs({}, Concat({ZhsStep(0x02, 63, -63), ZhsStep(0x02, 62, -62), ZhsStep(0x02, 126, -126)})),
           {Stitch(64, -64), Stitch(62, -62), Stitch(127, -127), kEndRecord}},
          {"a colour change does not move; other functions move with the next record",
           Zhs({}, Concat({ZhsStep(0x04, 9, 9), ZhsStep(0x41, 3, 4), ZhsStep(0x10, 50, 50), ZhsStep(0x02, 1, 1)})),
           {kChange, Stitch(4, 5), kEndRecord}},
      });
}

TEST(TranslateZhs, ThreadBlockGivesTheColours) {
  test::TTempDir dir;
  Bytes records = Concat({ZhsStep(0x02, 20, 0), ZhsStep(0x02, 0, 20), ZhsStep(0x04, 0, 0)});
  for (int i = 0; i < 12; ++i) records = Concat({records, ZhsStep(0x02, -2, -1)});  // a last block long enough to count
  fs::path file = dir.Write("two.zhs", Zhs({{200, 0, 0}, {0, 0, 200}}, records));
  PreviewRequest req = test::Preview(file, 100, 100);
  ASSERT_FALSE(req.Failed);
  EXPECT_EQ(req.ColourCount, 2);
  EXPECT_EQ(req.Palette[1], MakeColour(200, 0, 0));
  EXPECT_EQ(req.Palette[2], MakeColour(0, 0, 200));
}

// Offsets from the file are checked: records or threads outside it leave no
// design (records) or no colours (threads); moves gathered without end stay
// within the design limit, which the finalizer then refuses.
TEST(TranslateZhs, HostileOffsetsAndMoves) {
  Bytes design = Zhs({{1, 2, 3}}, Concat({ZhsStep(0x02, 20, 0), ZhsStep(0x02, 0, 20)}));
  Bytes recordsOutside = design;
  test::PutLE(recordsOutside, 0x0F, 0xFFFFFFF0, 4);
  Bytes threadsOutside = design;
  test::PutLE(threadsOutside, 0x13, 0xFFFFFFF0, 4);
  Bytes farMoves = Zhs({}, {});
  for (int i = 0; i < 20000; ++i) {
    Bytes step = ZhsStep(0x41, 127, 127);
    farMoves.insert(farMoves.end(), step.begin(), step.end());
  }
  Bytes last = ZhsStep(0x02, 1, 1);
  farMoves.insert(farMoves.end(), last.begin(), last.end());

  TTranslated t = test::TranslateBytes(TranslateZhs, recordsOutside);
  EXPECT_TRUE(t.Failed);
  EXPECT_FALSE(t.Written);
  t = test::TranslateBytes(TranslateZhs, threadsOutside);
  EXPECT_FALSE(t.Failed);
  EXPECT_TRUE(t.Threads.empty());
  t = test::TranslateBytes(TranslateZhs, farMoves);
  EXPECT_TRUE(t.Failed);
  EXPECT_LE(t.RecordsWritten, 400);
}

// --- The rectangle samples -----------------------------------------------------

// rustcat__rectangle is the same 40 x 40 design of 28 moving stitches in one
// colour in every format: a jump (-20, +20) to its corner, the square, and a
// jump back. Record counts differ by the end, jump and trim records each
// format writes.
TEST(InbStcTbfZhs, RectanglesMatchTheirTwins) {
  struct Case {
    const char* file;
    TTranslator translator;
    std::int32_t records;
  } cases[] = {
      {"inb/rustcat__rectangle.inb", TranslateInb, 35},
      {"stc/rustcat__rectangle.stc", TranslateStc, 33},
      {"tbf/rustcat__rectangle.tbf", TranslateTbf, 33},
      {"zhs/rustcat__rectangle.zhs", TranslateZhs, 32},
  };
  for (const auto& c : cases) {
    fs::path path = test::SamplesDir() / c.file;
    if (!FileExistsQuiet(path)) GTEST_SKIP() << "samples not found: " << path;
    TTranslated t = test::Translate(c.translator, path);
    ASSERT_FALSE(t.Failed) << c.file;
    EXPECT_EQ(Width(t.Scan), 40) << c.file;
    EXPECT_EQ(Height(t.Scan), 40) << c.file;
    EXPECT_EQ(t.Stitches, 28) << c.file;
    EXPECT_EQ(t.Blocks, 1) << c.file;
    EXPECT_EQ(t.Scan.RecordCount, c.records) << c.file;
    ASSERT_FALSE(t.RecordList.empty()) << c.file;
    EXPECT_EQ(t.RecordList[RecordCode(t.RecordList[0].Flags) == kTrim ? 1 : 0], Jump(-20, 20)) << c.file;
  }
}

// The .tbf and .zhs rectangles name their thread's colour, the blue whose
// nearest Janome thread the .jef and .jpx twins name.
TEST(InbStcTbfZhs, RectangleColours) {
  for (const char* file : {"tbf/rustcat__rectangle.tbf", "zhs/rustcat__rectangle.zhs"}) {
    fs::path path = test::SamplesDir() / file;
    if (!FileExistsQuiet(path)) GTEST_SKIP() << "samples not found: " << path;
    PreviewRequest req = test::Preview(path, 300, 300);
    ASSERT_FALSE(req.Failed) << file;
    EXPECT_EQ(req.ColourCount, 1) << file;
    EXPECT_EQ(req.Palette[1], MakeColour(16, 140, 255)) << file;
  }
}

}  // namespace
}  // namespace thumbrix
