/*
 * Tests the VP3 reader on files built in memory by MakeVp3 and on sample files, skipping the
 * sample tests when the samples are absent. The hand-built cases compare the translated 3-byte
 * records, the per-block colour string, the chosen hoop and the Failed/Written flags against
 * expected values. The last two tests go through the whole preview path instead, checking the
 * drawn pixels, the palette and the stored thread texts.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "core/file_access.h"
#include "core/preview_request.h"
#include "core/raster.h"
#include "core/stitch_file.h"
#include "formats/families.h"
#include "formats/thread_records.h"
#include "preview/preview.h"
#include "tests/support/test_support.h"

namespace thumbrix {
namespace {

using test::Bytes;
namespace fs = std::filesystem;

using test::Height;
using test::TTranslated;
using test::Width;

// Runs TranslateVp3 on a file on disk through the shared test support.
TTranslated Translate(const fs::path& source) { return test::Translate(TranslateVp3, source); }

TTranslated TranslateBytes(const Bytes& file) {
  // Writes the bytes under the name "d.vp3" with no variant before translating.
  return test::TranslateBytes(TranslateVp3, file, variant::None, "d.vp3");
}

// Writes a 2-byte big-endian length followed by the text, so "xxPP" becomes 00 04 'x' 'x' 'P' 'P'
// and an empty text becomes two zero bytes.
void PutField(Bytes& b, const std::string& text) {
  test::AppendBE(b, unsigned(text.size()), 2);
  b.insert(b.end(), text.begin(), text.end());
}

// One colour block: where it starts, its single thread colour as R, G, B, and its raw stitch
// bytes.
struct TBlock {
  std::int32_t StartX, StartY;  // 1/1000 mm, y downward
  std::array<std::uint8_t, 3> Colour;
  Bytes Stitches;  // byte pairs
};

// A .vp3 file laid out as the reader walks it: length-prefixed fields with
// fixed gaps between them, then the colour blocks.
// Each block's thread record: catalogue number, description, brand.
using TThreadTexts = std::array<std::string, 3>;
const TThreadTexts kBalticBlue{"1176", "Baltic Blue", "Madeira"};

// Lays out, in order, the 6-byte signature, three fields with zero gaps of 7, 67 and 24 bytes
// after them, the "xxPP" field and a 2-byte block count. Each block then gets its start, one
// thread with colour and texts, and a length-prefixed run of stitch bytes that ends with a zero
// byte.
Bytes MakeVp3(const std::vector<TBlock>& blocks, const TThreadTexts& thread = kBalticBlue) {
  Bytes b{'%', 'v', 's', 'm', '%', 0};
  PutField(b, "producer");
  b.insert(b.end(), 7, 0);
  PutField(b, "");
  // SamplesMatchTheirHeader reads the design box right after the second field, so these 67 zero
  // bytes give every built file an all-zero box.
  b.insert(b.end(), 67, 0);
  PutField(b, "");
  b.insert(b.end(), 24, 0);
  PutField(b, "xxPP");
  test::AppendBE(b, unsigned(blocks.size()), 2);
  for (const auto& block : blocks) {
    b.insert(b.end(), 7, 0);
    test::AppendBE(b, block.StartX, 4);
    test::AppendBE(b, block.StartY, 4);
    b.insert(b.end(), {1, 0});  // one thread
    b.insert(b.end(), block.Colour.begin(), block.Colour.end());
    b.insert(b.end(), 5, 0);
    for (const std::string& text : thread) PutField(b, text);
    b.insert(b.end(), 11, 0);
    // The length counts the stitch bytes plus 3, to cover the three zero bytes written before
    // them. A block with 4 stitch bytes stores 7.
    test::AppendBE(b, std::int32_t(block.Stitches.size() + 3), 4);
    b.insert(b.end(), 3, 0);
    b.insert(b.end(), block.Stitches.begin(), block.Stitches.end());
    b.push_back(0);
  }
  return b;
}

constexpr std::array<std::uint8_t, 3> kRed{0xFF, 0, 0}, kBlue{0, 0, 0xFF};
// The expected Threads string holds 3 bytes (R, G, B) per block. The explicit length keeps the two
// zero bytes, which a plain C-string literal would cut off.
const std::string kRedThread("\xFF\0\0", 3);

// The long-mode case shows how moves are split. The 16-bit value 0x012C (300) becomes jumps of
// 127, 127 and 46.
TEST(TranslateVp3, StitchRules) {
  // clang-format off
  struct Case {
    const char* name;
    std::vector<TBlock> blocks;
    Bytes records;  // end record included
    std::string threads;
  } cases[] = {
      {"short pairs move by (dx, -dy)", {{0, 0, kRed, {0x0A, 0x05, 0xF6, 0x00}}},
       {0xC0, 5, 10, 0xE0, 0, 10, 0xF8, 0, 0}, kRedThread},
      {"long mode jumps by 16-bit pairs", {{0, 0, kRed, {0x80, 0x01, 0x01, 0x2C, 0x00, 0x00, 0x80, 0x02, 0x00, 0x05}}},
       {0xC1, 0, 127, 0xC1, 0, 127, 0xC1, 0, 46, 0xE0, 0, 0, 0xE0, 5, 0, 0xF8, 0, 0}, kRedThread},
      {"trims and still stitches", {{0, 0, kRed, {0x01, 0x00, 0x80, 0x03, 0x00, 0x00}}},
       {0xC0, 0, 1, 0xE7, 0, 0, 0xE0, 0, 0, 0xF8, 0, 0}, kRedThread},
      // The second block starts at (-50, 10): the first pair's move goes from
      // the end of the first block, (10, 0), and is a jump.
      {"a colour change between blocks; a jump leads into a block",
       {{0, 0, kRed, {0x0A, 0x00}}, {-5000, 1000, kBlue, {0x80, 0x01, 0x00, 0x00, 0x00, 0x00, 0x80, 0x02, 0x01, 0x00}}},
       {0xC0, 0, 10, 0xE8, 0, 0, 0xA1, 10, 60, 0xE0, 0, 0, 0xC0, 0, 1, 0xF8, 0, 0},
       std::string("\xFF\x00\x00\x00\x00\xFF", 6)},
      {"a block that opens with a stitch is reached by a jump", {{1000, 0, kRed, {0x0A, 0x00}}},
       {0xC1, 0, 10, 0xC0, 0, 10, 0xF8, 0, 0}, kRedThread},
      {"the x/y order of long values carries over", {{0, 0, kRed, {0x80, 0x01, 0x00, 0x0A, 0x80, 0x02, 0x05, 0x00,
                                                                 0x80, 0x01, 0x00, 0x00, 0x80, 0x02}}},
       {0xC0, 0, 5, 0xC1, 0, 10, 0xE0, 0, 0, 0xF8, 0, 0}, kRedThread},
  };
  // clang-format on
  for (const auto& c : cases) {
    // Every case is built with the default thread texts, so only stitches and colours vary.
    auto t = TranslateBytes(MakeVp3(c.blocks));
    EXPECT_FALSE(t.Failed) << c.name;
    EXPECT_EQ(t.Records, c.records) << c.name;
    EXPECT_EQ(t.Threads, c.threads) << c.name;
  }
}

// Each corner lies halfWidth*100 thousandths of a millimetre from the centre. The {450, 550} case
// therefore spans 90 x 110 mm.
TEST(TranslateVp3, HoopFromTheDesignsSize) {
  struct Case {
    int halfWidth, halfHeight;
    std::uint8_t hoop;
  } cases[] = {{450, 550, 3}, {500, 500, kNoHoop}, {650, 1000, 183}, {1000, 650, 182}, {1300, 1200, 182}};
  for (const auto& c : cases) {
    // Two blocks at opposite corners, each a single still stitch.
    auto t = TranslateBytes(MakeVp3({{-c.halfWidth * 100, c.halfHeight * 100, kRed, {0, 0}},
                                     {c.halfWidth * 100, -c.halfHeight * 100, kRed, {0, 0}}}));
    EXPECT_FALSE(t.Failed) << c.halfWidth << "x" << c.halfHeight;
    EXPECT_EQ(t.Hoop, c.hoop) << c.halfWidth << "x" << c.halfHeight;
  }
}

TEST(TranslateVp3, DamagedFilesFailCleanly) {
  // One block with two stitch pairs. The damaged variants below are all copied from this file.
  Bytes good = MakeVp3({{0, 0, kRed, {0x0A, 0x05, 0x0A, 0x05}}});
  Bytes wrongSignature = good;
  wrongSignature[1] = 'V';
  Bytes hugeCount = good;
  // The last 12 bytes are the 4-byte length, 3 zeros, 4 stitch bytes and the trailing zero. Offset
  // size-10 is thus the length's third byte, which turns 7 into 0x7F07 (32519).
  hugeCount[good.size() - 10] = 0x7F;  // stitch byte count far beyond the file
  struct Case {
    const char* name;
    Bytes file;
    bool failed;
  } cases[] = {
      {"empty file", {}, true},
      {"wrong signature", wrongSignature, true},
      {"header cut short", Bytes(good.begin(), good.begin() + 60), true},
      {"block header cut short", Bytes(good.begin(), good.end() - 20), true},
      {"stitch count beyond the end: the stitches present are read", hugeCount, false},
      {"no blocks", MakeVp3({}), true},
  };
  for (const auto& c : cases) {
    auto t = TranslateBytes(c.file);
    EXPECT_EQ(t.Failed, c.failed) << c.name;
    // A failure must leave no output, and a success must write it.
    EXPECT_EQ(t.Written, !c.failed) << c.name;
  }
}

// Overwrites 30 random bytes in each of 30 copies of a sample. The fixed seed 3 makes the rounds
// repeatable, and only the consistency of Failed and Written is checked.
TEST(TranslateVp3, ScrambledSamplesNeverCrash) {
  auto path = test::SamplesDir() / "vp3/libemb__geometric_objects.vp3";
  if (!FileExistsQuiet(path)) GTEST_SKIP() << "samples not found: " << path;
  Bytes original = test::ReadFileBytes(path);
  std::mt19937 random(3);
  test::TTempDir dir;
  for (int round = 0; round < 30; ++round) {
    Bytes bad = original;
    for (int i = 0; i < 30; ++i) bad[random() % bad.size()] = std::uint8_t(random());
    auto t = Translate(dir.Write("bad.vp3", bad));
    EXPECT_EQ(t.Written, !t.Failed);
  }
}

TEST(TranslateVp3, HandDecodedRectangle) {
  // rustcat__rectangle.vp3: one block starting at (-20, 20) in Baltic Blue,
  // 29 positions around a 40 x 40 square (the first two still), a trim.
  auto path = test::SamplesDir() / "vp3/rustcat__rectangle.vp3";
  if (!FileExistsQuiet(path)) GTEST_SKIP() << "samples not found: " << path;
  auto t = Translate(path);
  ASSERT_FALSE(t.Failed);
  EXPECT_EQ(t.Threads, "\x10\x8C\xFF");
  // A jump record to the block's start, then the two still positions as zero-length stitches.
  EXPECT_EQ(Bytes(t.Records.begin(), t.Records.begin() + 9), (Bytes{0xA1, 20, 20, 0xE0, 0, 0, 0xE0, 0, 0}));
  // 29 positions plus the opening jump, the trim and the end record give 33.
  EXPECT_EQ(t.Scan.RecordCount, 33);
  EXPECT_EQ(Width(t.Scan), 40);
  EXPECT_EQ(Height(t.Scan), 40);
  EXPECT_EQ(t.Hoop, kNoHoop);
}

// The header's design box (int32 right, bottom, left, top in 1/1000 mm after
// the second string) and its block count against the translated design.
TEST(TranslateVp3, SamplesMatchTheirHeader) {
  int seen = 0;
  for (const auto& path : test::SampleFiles("vp3")) {
    Bytes file = test::ReadFileBytes(path);
    // Both readers return 0 past the end of the file, so a short sample yields zero offsets and
    // values instead of reading out of range.
    auto u16 = [&](std::size_t at) { return at + 1 < file.size() ? unsigned(file[at] << 8 | file[at + 1]) : 0u; };
    auto s32 = [&](std::size_t at) {
      return at + 3 < file.size() ? std::int32_t(std::uint32_t(file[at]) << 24 | std::uint32_t(file[at + 1]) << 16 |
                                                 std::uint32_t(file[at + 2]) << 8 | file[at + 3])
                                  : 0;
    };
    // Skips the 6-byte signature and the first field (its length sits at offset 6), then the
    // 7-byte gap and the second field. The box starts right after them.
    std::size_t box = 8 + u16(6) + 7;
    box += 2 + u16(box);
    // Converts from 1/1000 mm by dividing by 100. A right edge of 2000 and a left edge of -2000
    // give a width of 40.
    int width = (s32(box) - s32(box + 8)) / 100, height = (s32(box + 4) - s32(box + 12)) / 100;
    // Walks the same fields and gaps that MakeVp3 writes, up to the 2-byte block count.
    std::size_t at = 8 + u16(6) + 7;
    at += 2 + u16(at) + 67;
    at += 2 + u16(at) + 24;
    at += 2 + u16(at);
    unsigned blocks = u16(at);

    auto t = Translate(path);
    ASSERT_FALSE(t.Failed) << path;
    EXPECT_EQ(Width(t.Scan), width) << path;
    EXPECT_EQ(Height(t.Scan), height) << path;
    // Three colour bytes per block, as in kRedThread.
    EXPECT_EQ(t.Threads.size(), 3u * blocks) << path;
    EXPECT_EQ(t.Scan.ColourCount, int(blocks)) << path;
    ++seen;
  }
  if (seen == 0) GTEST_SKIP() << "samples not found";
}

// The thread colours of the files' colour blocks, read by hand: the preview's
// palette holds them in block order, and every one of them is drawn (threads
// brighter than 230 in red, green and blue are drawn at 90 % to stay visible).
TEST(TranslateVp3, PreviewDrawsTheFilesThreadColours) {
  struct Case {
    const char* file;
    std::vector<TColour> colours;
  } cases[] = {
      {"vp3/libemb__shamrockin.vp3", {MakeColour(0x00, 0xFF, 0x00)}},
      {"vp3/libemb__Embroidermodder.vp3", {MakeColour(0x00, 0x00, 0xFF)}},
      {"vp3/inkpyemb__Hopea.vp3", {MakeColour(0xE9, 0x4C, 0x64), MakeColour(0xFA, 0xC5, 0x2C)}},
      {"vp3/libemb__geometric_objects.vp3",
       {MakeColour(0x00, 0x00, 0xC8), MakeColour(0xFF, 0xF3, 0x80), MakeColour(0xFF, 0x00, 0xFF),
        MakeColour(0x82, 0xCA, 0xFF)}},
      {"vp3/rustcat__220306.vp3",
       {MakeColour(0xCD, 0xCF, 0xCC), MakeColour(0xCD, 0xCF, 0xCC), MakeColour(0xCD, 0xCF, 0xCC),
        MakeColour(0xFF, 0xE1, 0x9B), MakeColour(0xB4, 0xD2, 0xF1), MakeColour(0xA9, 0x24, 0x2A),
        MakeColour(0x37, 0x1C, 0x10), MakeColour(0x23, 0x16, 0x17), MakeColour(0x37, 0x1C, 0x10)}},
  };
  for (const auto& c : cases) {
    auto path = test::SamplesDir() / c.file;
    if (!FileExistsQuiet(path)) GTEST_SKIP() << "samples not found: " << path;
    // Large enough that the design is drawn 1:1, so solid areas keep their colour.
    PreviewRequest req = test::Preview(path, 1200, 1200);
    ASSERT_FALSE(req.Failed) << c.file;
    std::vector<TColour> drawn;
    for (int y = 0; y < req.Bitmap.Height; ++y)
      for (int x = 0; x < req.Bitmap.Width; ++x) {
        // Rows hold 3 bytes per pixel with blue first, so p[2] is red.
        const std::uint8_t* p = req.Bitmap.Row(y) + 3 * std::size_t(x);
        drawn.push_back(MakeColour(p[2], p[1], p[0]));
      }
    // Sorting lets each thread colour be found by binary_search.
    std::sort(drawn.begin(), drawn.end());
    for (std::size_t i = 0; i < c.colours.size(); ++i) {
      TColour thread = c.colours[i];
      // Palette entry 0 is not a thread, so thread i sits at i + 1.
      EXPECT_EQ(req.Palette[i + 1], thread) << c.file << " thread " << i + 1;
      // For 0xFF, 0.9 * 255 = 229.5, which lround rounds to 230.
      auto visible = [](std::uint8_t v) { return std::uint8_t(std::lround(0.9 * v)); };
      if (RedOf(thread) > 230 && GreenOf(thread) > 230 && BlueOf(thread) > 230)
        thread = MakeColour(visible(RedOf(thread)), visible(GreenOf(thread)), visible(BlueOf(thread)));
      EXPECT_TRUE(std::binary_search(drawn.begin(), drawn.end(), thread)) << c.file << " thread " << i + 1;
    }
  }
}

// Each block's thread record, by way of the whole preview: kept whole, kept
// in part when over-long, and none when every text is empty or a block is cut.
TEST(TranslateVp3, ThreadRecordsOfTheBlocks) {
  // Two blocks of 20 stitch bytes each, every byte 0x0A in the first and 0xF6 in the second.
  const std::vector<TBlock> two{{0, 0, kRed, Bytes(20, 0x0A)}, {0, 0, kBlue, Bytes(20, 0xF6)}};
  Bytes cut = MakeVp3(two);
  // The second block ends with its 20 stitch bytes and one zero byte, so removing 12 bytes leaves
  // 9 of its stitch bytes.
  cut.resize(cut.size() - 12);  // inside the second block's stitches
  const std::string tooLong(300, 'z');
  // The file gives catalogue number, description and brand, while each expected entry lists brand,
  // catalogue number and description. Trailing zeros and spaces are dropped, and an over-long text
  // keeps kMaxThreadText bytes.
  struct Case {
    const char* name;
    Bytes file;
    std::vector<TStoredThread> stored;  // entries 1 on
  } cases[] = {
      {"whole", MakeVp3(two), {{"Madeira", "1176", "Baltic Blue"}, {"Madeira", "1176", "Baltic Blue"}}},
      {"over-long description",
       MakeVp3(two, {"1", tooLong, "Brand"}),
       {{"Brand", "1", std::string(kMaxThreadText, 'z')}, {"Brand", "1", std::string(kMaxThreadText, 'z')}}},
      {"padded texts", MakeVp3(two, {std::string("2\0\0", 3), "Red  ", ""}), {{"", "2", "Red"}, {"", "2", "Red"}}},
      {"no texts", MakeVp3(two, {"", "", ""}), {}},
      {"cut short", cut, {{"Madeira", "1176", "Baltic Blue"}, {"Madeira", "1176", "Baltic Blue"}}},
  };
  for (const Case& c : cases) {
    PreviewRequest req;
    req.FileName = "d.vp3";
    // The contents go in memory, and FileName alone gives the format.
    req.Contents = std::make_shared<const Bytes>(c.file);
    req.Width = 200;
    req.Height = 100;
    PreviewFile(req);
    ASSERT_FALSE(req.Failed) << c.name;
    std::vector<TStoredThread> stored;
    // Entry 0 is skipped, and an empty list stays empty, which is the expected result when every
    // text is empty.
    if (!req.Threads.Stored.empty()) stored.assign(req.Threads.Stored.begin() + 1, req.Threads.Stored.end());
    EXPECT_EQ(stored, c.stored) << c.name;
  }
}

}  // namespace
}  // namespace thumbrix
