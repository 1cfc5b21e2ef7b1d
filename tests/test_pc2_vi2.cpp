// No .pc2 or .vi2 design is at hand: these fixtures are built from the stream
// layout (signed byte pairs, escapes introduced by 0x80).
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

constexpr std::uint8_t kPc2 = variant::Pc2, kVi2 = variant::Vi2;

using test::TTranslated;

TTranslated Translate(const Bytes& file, std::uint8_t variant) {
  return test::TranslateBytes(TranslatePc2, file, variant, variant == kPc2 ? "d.pc2" : "d.vi2");
}

// An escape that jumps to (x, y), closed by the next 0x80.
Bytes JumpTo(int x, int y) {
  return {0x80, '.', std::uint8_t(x >> 8), std::uint8_t(x), std::uint8_t(y >> 8), std::uint8_t(y), 0x80};
}
const Bytes kPc2Colour3 = {0x80, '!', 0, 0, 0, 0, '3', 0x80};
const Bytes kVi2Colour7 = {0x80, '!', 0, 0, 0, 0, ')', 0x07, 0x80};
const Bytes kStep = {5, 5};
const std::string kNoThread(1, '\0');

TEST(TranslatePc2, StreamRules) {
  // The design is written from the middle of the box of all points, with the
  // stream's y turned upward; .pc2 is also turned a quarter round.
  // clang-format off
  struct Case {
    const char* name;
    std::uint8_t variant;
    Bytes stream;
    Bytes records;  // end record included
    std::string threads;
  } cases[] = {
      // Points (10, 0), (100, -100), (100, -90); the middle is (55, -50).
      {"an escaped position is a jump followed by a still stitch", kVi2,
       test::Concat({{10, 0}, JumpTo(100, -100), {0, 10}}),
       {0xE0, 50, 45, 0x81, 100, 90, 0xE0, 0, 0, 0xE0, 10, 0, 0xF8, 0, 0}, kNoThread},
      // Points (5, 5), (10, 10); the middle is (7, 7).
      {".pc2: the digit at position 5 changes colour", kPc2, test::Concat({kStep, kPc2Colour3, kStep}),
       {0x80, 2, 2, 0xE8, 0, 0, 0xE0, 5, 5, 0xF8, 0, 0}, std::string("\0\3", 2)},
      {".pc2: nothing happens before the first stitch", kPc2, test::Concat({kPc2Colour3, kStep, kStep}),
       {0x80, 2, 2, 0xE0, 5, 5, 0xF8, 0, 0}, kNoThread},
      {".vi2: the byte after \")\" changes colour", kVi2, test::Concat({kStep, kVi2Colour7, kStep}),
       {0xA0, 2, 2, 0xE8, 0, 0, 0xC0, 5, 5, 0xF8, 0, 0}, std::string("\0\7", 2)},
      {".vi2 ignores a digit at position 5", kVi2, test::Concat({kStep, kPc2Colour3, kStep}),
       {0xA0, 2, 2, 0xC0, 5, 5, 0xF8, 0, 0}, kNoThread},
      {"the stop command ends the stream", kVi2, test::Concat({kStep, kStep, {0x80, '/'}, {100, 100}}),
       {0xA0, 2, 2, 0xC0, 5, 5, 0xF8, 0, 0}, kNoThread},
      {"the pair state carries over an escape", kVi2, test::Concat({{5}, {0x80, '!', 0x80}, {5}, kStep}),
       {0xA0, 2, 2, 0xC0, 5, 5, 0xF8, 0, 0}, kNoThread},
  };
  // clang-format on
  for (const auto& c : cases) {
    auto t = Translate(c.stream, c.variant);
    EXPECT_FALSE(t.Failed) << c.name;
    EXPECT_EQ(t.Records, c.records) << c.name;
    EXPECT_EQ(t.Threads, c.threads) << c.name;
  }
}

