/*
 * Checks the .bro and .ex2 translators from end to end. Each test builds a design file or takes a
 * sample, runs it through test::RunTranslator inside a fresh TTempDir, and then reads back the
 * stitch records that were written. Hand-written streams go through WithHeader, so each case holds
 * only the stream bytes that matter. Tests on damaged files expect a failure with no target left
 * behind, and the tests on sample files skip when no sample is present.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "core/byte_reader.h"
#include "formats/families.h"
#include "tests/support/stitch_summary.h"
#include "tests/support/test_support.h"

namespace thumbrix {
namespace {

using test::Bytes;
using Records = std::vector<TStitchRecord>;

// The stream in each format starts right after a header of this many bytes; WithHeader fills that
// header with zeros.
constexpr std::size_t kBroHeader = 256;
constexpr std::size_t kEx2Header = 290;

// Returns `header` zero bytes followed by `stream`; for example, a 7-byte stream after kBroHeader
// gives a 263-byte file whose stream begins at offset 256.
Bytes WithHeader(std::size_t header, const Bytes& stream) {
  Bytes file(header + stream.size(), 0);
  std::copy(stream.begin(), stream.end(), file.begin() + std::ptrdiff_t(header));
  return file;
}

// Each expected list is compared whole, including its last entry, so a record that is added,
// dropped or reordered fails that case.
TEST(BroEx2, TranslatesStreams) {
  struct Case {
    const char* name;
    TTranslator translate;
    std::size_t header;
    Bytes stream;
    Records records;
  } cases[] = {
      {"bro colour change and jump",
       TranslateBro,
       kBroHeader,
       {0x80, 0x01, 0x02, 0x0A, 0x00, 0xF6, 0xFF},
       {{0xE8, 0, 0}, {0xC1, 0x0A, 0x0A}, {0xF8, 0, 0}}},
      {"bro end after the block's jump",
       TranslateBro,
       kBroHeader,
       {0x01, 0x01, 0x80, 0x01, 0x7E, 0x00, 0x00, 0x00, 0x00, 0x05, 0x05},
       {{0x80, 0x01, 0x01}, {0xE1, 0, 0}, {0xF8, 0, 0}}},
      {"bro stitch and long jump",
       TranslateBro,
       kBroHeader,
       {0x64, 0x00, 0x80, 0x00, 0x2C, 0x01, 0x00, 0x00},
       {{0xC0, 0x00, 0x64}, {0xC1, 0x00, 0x7F}, {0xC1, 0x00, 0x7F}, {0xC1, 0x00, 0x2E}, {0xF8, 0, 0}}},
      {"bro needle and trim",
       TranslateBro,
       kBroHeader,
       {0x80, 0x02, 0xE2, 0x03, 0xFB, 0xFF, 0x05, 0x00},
       {{0xEB, 0, 0}, {0xE7, 0, 0}, {0xA1, 0x05, 0x05}, {0xF8, 0, 0}}},
      {"ex2 jump",
       TranslateEx2,
       kEx2Header,
       {0x80, 0x04, 0x0A, 0xFB, 0x03, 0x00},
       {{0xC1, 0x05, 0x0A}, {0xC0, 0x00, 0x03}, {0xF8, 0, 0}}},
      {"ex2 colour, large move and stop",
       TranslateEx2,
       kEx2Header,
       {0x80, 0x01, 0x05, 0x80, 0x80, 0x81, 0x01, 0x01},
       {{0xE8, 0, 0}, {0xC0, 0x80, 0x05}, {0xF8, 0, 0}}},
  };
  // Every case writes its own file into a new temporary folder before the translator runs on it.
  for (const auto& c : cases) {
    test::TTempDir dir;
    auto run = test::RunTranslator(c.translate, dir.Write("design", WithHeader(c.header, c.stream)));
    ASSERT_FALSE(run.Failed) << c.name;
    EXPECT_EQ(test::ReadStitchRecords(run.Target), c.records) << c.name;
  }
}

// A command block whose bytes lie across the 28,800-byte chunks of a reader
// that reads in chunks.
TEST(BroEx2, CommandBlockAcrossAChunkBoundary) {
  Bytes stream;
  // These 14,399 two-byte pairs fill 28,798 bytes of stream, so the 10-byte command block that
  // follows starts two bytes before stream offset 28,800 and crosses it.
  for (int i = 0; i < 14399; ++i) stream.insert(stream.end(), {std::uint8_t(i % 2 ? 0xFF : 0x01), 0x00});
  stream.insert(stream.end(), {0x80, 0x02, 0x02, 0x03, 0x05, 0x00, 0x05, 0x00, 0x00, 0x01});
  test::TTempDir dir;
  auto run = test::RunTranslator(TranslateBro, dir.Write("d.bro", WithHeader(kBroHeader, stream)));
  ASSERT_FALSE(run.Failed);
  auto records = test::ReadStitchRecords(run.Target);
  // Each pair gives one record, and the command block and the end of the stream add five more; the
  // four records checked below are the ones after the pairs.
  ASSERT_EQ(records.size(), 14399u + 5u);
  EXPECT_EQ(records[14399], (TStitchRecord{0xE8, 0, 0}));
  EXPECT_EQ(records[14400], (TStitchRecord{0xE7, 0, 0}));
  EXPECT_EQ(records[14401], (TStitchRecord{0x81, 0x05, 0x05}));
  EXPECT_EQ(records[14402], (TStitchRecord{0xA0, 0x01, 0x00}));
}

TEST(BroEx2, DamagedFilesFailCleanly) {
  struct Case {
    const char* name;
    TTranslator translate;
    Bytes file;
  } cases[] = {
      {"bro header only", TranslateBro, Bytes(kBroHeader, 0)},
      {"bro command block past the end", TranslateBro, WithHeader(kBroHeader, {0x80, 0xFF, 0x02})},
      {"bro words missing", TranslateBro, WithHeader(kBroHeader, {0x80, 0x00, 0x10})},
      {"ex2 stop at once", TranslateEx2, WithHeader(kEx2Header, {0x80, 0x81, 0x05, 0x05})},
      {"ex2 shorter than its header", TranslateEx2, Bytes(100, 0x05)},
  };
  // Each case must fail and leave no target; the header-only and too-short cases give the
  // translator no stream bytes at all.
  for (const auto& c : cases) {
    test::TTempDir dir;
    auto run = test::RunTranslator(c.translate, dir.Write("design", c.file));
    EXPECT_TRUE(run.Failed) << c.name;
    EXPECT_FALSE(!run.Target.empty()) << c.name;
  }
}

// Every .bro sample translates, to the size its header states: height at
// offset 16, width at 18 (0.1 mm).
TEST(BroEx2, SamplesMatchTheirHeader) {
  auto files = test::SampleFiles("bro");
  if (files.empty()) GTEST_SKIP() << "no samples in " << test::SamplesDir();
  for (const auto& file : files) {
    test::TTempDir dir;
    auto run = test::RunTranslator(TranslateBro, file);
    ASSERT_FALSE(run.Failed) << file;
    auto s = test::SummariseStitchFile(run.Target);
    auto bytes = test::ReadFileBytes(file);
    // Height comes before width in the header, both as little-endian 16-bit words starting at
    // offset 16, so the two reads below must stay in this order.
    TByteReader header(bytes);
    header.Seek(16);
    int height = header.U16LE(), width = header.U16LE();
    EXPECT_EQ(s.Width, width) << file;
    EXPECT_EQ(s.Height, height) << file;
    EXPECT_TRUE(s.EndsWithEnd) << file;
    // The largest magnitude that the summary finds in any record must stay within 127.
    EXPECT_LE(s.LargestMagnitude, 127) << file;
  }
}

// Skips unless this one sample is present; two colours give two colour changes in the summary.
TEST(BroEx2, StarSelectsANeedlePerColour) {
  auto path = test::SamplesDir() / "bro/libemb__Star.BRO";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "missing sample " << path;
  test::TTempDir dir;
  auto run = test::RunTranslator(TranslateBro, path);
  ASSERT_FALSE(run.Failed);
  auto s = test::SummariseStitchFile(run.Target);
  EXPECT_EQ(s.ColourChanges, 2);  // a needle select for each of the two colours
}

}  // namespace
}  // namespace thumbrix
