#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/byte_reader.h"
#include "formats/arcode.h"
#include "tests/support/bit_writer.h"
#include "tests/support/test_support.h"

namespace thumbrix {
namespace {

using test::TBitWriter;

// A block whose three codes each have a single zero-length symbol: every
// literal/length decodes to `symbol` and every distance to class `distance`,
// consuming no bits.
TBitWriter& PutSingleSymbolBlock(TBitWriter& w, unsigned count, unsigned symbol, unsigned distance) {
  w.Put(count, 16);
  w.Put(0, 5).Put(0, 5);         // pre-tree: none sent
  w.Put(0, 9).Put(symbol, 9);    // literal/length: one symbol
  w.Put(0, 5).Put(distance, 5);  // distance: one class
  return w;
}

struct THusSections {
  std::int32_t StitchCount = 0;
  std::vector<std::vector<std::uint8_t>> Compressed;  // commands, X, Y
};

THusSections ReadSections(const std::filesystem::path& file) {
  auto bytes = test::ReadFileBytes(file);
  TByteReader in(bytes);
  THusSections s;
  in.Seek(4);
  s.StitchCount = in.S32LE();
  in.Seek(20);
  std::size_t offsets[4] = {in.U32LE(), in.U32LE(), in.U32LE(), bytes.size()};
  for (int i = 0; i < 3; ++i)
    s.Compressed.emplace_back(bytes.begin() + std::ptrdiff_t(offsets[i]),
                              bytes.begin() + std::ptrdiff_t(offsets[i + 1]));
  return s;
}

TEST(ArDecompress, RealSectionsExpandToTheStitchCount) {
  std::vector<std::filesystem::path> files = test::SampleFiles("hus");
  for (const auto& f : test::SampleFiles("vip")) files.push_back(f);
  if (files.empty()) GTEST_SKIP() << "no samples";
  // The same design saved as .hus and .vip expands to the same X and Y bytes.
  std::map<std::string, std::vector<std::vector<std::uint8_t>>> byDesign;
  for (const auto& file : files) {
    THusSections s = ReadSections(file);
    ASSERT_GT(s.StitchCount, 0) << file;
    std::vector<std::vector<std::uint8_t>> moves;
    for (std::size_t i = 0; i < 3; ++i) {
      std::vector<std::uint8_t> out;
      EXPECT_FALSE(ArDecompress(s.Compressed[i], out, s.StitchCount)) << file << " section " << i;
      EXPECT_GE(out.size(), std::size_t(s.StitchCount)) << file << " section " << i;
      out.resize(std::size_t(s.StitchCount));
      if (i > 0) moves.push_back(out);
    }
    std::string design = file.stem().string();
    for (auto& c : design) c = char(std::tolower(c));
    if (auto it = byDesign.find(design); it != byDesign.end() && it->second[0].size() == moves[0].size()) {
      EXPECT_EQ(it->second, moves) << file;
    }
    byDesign[design] = moves;
  }
}

TEST(ArDecompress, TruncatedSectionsStayBounded) {
  auto files = test::SampleFiles("hus");
  if (files.empty()) GTEST_SKIP() << "no samples";
  for (const auto& file : files) {
    THusSections s = ReadSections(file);
    for (auto& section : s.Compressed) {
      for (std::size_t keep : {std::size_t(0), std::size_t(1), section.size() / 2, section.size() - 1}) {
        std::vector<std::uint8_t> cut(section.begin(), section.begin() + std::ptrdiff_t(keep));
        std::vector<std::uint8_t> out;
        bool failed = ArDecompress(cut, out, s.StitchCount);
        EXPECT_LE(out.size(), kArWindowSize * ((std::size_t(s.StitchCount) + kArWindowSize - 1) / kArWindowSize));
        if (!failed) {
          EXPECT_GE(out.size(), std::size_t(s.StitchCount)) << file << " cut to " << keep;
        }
      }
    }
  }
}

TEST(ArDecompress, DamagedStreamsAreRefusedOrBounded) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> stream;
    std::int32_t expected;
    bool refused;
    std::size_t outputSize;  // checked when not refused
  };
  TBitWriter oneShortPreTree;  // a single code of length 1: incomplete
  oneShortPreTree.Put(1, 16).Put(1, 5).Put(0b001, 3);
  TBitWriter overlongLength;  // unary extension up to length 20
  overlongLength.Put(1, 16).Put(1, 5).Put(0b111, 3).Put(0x1FFF, 13);
  TBitWriter incompleteLiteral;  // pre-tree gives symbol 3 (length 1) for every literal length
  incompleteLiteral.Put(1, 16).Put(0, 5).Put(3, 5).Put(1, 9);
  TBitWriter oversubscribed;  // four codes of length 1: the 16-bit sum wraps to "complete"
  oversubscribed.Put(1, 16).Put(4, 5).Put(0b001, 3).Put(0b001, 3).Put(0b001, 3).Put(0, 2).Put(0b001, 3);
  oversubscribed.Put(0, 9).Put('A', 9).Put(0, 5).Put(0, 5);
  TBitWriter unbuiltNode;  // the literal table names tree node 511, never built
  PutSingleSymbolBlock(unbuiltNode, 8, 511, 31);
  TBitWriter farMatch;  // length 257 from 32768 bytes back: before the window's start
  PutSingleSymbolBlock(farMatch, 1, 510, 16).Put(0, 15);
  TBitWriter overshoot;  // matches of 257 past a full last window
  PutSingleSymbolBlock(overshoot, 200, 510, 0);
  TBitWriter zeroBlock;  // a later block announces no symbols
  PutSingleSymbolBlock(zeroBlock, 2, 'B', 0).Put(0, 16);

  Case cases[] = {
      {"empty input: first block has no symbols", {}, 10, true, 0},
      {"incomplete pre-tree", oneShortPreTree.Bytes(), 10, true, 0},
      {"pre-tree length beyond 16", overlongLength.Bytes(), 10, true, 0},
      {"incomplete literal code", incompleteLiteral.Bytes(), 10, true, 0},
      {"over-subscribed pre-tree", oversubscribed.Bytes(), 1, false, 1},
      {"table entry naming an unbuilt node", unbuiltNode.Bytes(), 8, false, 8},
      {"match from before the window", farMatch.Bytes(), 10, false, 257},
      {"match past the output store", overshoot.Bytes(), std::int32_t(kArWindowSize), false, kArWindowSize},
      {"empty second block", zeroBlock.Bytes(), 3, true, 0},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> out;
    bool failed = ArDecompress(c.stream, out, c.expected);
    EXPECT_EQ(failed, c.refused) << c.name;
    if (!c.refused) {
      EXPECT_EQ(out.size(), c.outputSize) << c.name;
    }
  }
}

TEST(ArDecompress, SingleSymbolBlocksConsumeNoBits) {
  // 'Q' five times, then a match of 3 at distance class 0 repeating it.
  TBitWriter w;
  PutSingleSymbolBlock(w, 5, 'Q', 0);
  PutSingleSymbolBlock(w, 1, 256, 0);
  std::vector<std::uint8_t> out;
  ASSERT_FALSE(ArDecompress(w.Bytes(), out, 8));
  EXPECT_EQ(std::string(out.begin(), out.end()), "QQQQQQQQ");
}

}  // namespace
}  // namespace thumbrix