TEST(TranslatePc2, Pc2HoopFromTheTrailer) {
  // The int32 12 bytes before the end points at the hoop byte.
  auto file = [](std::uint8_t hoopByte, std::int32_t offset) {
    Bytes b = test::Concat({kStep, kStep, {0x80, '/'}, {hoopByte}});
    auto u = std::uint32_t(offset);
    b.insert(b.end(), {std::uint8_t(u), std::uint8_t(u >> 8), std::uint8_t(u >> 16), std::uint8_t(u >> 24)});
    b.insert(b.end(), 8, 0);
    return b;
  };
  struct Case {
    Bytes file;
    std::uint8_t hoop;
  } cases[] = {{file(1, 6), 2}, {file(2, 6), 3}, {file(7, 6), 3}, {file(1, -1), 3}, {file(1, 1 << 30), 3}};
  for (const auto& c : cases) {
    auto t = Translate(c.file, kPc2);
    EXPECT_FALSE(t.Failed);
    EXPECT_EQ(t.Hoop, c.hoop);
  }
}

TEST(TranslatePc2, Vi2HoopFromTheDesignsSize) {
  struct Case {
    int halfWidth, halfHeight;
    std::uint8_t hoop;
  } cases[] = {{450, 550, 3}, {500, 500, kNoHoop}, {650, 1000, 183}, {1000, 650, 182}, {1300, 1200, 182}};
  for (const auto& c : cases) {
    // A motionless pair ends the design where the second jump put it.
    auto t =
        Translate(test::Concat({JumpTo(-c.halfWidth, -c.halfHeight), JumpTo(c.halfWidth, c.halfHeight), {0, 0}}), kVi2);
    EXPECT_FALSE(t.Failed) << c.halfWidth << "x" << c.halfHeight;
    EXPECT_EQ(t.Hoop, c.hoop) << c.halfWidth << "x" << c.halfHeight;
  }
}

TEST(TranslatePc2, EscapesAcrossChunksAndLongStreams) {
  // 40,000 bytes of pairs (1, 0), (-1, 0) with a colour escape across the
  // first 28,800-byte chunk's end.
  Bytes stream;
  while (stream.size() < 28796) stream.insert(stream.end(), {1, 0, 0xFF, 0});
  stream.insert(stream.end(), kPc2Colour3.begin(), kPc2Colour3.end());
  while (stream.size() < 40000) stream.insert(stream.end(), {1, 0, 0xFF, 0});
  auto t = Translate(stream, kPc2);
  ASSERT_FALSE(t.Failed);
  EXPECT_EQ(t.Scan.ColourCount, 2);
  EXPECT_EQ(t.Threads, std::string("\0\3", 2));
  EXPECT_EQ(t.Scan.RecordCount, (40000 - 8) / 2 + 1 + 1);
}

TEST(TranslatePc2, WhatHoldsNoDesignFails) {
  struct Case {
    const char* name;
    Bytes stream;
  } cases[] = {
      {"empty file", {}},
      {"a single stitch pair", {5, 5}},
      {"an escape that never ends", {0x80, '.', 0x01}},
      {"stop before any stitch", test::Concat({{0x80, '/'}, kStep, kStep})},
  };
  for (const auto& c : cases)
    for (auto variant : {kPc2, kVi2}) {
      auto t = Translate(c.stream, variant);
      EXPECT_TRUE(t.Failed) << c.name;
      EXPECT_FALSE(t.Written) << c.name;
    }
}

TEST(TranslatePc2, FarPositionsAreRejectedQuickly) {
  // Positions 65 m apart: far beyond any hoop, refused without writing
  // thousands of records.
  auto t = Translate(test::Concat({JumpTo(-32768, -32768), JumpTo(32767, 32767), kStep}), kVi2);
  EXPECT_TRUE(t.Failed);
  EXPECT_FALSE(t.Written);
}

}  // namespace
}  // namespace thumbrix
