/*
 * Tests how stored thread records are read and matched to blocks. PES headers are built byte by
 * byte up to their thread list and handed to ReadPesThreads. Thread lists are paired with a
 * design's blocks through PEC colour numbers by PesThreadsPerBlock. Real PES and VP3 samples are
 * then previewed, and each block's record is looked up through ColourOrder in Threads.Stored.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/stitch_file.h"
#include "formats/thread_records.h"
#include "preview/preview.h"
#include "tests/support/test_support.h"

namespace thumbrix {
namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// Writes one length byte and then the text's bytes, so a text must stay under 256 bytes; the
// 200-byte over-long case still fits.
void PutText(Bytes& b, const std::string& text) {
  b.push_back(std::uint8_t(text.size()));
  b.insert(b.end(), text.begin(), text.end());
}
// Writes a 16-bit value with its low byte first, so 0x0102 is written as 02 01.
void Put16(Bytes& b, unsigned v) { b.insert(b.end(), {std::uint8_t(v), std::uint8_t(v >> 8)}); }

// Holds the fields in the order each record writes them, which is not the field order of
// TStoredThread.
struct TPesThread {
  std::string Number, Name, Brand, Chart;
};

// A PES header of `version` ("0050", "0060", ...) as far as its thread list.
Bytes PesHeader(const std::string& version, const std::vector<TPesThread>& threads, unsigned fills = 0) {
  Bytes b{'#', 'P', 'E', 'S'};
  b.insert(b.end(), version.begin(), version.end());
  b.insert(b.end(), 8, 0);  // PEC offset, then 4 bytes
  for (const char* text : {"design", "category", "author", "keywords", "comments"}) PutText(b, text);
  // Version "0060" has 36 zero bytes here and every other version has 24, so the thread list
  // starts 12 bytes later in version 6.
  b.insert(b.end(), version == "0060" ? 36 : 24, 0);
  PutText(b, "picture.png");
  b.insert(b.end(), 24, 0);
  // The fills count comes before two zero words and the thread count; the case with one fill
  // expects no list at all.
  Put16(b, fills);
  Put16(b, 0);
  Put16(b, 0);
  Put16(b, unsigned(threads.size()));
  for (const TPesThread& t : threads) {
    PutText(b, t.Number);
    // Each record has these eight fixed bytes between its number and its name.
    b.insert(b.end(), {0x12, 0x34, 0x56, 0, 0, 0, 0, 0});
    PutText(b, t.Name);
    PutText(b, t.Brand);
    PutText(b, t.Chart);
  }
  return b;
}

TEST(PesThreads, ReadsTheListOfVersionsFiveAndSix) {
  const std::vector<TPesThread> two{{"900", "Black", "EMBROIDERY", ""}, {"061", "Sky", "", "Madeira Rayon"}};
  const std::vector<TStoredThread> stored{{"EMBROIDERY", "900", "Black"}, {"Madeira Rayon", "061", "Sky"}};
  // The 200-character number is cut to kMaxThreadText characters, and that record's empty brand
  // and chart give an empty first field.
  const std::string tooLong(200, 'y');
  Bytes cut = PesHeader("0060", two);
  // The second record's chart is "Madeira Rayon", so three bytes off the end land inside it, and
  // only the first record is expected.
  cut.resize(cut.size() - 3);  // inside the second record's chart
  const Bytes whole = PesHeader("0060", two);
  struct Case {
    const char* name;
    Bytes file;
    std::vector<TStoredThread> threads;
  } cases[] = {
      {"version 5", PesHeader("0050", two), stored},
      {"version 5.5", PesHeader("0055", two), stored},
      {"version 5.6", PesHeader("0056", two), stored},
      {"version 6", PesHeader("0060", two), stored},
      {"version 4 stores none", PesHeader("0040", two), {}},
      {"version 7 is not followed", PesHeader("0070", two), {}},
      {"fills before the list", PesHeader("0060", two, 1), {}},
      {"cut inside a record", cut, {stored[0]}},
      {"cut in the header", Bytes(whole.begin(), whole.begin() + 40), {}},
      {"over-long text kept in part",
       PesHeader("0060", {{tooLong, "Red", "", ""}}),
       {{"", std::string(kMaxThreadText, 'y'), "Red"}}},
      {"control characters: no list", PesHeader("0060", {{"1\r2", "Red", "", ""}}), {}},
      {"not a PES file", Bytes(200, 0), {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadPesThreads(c.file), c.threads) << c.name;
}

TEST(PesThreads, SpreadOverTheBlocks) {
  const std::vector<TStoredThread> a{{"B", "1", "One"}}, ab{{"B", "1", "One"}, {"B", "2", "Two"}},
      abc{{"B", "1", "One"}, {"B", "2", "Two"}, {"B", "3", "Three"}};
  struct Case {
    const char* name;
    std::vector<TStoredThread> threads;
    // The colour numbers are the chars of this string, one per block, so {5, 7, 5} is three
    // blocks.
    std::string pec;                 // PEC colour numbers of the blocks
    std::vector<std::string> names;  // per block, from entry 1
  } cases[] = {
      {"one per block", abc, {5, 7, 5}, {"One", "Two", "Three"}},
      {"more threads than blocks", abc, {5, 7}, {"One", "Two"}},
      {"per colour number", ab, {5, 7, 5, 7}, {"One", "Two", "One", "Two"}},
      {"numbers beyond the list", a, {5, 7, 5}, {"One", "", "One"}},
      {"no blocks", abc, {}, {}},
      // Records named by the PEC colour number go with the blocks of that number.
      {"by number", {{"B", "900", "20"}, {"B", "800", "5"}}, {5, 20, 5}, {"5", "20", "5"}},
      {"a number not named", {{"B", "900", "20"}, {"B", "800", "5"}}, {5, 21}, {"20", "5"}},
      {"no threads", {}, {5}, {}},
  };
  for (const Case& c : cases) {
    std::vector<TStoredThread> perBlock = PesThreadsPerBlock(c.threads, c.pec);
    std::vector<std::string> names;
    // Entry 0 is skipped, so names[0] is the first block's name; an empty string is a block that
    // no record fits.
    for (std::size_t i = 1; i < perBlock.size(); ++i) names.push_back(perBlock[i].Name);
    EXPECT_EQ(names, c.names) << c.name;
  }
}

// Runs a whole preview at 200 by 100 without a temporary folder; a FileError thrown by PreviewFile
// ends the test.
PreviewRequest PreviewSample(const fs::path& file) {
  PreviewRequest req;
  req.FileName = file;
  req.Width = 200;
  req.Height = 100;
  PreviewFile(req);
  return req;
}

// Real files: the records each block of a PES and a VP3 design stores.
TEST(ThreadRecords, RealDesigns) {
  const fs::path samples = test::SamplesDir();
  const TStoredThread k{"EMBROIDERY", "900", "20"}, r{"EMBROIDERY", "086", "25"}, g{"EMBROIDERY", "509", "37"},
      y{"EMBROIDERY", "205", "13"};
  struct Case {
    fs::path file;
    std::vector<TStoredThread> blocks;  // from the first block on
  } cases[] = {
      // The blocks sew too little to count apart: one block, black (PEC 20).
      {samples / "pes" / "schllnglibpes__minimalV6.pes", {{"EMBROIDERY", "900", "20"}}},
      // Twelve blocks of four of the five threads listed, found by their PEC colour number.
      {samples / "pes" / "frno7libpes__complex-v6.pes", {k, r, k, r, k, r, k, g, y, g, y, k}},
      // Records with colours only.
      {samples / "pes" / "pyemb__reorder.pes", {}},
      {samples / "vp3" / "inkpyemb__Hopea.vp3",
       {{"Madeira Rayon 40", "1154", "Cerise"}, {"Madeira Rayon 40", "1064", "Buttercup"}}},
  };
  for (const Case& c : cases) {
    PreviewRequest req = PreviewSample(c.file);
    ASSERT_FALSE(req.Failed) << c.file;
    std::vector<TStoredThread> blocks;
    // The loop stops at once when no records are stored, which is what gives the colour-only
    // sample an empty list; at() throws if ColourOrder points past the stored list.
    for (std::size_t i = 0; i < req.ColourOrderLength && !req.Threads.Stored.empty(); ++i)
      blocks.push_back(req.Threads.Stored.at(req.ColourOrder[i]));
    EXPECT_EQ(blocks, c.blocks) << c.file;
  }
}

}  // namespace
}  // namespace thumbrix
