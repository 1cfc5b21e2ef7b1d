/*
 * Tests the .pcs and .pcm translators by building small files in memory, writing them to a
 * temporary folder and checking the 3-byte records, thread list, hoop code and scan figures each
 * translation returns. MakePcs lays out a hand-made file as the hoop byte, a colour count, a
 * zeroed colour table, a record count and then 9-byte position or colour records. The .pcm layout
 * differs only in being big-endian with 2-byte colour entries instead of 4. Further tests feed
 * damaged, cut and randomly scrambled input, and compare real samples, when present, with hand
 * decodings, their .dst twins and their colour tables.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/file_access.h"
#include "core/preview_request.h"
#include "core/raster.h"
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

using test::Translate;

// A stored coordinate for a position in 0.1 mm (stored unit: 1/6 mm in 24.8 fixed point).
std::int32_t Stored(int tenths) { return std::int32_t(tenths * 768 / 5); }

// One 9-byte record as MakePcs writes it: X and Y as 32-bit values in the stored unit, then a
// control byte. kColour marks a colour record, whose X low byte is the thread number, and
// kJumpControl marks a jump.
struct TPcsRecord {
  std::int32_t X, Y;
  std::uint8_t Control;
};
constexpr std::uint8_t kColour = 3, kJumpControl = 4;

// Picks the byte order per call, so one builder serves both formats.
void Put32(Bytes& b, std::int32_t v, bool bigEndian) {
  (bigEndian ? test::AppendBE : test::AppendLE)(b, std::uint32_t(v), 4);
}

// A .pcs (or, big-endian, .pcm) file with `colours` zeroed colour entries.
Bytes MakePcs(std::uint8_t hoop, std::uint16_t count, const std::vector<TPcsRecord>& records, bool bigEndian = false,
              std::uint16_t colours = 16) {
  // The second byte is the hoop code that the translation reports back as Hoop, as the .pcm and
  // rectangle tests check.
  Bytes b{0x32, hoop};
  // Big-endian count and 2-byte entries here, little-endian count and 4-byte entries below, so the
  // record count's offset depends on both. With 16 colours it is 36 in .pcm and 68 in .pcs.
  if (bigEndian) {
    b.insert(b.end(), {std::uint8_t(colours >> 8), std::uint8_t(colours)});
    b.insert(b.end(), std::size_t(2) * colours, 0);
    b.insert(b.end(), {std::uint8_t(count >> 8), std::uint8_t(count)});
  } else {
    b.insert(b.end(), {std::uint8_t(colours), std::uint8_t(colours >> 8)});
    b.insert(b.end(), std::size_t(4) * colours, 0);
    b.insert(b.end(), {std::uint8_t(count), std::uint8_t(count >> 8)});
  }
  // Records follow the count with no padding; `count` is written as given and need not match
  // records.size(), so tests can give short or zero counts.
  for (const auto& r : records) {
    Put32(b, r.X, bigEndian);
    Put32(b, r.Y, bigEndian);
    b.push_back(r.Control);
  }
  return b;
}

// Positions are in 0.1 mm, so At(610, 575) lies 10 right of the default centre (600, 575).
TPcsRecord At(int x, int y, std::uint8_t control = 0) { return {Stored(x), Stored(y), control}; }
// The colour number is the low byte of the x field.
TPcsRecord Colour(std::uint8_t number) { return {number, 0, kColour}; }

// Each expected record is a flag byte, then the y step, then the x step, as {0xA0, 10, 0} in the y
// case shows; 0xF8 0 0 ends every list. The 300 jump in the first case is cut into 127 + 127 + 46.
// In the 1 m case x is 10005 from the centre, so only the y step of 10 survives.
TEST(TranslatePcsPcm, RecordRules) {
  // The needle starts at the hoop's centre: (600, 575), or (400, 400) for hoop code 2.
  // clang-format off
  struct Case {
    const char* name;
    Bytes file;
    Bytes records;  // end record included
    // One character per thread, taken from the colour records; a design with no colour record gets
    // the single thread 0.
    std::string threads;
  } cases[] = {
      {"a long jump is split and followed by a still stitch",
       MakePcs(3, 2, {At(900, 575, kJumpControl), At(910, 575)}),
       {0xC1, 0, 127, 0xC1, 0, 127, 0xC1, 0, 46, 0xE0, 0, 0, 0xC0, 0, 10, 0xF8, 0, 0},
       std::string(1, '\0')},
      {"hoop 2: a first position at its centre writes nothing", MakePcs(2, 2, {At(400, 400), At(410, 400)}),
       {0xC0, 0, 10, 0xF8, 0, 0}, std::string(1, '\0')},
      {"y is used as stored", MakePcs(3, 1, {At(600, 585)}), {0xA0, 10, 0, 0xF8, 0, 0}, std::string(1, '\0')},
      {"the first colour record names the first thread, a later one changes colour",
       MakePcs(3, 2, {Colour(5), At(610, 575), Colour(7), At(620, 575)}),
       {0xC0, 0, 10, 0xE8, 0, 0, 0xC0, 0, 10, 0xF8, 0, 0}, "\x05\x07"},
      {"a component beyond 1 m is dropped", MakePcs(3, 1, {At(600 + 10005, 585)}), {0xA0, 10, 0, 0xF8, 0, 0},
       std::string(1, '\0')},
      {"the count ends the design", MakePcs(3, 1, {At(610, 575), At(620, 575)}), {0xC0, 0, 10, 0xF8, 0, 0},
       std::string(1, '\0')},
      {"a count of 0 stops after the first record", MakePcs(3, 0, {At(610, 575), At(620, 575)}),
       {0xC0, 0, 10, 0xF8, 0, 0}, std::string(1, '\0')},
      {"the colour table's size places the count", MakePcs(3, 1, {At(610, 575)}, false, 3),
       {0xC0, 0, 10, 0xF8, 0, 0}, std::string(1, '\0')},
  };
  // clang-format on
  for (const auto& c : cases) {
    test::TTempDir dir;
    // Runs TranslatePcs on the written path and gathers its records, threads, hoop and scan
    // figures into one result.
    auto t = Translate(TranslatePcs, dir.Write("d.pcs", c.file));
    EXPECT_FALSE(t.Failed) << c.name;
    EXPECT_EQ(t.Records, c.records) << c.name;
    EXPECT_EQ(t.Threads, c.threads) << c.name;
  }
}

// Five 2-byte colour entries put the count at 2 + 2 + 10 = 14; the second position adds a y step
// of 20, giving 0xA0 20 0.
TEST(TranslatePcsPcm, PcmIsBigEndianWithShortColourEntries) {
  test::TTempDir dir;
  auto t = Translate(TranslatePcm, dir.Write("d.pcm", MakePcs(4, 2, {Colour(9), At(610, 575), At(610, 595)}, true, 5)));
  ASSERT_FALSE(t.Failed);
  EXPECT_EQ(t.Records, (Bytes{0xC0, 0, 10, 0xA0, 20, 0, 0xF8, 0, 0}));
  EXPECT_EQ(t.Threads, "\x09");
  EXPECT_EQ(t.Hoop, 4);
}

// 300 colour records come before one position, and the thread list keeps only its first 255
// numbers.
TEST(TranslatePcsPcm, ThreadListStopsAt255) {
  std::vector<TPcsRecord> records;
  for (int i = 0; i < 300; ++i) records.push_back(Colour(std::uint8_t(i % 16)));
  records.push_back(At(610, 575));
  test::TTempDir dir;
  auto t = Translate(TranslatePcs, dir.Write("d.pcs", MakePcs(3, 1, records)));
  ASSERT_FALSE(t.Failed);
  EXPECT_EQ(t.Threads.size(), 255u);
  EXPECT_EQ(t.Scan.ColourCount, 300);  // every later colour record still changes colour
}

// Each case goes through both translators, and a failure must leave nothing written. A colour
// count of 0xFFFF would need 262140 table bytes in .pcs or 131070 in .pcm, far past the six-byte
// file.
TEST(TranslatePcsPcm, DamagedFilesFailCleanly) {
  struct Case {
    const char* name;
    Bytes file;
  } cases[] = {
      {"empty file", {}},
      {"header only", {0x32, 0x03, 0x10}},
      {"colour table beyond the end", {0x32, 0x03, 0xFF, 0xFF, 0x01, 0x00}},
      {"count but no records", MakePcs(3, 5, {})},
      {"only a colour record", MakePcs(3, 5, {Colour(1)})},
  };
  for (const auto& c : cases) {
    test::TTempDir dir;
    for (TTranslator translator : {TranslatePcs, TranslatePcm}) {
      auto t = Translate(translator, dir.Write("d.pcs", c.file));
      EXPECT_TRUE(t.Failed) << c.name;
      EXPECT_FALSE(t.Written) << c.name;
    }
  }
}

// A sample cut at 1000 bytes still translates what precedes the cut. Each scrambled round
// overwrites 50 random bytes, and its only requirement is that a result is written exactly when
// the translation does not fail.
TEST(TranslatePcsPcm, TruncatedAndScrambledSamplesNeverCrash) {
  auto path = test::SamplesDir() / "pcs/libemb__Star.PCS";
  if (!FileExistsQuiet(path)) GTEST_SKIP() << "samples not found: " << path;
  Bytes file = test::ReadFileBytes(path);
  test::TTempDir dir;
  // Cut in the middle of a record: the design so far is kept.
  Bytes cut(file.begin(), file.begin() + 1000);
  auto t = Translate(TranslatePcs, dir.Write("cut.pcs", cut));
  EXPECT_FALSE(t.Failed);
  // The fixed seed 7 makes every run scramble the same bytes.
  std::mt19937 random(7);
  for (int round = 0; round < 20; ++round) {
    Bytes bad = file;
    for (int i = 0; i < 50; ++i) bad[random() % bad.size()] = std::uint8_t(random());
    for (TTranslator translator : {TranslatePcs, TranslatePcm}) {
      auto s = Translate(translator, dir.Write("bad.pcs", bad));
      EXPECT_EQ(s.Written, !s.Failed);
    }
  }
}

TEST(TranslatePcsPcm, HandDecodedRectangle) {
  // rustcat__rectangle.pcs: hoop code 3, a colour record for thread 0, then
  // 29 positions: the first at (580, 595), 20 left of and above the hoop's
  // centre, the others around a 40 x 40 square; no two in a row are equal.
  for (auto [file, translator] : {std::pair<const char*, TTranslator>{"pcs/rustcat__rectangle.pcs", TranslatePcs},
                                  std::pair<const char*, TTranslator>{"pcm/rustcat__rectangle.pcm", TranslatePcm}}) {
    auto path = test::SamplesDir() / file;
    // Sample-based tests skip rather than fail when the file is absent from the samples folder.
    if (!FileExistsQuiet(path)) GTEST_SKIP() << "samples not found: " << path;
    auto t = Translate(translator, path);
    ASSERT_FALSE(t.Failed) << file;
    EXPECT_EQ(t.Hoop, 3) << file;
    EXPECT_EQ(t.Threads, std::string(1, '\0')) << file;
    // 31 records: the jump to the first position, then a still stitch 0xE0 0 0, then 28 stitches
    // and the end record.
    ASSERT_EQ(t.Records.size(), 3u * 31) << file;
    EXPECT_EQ(Bytes(t.Records.begin(), t.Records.begin() + 6), (Bytes{0xA1, 20, 20, 0xE0, 0, 0})) << file;
    EXPECT_EQ(t.Stitches, 28) << file;
    EXPECT_EQ(Width(t.Scan), 40) << file;
    EXPECT_EQ(Height(t.Scan), 40) << file;
  }
}

// Sizes, stitches and colour blocks of the same designs as .dst files (another
// translator), thread lists from the files' colour records.
TEST(TranslatePcsPcm, SamplesMatchTheirDstTwins) {
  struct Case {
    const char* file;
    TTranslator translator;
    // A `stitches` of -1 turns off the stitch count check for that file, as for the Star design.
    int width, height, stitches, blocks;
    std::string threads;
    std::uint8_t hoop;
  } cases[] = {
      {"pcs/libemb__Star.PCS", TranslatePcs, 591, 623, -1, 2, "\x08\x0F", 3},
      {"pcs/libemb__geometric_objects.pcs", TranslatePcs, 823, 848, 8266, 4, std::string("\0\1\2\3", 4), 3},
      {"pcm/libemb__geometric_objects.pcm", TranslatePcm, 823, 848, 8266, 4, std::string("\0\1\2\3", 4), 3},
      {"pcs/libemb__shamrockin.pcs", TranslatePcs, 499, 493, 1471, 1, std::string(1, '\0'), 3},
      {"pcm/libemb__shamrockin.pcm", TranslatePcm, 499, 493, 1471, 1, std::string(1, '\0'), 3},
  };
  for (const auto& c : cases) {
    auto path = test::SamplesDir() / c.file;
    if (!FileExistsQuiet(path)) GTEST_SKIP() << "samples not found: " << path;
    auto t = Translate(c.translator, path);
    ASSERT_FALSE(t.Failed) << c.file;
    EXPECT_EQ(Width(t.Scan), c.width) << c.file;
    EXPECT_EQ(Height(t.Scan), c.height) << c.file;
    if (c.stitches >= 0) {
      EXPECT_EQ(t.Stitches, c.stitches) << c.file;
    }
    EXPECT_EQ(t.Blocks, c.blocks) << c.file;
    EXPECT_EQ(t.Threads, c.threads) << c.file;
    EXPECT_EQ(t.Hoop, c.hoop) << c.file;
  }
}

// The thread list names entries of the colour table in the .pcs header; the
// geometric design's four entries are the threads its .vp3 twin names.
TEST(TranslatePcsPcm, PreviewTakesThreadsFromTheColourTable) {
  struct Case {
    const char* file;
    std::vector<TColour> colours;
  } cases[] = {
      {"pcs/libemb__Star.PCS", {MakeColour(0xFF, 0x00, 0x00), MakeColour(0xFF, 0xFF, 0xFF)}},
      {"pcs/libemb__shamrockin.pcs", {MakeColour(0x00, 0xFF, 0x00)}},
      {"pcs/libemb__geometric_objects.pcs",
       {MakeColour(0x00, 0x00, 0xC8), MakeColour(0xFF, 0xF3, 0x80), MakeColour(0xFF, 0x00, 0xFF),
        MakeColour(0x82, 0xCA, 0xFF)}},
  };
  for (const auto& c : cases) {
    auto path = test::SamplesDir() / c.file;
    if (!FileExistsQuiet(path)) GTEST_SKIP() << "samples not found: " << path;
    PreviewRequest req = test::Preview(path);
    ASSERT_FALSE(req.Failed) << c.file;
    EXPECT_EQ(req.ColourCount, std::int16_t(c.colours.size())) << c.file;
    // Palette entry 0 is left unchecked; the design's threads start at entry 1, so thread i is
    // compared with Palette[i + 1].
    for (std::size_t i = 0; i < c.colours.size(); ++i)
      EXPECT_EQ(req.Palette[i + 1], c.colours[i]) << c.file << " thread " << i + 1;
  }
}

}  // namespace
}  // namespace thumbrix
