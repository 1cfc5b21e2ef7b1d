/*
 * Tests the CSD reader: keys derived from a file's first byte descramble its bytes, a position map
 * reorders offsets in permuted mode, and the translator turns descrambled records into stitch
 * records and a thread list. Scramble builds synthetic files in any mode from plain content made
 * by CsdContent. Descramble recovers the plain bytes of real samples so they can be re-stored in
 * other modes or have their header read. Every test goes through the same key and position
 * functions the translator uses, so a change there shows up in several tests at once.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "formats/csd.h"
#include "formats/families.h"
#include "tests/support/stitch_summary.h"
#include "tests/support/test_support.h"

namespace thumbrix {
namespace {

using test::Bytes;
using Records = std::vector<TStitchRecord>;

// First byte whose key is not permuted, as the keystream table below checks; the plain-mode
// samples all start with it.
constexpr std::uint8_t kPlain = 0x7C;

// The inverse of the descrambler: what a writer of `firstByte`'s mode stores
// for the plain bytes. Byte 0 is stored raw, since it chooses the mode.
Bytes Scramble(Bytes plain, std::uint8_t firstByte) {
  TCsdKey key = MakeCsdKey(firstByte);
  for (std::size_t n = 0; n < plain.size(); ++n) {
    std::uint32_t p = CsdPositionValue(key, std::uint32_t(n));
    // Adds S and then XORs with T, both picked by the position value of offset n; descrambling
    // reverses this by XORing with T and subtracting S.
    plain[n] = std::uint8_t((plain[n] + key.S[p % key.S.size()]) ^ key.T[p % key.T.size()]);
  }
  // The value scrambled into byte 0 is discarded: the reader takes the mode from the raw first
  // byte, so the file must store firstByte there.
  if (!plain.empty()) plain[0] = firstByte;
  return plain;
}

Bytes Descramble(Bytes file) {
  // An empty file has no first byte, so it gets the key for 0; the loop then does nothing.
  TCsdKey key = MakeCsdKey(file.empty() ? 0 : file[0]);
  for (std::size_t n = 0; n < file.size(); ++n) file[n] = DescrambleCsdByte(key, file[n], std::uint32_t(n));
  return file;
}

// The generator is seed * 1103515245 + 12345 (mod 2^32), one byte from bits
// 16..23 per step: from seed 12 the first step gives 0x154BDD55, so S[0] = 0x4B.
TEST(Csd, KeystreamFromTheFirstByte) {
  struct Case {
    std::uint8_t firstByte;
    bool permuted;
    std::uint8_t s0, s1, s2, s3, sLast, t0, t1, t2, tLast;
  } cases[] = {
      {0x7C, false, 0x4B, 0x7B, 0xE9, 0xB3, 0x19, 0xDC, 0x37, 0xF2, 0x1C},
      {0x01, true, 0xC6, 0x7E, 0x81, 0x6B, 0x78, 0x7C, 0xBA, 0x50, 0xA5},
      {0x00, true, 0xC6, 0x7E, 0x81, 0x6B, 0x78, 0x7C, 0xBA, 0x50, 0xA5},  // seed 0 counts as 1
      {0x35, true, 0x0E, 0x86, 0x0C, 0xBD, 0x13, 0x87, 0xD8, 0x07, 0x7D},
  };
  for (const auto& c : cases) {
    TCsdKey key = MakeCsdKey(c.firstByte);
    EXPECT_EQ(key.Permuted, c.permuted) << int(c.firstByte);
    EXPECT_EQ(Bytes(key.S.begin(), key.S.begin() + 4), (Bytes{c.s0, c.s1, c.s2, c.s3})) << int(c.firstByte);
    EXPECT_EQ(key.S.back(), c.sLast) << int(c.firstByte);
    EXPECT_EQ(Bytes(key.T.begin(), key.T.begin() + 3), (Bytes{c.t0, c.t1, c.t2})) << int(c.firstByte);
    EXPECT_EQ(key.T.back(), c.tLast) << int(c.firstByte);
  }
  // At offset 0 in plain mode the position value is 0, picking S[0] = 0x4B and T[0] = 0xDC, so a
  // stored 0x00 reads as (0x00 ^ 0xDC) - 0x4B = 0x91.
  EXPECT_EQ(DescrambleCsdByte(MakeCsdKey(kPlain), 0x00, 0), std::uint8_t(0xDC - 0x4B));
}

TEST(Csd, PositionMapMatchesTheFormatTable) {
  // The table lives beside the samples folder, not inside it; without it the test is skipped
  // rather than failed.
  std::ifstream in(test::SamplesDir().parent_path() / "format-tables/csd-position-map.hex");
  if (!in) GTEST_SKIP() << "no format table beside " << test::SamplesDir();
  Bytes table;
  std::string line;
  while (std::getline(in, line)) {
    // Blank lines and lines starting with '#' are comments in the table file; every other line
    // holds whitespace-separated hex bytes.
    if (line.empty() || line[0] == '#') continue;
    std::istringstream values(line);
    unsigned v;
    while (values >> std::hex >> v) table.push_back(std::uint8_t(v));
  }
  EXPECT_EQ(table, Bytes(kCsdPositionMap.begin(), kCsdPositionMap.end()));
}

// Permuted mode: the low byte goes through the map, the high part comes from
// the offset latched at 0, 258 and 513 past each multiple of 768.
TEST(Csd, PositionValues) {
  // In plain mode the position value equals the offset; only the permuted key remaps it.
  TCsdKey plain = MakeCsdKey(kPlain), permuted = MakeCsdKey(0x35);
  struct Case {
    std::uint32_t offset, plainValue, permutedValue;
  } cases[] = {
      {0, 0, 0x043},     {255, 255, 0x090}, {256, 256, 0x043}, {257, 257, 0x06E}, {258, 258, 0x172},
      {512, 512, 0x143}, {513, 513, 0x26E}, {767, 767, 0x290}, {768, 768, 0x343}, {1026, 1026, 0x472},
  };
  // Worked in permuted mode: offset 256 gives 0x043, like offset 0, because the high part latched
  // at 0 still holds; at 258 it steps to 1, giving 0x172; at 768 the cycle restarts with 3, giving
  // 0x343, and 1026 = 768 + 258 gives 0x472.
  for (const auto& c : cases) {
    EXPECT_EQ(CsdPositionValue(plain, c.offset), c.plainValue) << c.offset;
    EXPECT_EQ(CsdPositionValue(permuted, c.offset), c.permutedValue) << c.offset;
  }
}

// Plain content: 75 header bytes, then records.
Bytes CsdContent(const Bytes& records) {
  Bytes content(75, 0);
  // Bytes 58 to 71 hold 14 sequence values 0 to 13, and bytes 8 to 55 hold 48 colour bytes from
  // 0x80; the thread list checks below find them in that order.
  for (int i = 0; i < 14; ++i) content[58 + i] = std::uint8_t(i);
  for (int i = 0; i < 48; ++i) content[8 + i] = std::uint8_t(0x80 + i);
  content.insert(content.end(), records.begin(), records.end());
  return content;
}

TEST(Csd, MapsRecordFunctionsInBothModes) {
  struct Case {
    const char* name;
    Bytes records;
    Records written;
  } cases[] = {
      {"skip, stitch, end with a move, trailing bytes",
       {0x8A, 0x01, 0x01, 0x80, 0x05, 0x05, 0xC7, 0x03, 0x04, 0x01, 0x02},
       {{0x80, 0x05, 0x05}, {0xD8, 0x03, 0x04}}},
      {"colour change, jump, plain byte, no end",
       {0x85, 0x07, 0x07, 0x90, 0x02, 0x02, 0x25, 0x01, 0x00},
       {{0xE8, 0, 0}, {0x81, 0x02, 0x02}, {0xA0, 0x01, 0x00}, {0xF8, 0, 0}}},
  };
  // One plain and two permuted modes: every case must decode to the same records in all three, so
  // the scrambling must not leak into record decoding.
  for (std::uint8_t mode : {kPlain, std::uint8_t(0x00), std::uint8_t(0x35)}) {
    for (const auto& c : cases) {
      test::TTempDir dir;
      auto file = dir.Write("d.csd", Scramble(CsdContent(c.records), mode));
      auto run = test::RunTranslator(TranslateCsd, file);
      ASSERT_FALSE(run.Failed) << c.name;
      EXPECT_EQ(test::ReadStitchRecords(run.Target), c.written) << c.name << " mode " << int(mode);
      // Thread list: the 14 sequence bytes, then the 48 colour bytes.
      ASSERT_EQ(run.ThreadList.size(), 62u);
      // Index 13 is the last sequence byte and index 14 the first colour byte, so an off-by-one in
      // either block fails here.
      EXPECT_EQ(std::uint8_t(run.ThreadList[13]), 13);
      EXPECT_EQ(std::uint8_t(run.ThreadList[14]), 0x80);
      EXPECT_EQ(std::uint8_t(run.ThreadList[61]), 0x80 + 47);
    }
  }
}

// Sizes as the .bro and .xxx headers of the same designs state them; colour
// changes from the number of colours in the .xxx headers.
TEST(Csd, PlainSamplesDescrambleToTheirDesign) {
  struct Case {
    const char* file;
    int width, height, colourChanges;
  } cases[] = {
      {"libemb__Star.CSD", 591, 623, 1},
      {"libemb__shamrockin.csd", 499, 493, 0},
      {"libemb__geometric_objects.csd", 823, 848, 3},
      {"libemb__Embroidermodder.csd", 2225, 514, 0},
      {"embmod__Embroidermodder.CSD", 2225, 514, 0},
      {"rustcat__rectangle.csd", 40, 40, 0},
  };
  if (test::SampleFiles("csd").empty()) GTEST_SKIP() << "no samples in " << test::SamplesDir();
  for (const auto& c : cases) {
    auto path = test::SamplesDir() / "csd" / c.file;
    // Guards that these samples really are plain-mode files before their figures are trusted.
    ASSERT_EQ(test::ReadFileBytes(path).at(0), kPlain) << c.file;
    test::TTempDir dir;
    auto run = test::RunTranslator(TranslateCsd, path);
    ASSERT_FALSE(run.Failed) << c.file;
    // Width, height and colour changes are read back from the written stitch file, not from the
    // request.
    auto s = test::SummariseStitchFile(run.Target);
    EXPECT_EQ(s.Width, c.width) << c.file;
    EXPECT_EQ(s.Height, c.height) << c.file;
    EXPECT_EQ(s.ColourChanges, c.colourChanges) << c.file;
    EXPECT_TRUE(s.EndsWithEnd) << c.file;
    // Every colour block of the design names one of the 16 colours.
    for (int block = 0; block <= c.colourChanges; ++block)
      EXPECT_LT(std::uint8_t(run.ThreadList.at(std::size_t(block))), 16) << c.file;
  }
}

// No permuted-mode sample exists: real designs re-stored in permuted mode must
// read exactly as the plain originals.
TEST(Csd, PermutedModeReadsTheSameDesign) {
  for (const char* name : {"libemb__Star.CSD", "libemb__geometric_objects.csd"}) {
    auto path = test::SamplesDir() / "csd" / name;
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "missing sample " << path;
    test::TTempDir dir;
    auto plain = test::RunTranslator(TranslateCsd, path);
    ASSERT_FALSE(plain.Failed) << name;
    auto plainRecords = test::ReadStitchRecords(plain.Target);
    // 0x00 and 0x35 are permuted per the keystream table; 0xC3 adds a mode not listed there.
    for (std::uint8_t mode : {std::uint8_t(0x00), std::uint8_t(0x35), std::uint8_t(0xC3)}) {
      test::TTempDir other;
      // Recovers the plain bytes with the sample's own key, then stores them again under the new
      // mode; byte 0 is replaced by the new mode byte.
      auto permutedFile = other.Write("p.csd", Scramble(Descramble(test::ReadFileBytes(path)), mode));
      auto permuted = test::RunTranslator(TranslateCsd, permutedFile);
      ASSERT_FALSE(permuted.Failed) << name << " mode " << int(mode);
      EXPECT_EQ(test::ReadStitchRecords(permuted.Target), plainRecords) << name << " mode " << int(mode);
      EXPECT_EQ(permuted.ThreadList, plain.ThreadList) << name << " mode " << int(mode);
    }
  }
}

TEST(Csd, DamagedFilesFailCleanly) {
  struct Case {
    const char* name;
    Bytes file;
  } cases[] = {
      {"empty", {}},
      {"shorter than the header", Scramble(Bytes(40, 0x11), kPlain)},
      {"header only", Scramble(CsdContent({}), kPlain)},
      {"end record first", Scramble(CsdContent({0x87, 0, 0, 0x80, 5, 5}), kPlain)},
  };
  for (const auto& c : cases) {
    test::TTempDir dir;
    auto run = test::RunTranslator(TranslateCsd, dir.Write("d.csd", c.file));
    EXPECT_TRUE(run.Failed) << c.name;
    // A failed run must also leave no target file behind.
    EXPECT_FALSE(!run.Target.empty()) << c.name;
  }
}

TEST(Csd, PreviewsInTheFileColours) {
  auto path = test::SamplesDir() / "csd/libemb__Star.CSD";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "missing sample " << path;
  // The header's colours for the first two blocks, as descrambled here.
  Bytes header = Descramble(test::ReadFileBytes(path));
  auto colourOf = [&header](int block) {
    // The sequence byte for the block is a colour index n, and that colour's three bytes start at
    // 8 + 3n in the header.
    int n = header.at(58 + block);
    return MakeColour(header.at(8 + 3 * n), header.at(9 + 3 * n), header.at(10 + 3 * n));
  };
  PreviewRequest req = test::Preview(path);
  ASSERT_FALSE(req.Failed);
  // The star has two colour blocks; palette entries 1 and 2 must match the colours the header
  // gives for blocks 0 and 1.
  EXPECT_EQ(req.ColourCount, 2);
  EXPECT_EQ(req.Palette[1], colourOf(0));
  EXPECT_EQ(req.Palette[2], colourOf(1));
}

}  // namespace
}  // namespace thumbrix
