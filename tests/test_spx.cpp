/*
 * Tests TranslateSpx on byte images built in memory and on one sample file. Spx lays out the magic
 * and an outer block whose length byte at offset 11 is patched once the size is known, followed by
 * a stitch block whose last header byte holds the length of the records. Stitch builds one 9-byte
 * record that carries dy and then dx big-endian between marker bytes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/file_access.h"
#include "core/stitch_file.h"
#include "formats/families.h"
#include "tests/support/test_support.h"

namespace thumbrix {
namespace {

using test::Bytes;

// An .spx file: the magic, an outer block, then the stitch block holding
// `records`.
Bytes Spx(const Bytes& records) {
  // Byte 11 is a placeholder until the total size is known.
  Bytes file{'%', 's', 'p', 'x', '%', 0x01, 0x01, 0x01, 0, 0, 0, 0};
  // The last byte gives the record length, so at most 255 bytes of records fit.
  Bytes block{0x02, 0x01, 0x01, 0, 0, 0, std::uint8_t(records.size())};
  file = test::Concat({file, {0, 0x20, 0, 0x20}, block, records});
  // The outer length counts everything after the first 12 bytes.
  file[11] = std::uint8_t(file.size() - 12);
  return file;
}

// clang-format off
Bytes Stitch(std::int16_t dy, std::int16_t dx) {
  // Casting through uint16 writes negative moves in two's complement, high byte first.
  return {0x80, 0x2F, std::uint8_t(std::uint16_t(dy) >> 8), std::uint8_t(dy), std::uint8_t(std::uint16_t(dx) >> 8),
          std::uint8_t(dx), 0, 0x80, 0x0F};
}
// clang-format on

TEST(TranslateSpx, StitchRecords) {
  struct Case {
    const char* name;
    Bytes records;
    Bytes expected;  // end record included
  } cases[] = {
      {"dy upwards, then dx, big-endian",
       test::Concat({Stitch(-3, 5), Stitch(2, -1)}),
       {0xC0, 3, 5, 0xA0, 2, 1, 0xF8, 0, 0}},
      {"long stitches are split", Stitch(0, 300), {0xC1, 0, 127, 0xC1, 0, 127, 0xC0, 0, 46, 0xF8, 0, 0}},
      {"an unknown marker ends the stitches",
       test::Concat({Stitch(1, 1), {0x80, 0x03}, Stitch(1, 1)}),
       {0x80, 1, 1, 0xF8, 0, 0}},
      {"a partial record is ignored", test::Concat({Stitch(1, 1), Bytes{0x80, 0x2F, 0, 1}}), {0x80, 1, 1, 0xF8, 0, 0}},
  };
  for (const auto& c : cases) {
    auto t = test::TranslateBytes(TranslateSpx, Spx(c.records));
    EXPECT_FALSE(t.Failed) << c.name;
    EXPECT_EQ(t.Records, c.expected) << c.name;
  }
  Bytes wrongMagic = Spx(Stitch(1, 1));
  wrongMagic[1] = 'S';
  Bytes blockTooLong = Spx(Stitch(1, 1));
  // With one 9-byte record, size - 10 is the stitch block's length byte; 0xFF claims more bytes
  // than the file holds.
  blockTooLong[blockTooLong.size() - 10] = 0xFF;
  // An empty file, a wrong magic, an overlong block and an empty stitch block must each fail.
  for (const Bytes& file : {Bytes{}, wrongMagic, blockTooLong, Spx({})})
    EXPECT_TRUE(test::TranslateBytes(TranslateSpx, file).Failed);
}

TEST(TranslateSpx, RectangleHasTheFiguresOfItsTwins) {
  // rustcat__rectangle.spx: 29 stitches around the 40 x 40 square from its
  // corner (the file holds no jump there and back).
  auto path = test::SamplesDir() / "spx/rustcat__rectangle.spx";
  if (!FileExistsQuiet(path)) GTEST_SKIP() << "samples not found: " << path;
  auto t = test::Translate(TranslateSpx, path);
  ASSERT_FALSE(t.Failed);
  // 29 stitches plus the end record make 30 records of 3 bytes.
  EXPECT_EQ(t.Records.size(), 3u * 30);
  EXPECT_EQ(t.Stitches, 29);
  EXPECT_EQ(t.Blocks, 1);
  EXPECT_EQ(test::Width(t.Scan), 40);
  EXPECT_EQ(test::Height(t.Scan), 40);
}

}  // namespace
}  // namespace thumbrix
