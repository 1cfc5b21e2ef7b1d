// What every translator promises, checked over every registry row that has a
// translator: a new format gets these checks by its registry row alone. The
// family tests keep only what is particular to their family.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/file_access.h"
#include "preview/format_registry.h"
#include "tests/support/test_support.h"

namespace thumbrix {

// Rows print as their extension in test names and failure messages.
void PrintTo(const TFormatRow* row, std::ostream* os) { *os << row->Extension; }

namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::TTranslated;

// What a registry row cannot say about its samples.
struct TRowNotes {
  std::string_view Extension;
  // Samples damaged densely (cut every few bytes through the headers, padded,
  // bytes flipped, scrambled); every other sample of the row's folder is
  // damaged coarsely.
  std::vector<std::string_view> DenseSamples{};
  // A file found to hold no records ends with no target and no failure: the
  // render stage then finds nothing to draw.
  bool MayDropWithoutFailing = false;
  // Samples that hold no design this program draws: they fail cleanly.
  std::vector<std::string_view> HoldNoDesign{};
  // Moving stitches every other sample has more than.
  int MoreStitchesThan = 0;
  // A file made by the tests, for a format no sample shows; damaged coarsely
  // like the samples.
  test::Bytes (*Made)() = nullptr;
};

const std::vector<TRowNotes>& Notes() {
  static const std::vector<TRowNotes> notes = {
      {.Extension = ".pes",
       .DenseSamples = {"pes/rustcat__rectangle.pes", "pes/libemb__Star.pes", "pes/schllnglibpes__minimalV6.pes"},
       .HoldNoDesign = {"pes/frno7libpes__blank-v1.pes", "pes/frno7libpes__blank-v2.pes",
                        "pes/frno7libpes__blank-v3.pes", "pes/frno7libpes__blank-v4.pes",
                        "pes/frno7libpes__blank-v5.pes", "pes/frno7libpes__blank-v6.pes",
                        "pes/frno7libpes__metadata-v4.pes", "pes/frno7libpes__metadata-v5.pes",
                        "pes/frno7libpes__metadata-v6.pes", "pes/schllnglibpes__nothingV6.pes"}},
      {".pec", {"pec/rustcat__rectangle.pec"}},
      {".phc", {"phc/rustcat__rectangle.phc"}},
      {".phb", {"phb/libemb__Star.phb"}},
      {".jef", {"jef/rustcat__rectangle.jef", "jef/libemb__Star.JEF"}},
      {".sew", {"sew/rustcat__rectangle.sew"}},
      {".emd", {"emd/rustcat__rectangle.emd", "emd/libemb__shamrockin.emd"}},
      {.Extension = ".emb", .HoldNoDesign = {"emb/libemb__Star.EMB"}},
      {.Extension = ".m1", .MoreStitchesThan = 20},
      {.Extension = ".m2", .MoreStitchesThan = 20},
      {.Extension = ".m3", .MoreStitchesThan = 20},
      {.Extension = ".mit", .MoreStitchesThan = 20},
      {".ksm", {"ksm/libemb__Star.ksm"}},
      {".10o", {"10o/libemb__Star.10O"}},
      {".pcs", {"pcs/libemb__Star.PCS"}},
      {".jpx", {"jpx/rustcat__rectangle.jpx"}},
      {".tbf", {"tbf/rustcat__rectangle.tbf"}},
      {".zhs", {"zhs/rustcat__rectangle.zhs"}},
      {".dsb", {}, true},
      {".uxy", {}, true},
      {".u##", {}, true},
      {".dat", {}, true},
      {".t03", {}, true},
      {.Extension = ".pmv", .Made = test::PmvPattern},
  };
  return notes;
}

TRowNotes NotesOf(const TFormatRow& row) {
  for (const TRowNotes& n : Notes())
    if (n.Extension == row.Extension) return n;
  return {row.Extension, {}};
}

std::vector<const TFormatRow*> TranslatorRows() {
  std::vector<const TFormatRow*> rows;
  for (const TFormatRow& row : FormatRows())
    if (row.Translate) rows.push_back(&row);
  return rows;
}

// The samples folder of a row: its extension without the dot, "##" read as 01.
std::string SampleFolder(const TFormatRow& row) {
  std::string folder(row.Extension.substr(1));
  if (auto hash = folder.find("##"); hash != std::string::npos) folder.replace(hash, 2, "01");
  return folder;
}

// The samples of a row. Formats no sample shows (.e## and .f## beyond .exy and
// .fxy, .pe2, .pc2, .vi2, .je2, .sh2, .ex2) have no folder in the samples.
std::vector<fs::path> RowSamples(const TFormatRow& row) {
  std::error_code ec;
  if (fs::is_directory(test::SamplesDir(), ec) && !fs::is_directory(test::SamplesDir() / SampleFolder(row), ec))
    return {};
  return test::SampleFiles(SampleFolder(row));
}

// The samples of a row and the file its notes make, written into `dir`.
std::vector<fs::path> RowFiles(const TFormatRow& row, const TRowNotes& notes, const test::TTempDir& dir) {
  std::vector<fs::path> files = RowSamples(row);
  if (notes.Made) files.push_back(dir.Write("made" + std::string(row.Extension), notes.Made()));
  return files;
}

std::string Name(const TFormatRow& row) { return std::string(row.Extension); }

// A damaged file ends in no target, or in a finished design within the
// largest extent; it fails whenever it leaves nothing (unless the row's notes
// say otherwise).
void ExpectCleanEnd(const TTranslated& t, const TRowNotes& notes, const std::string& what) {
  if (!t.Written) {
    EXPECT_TRUE(t.Failed || notes.MayDropWithoutFailing) << what << ": no target, but no failure either";
    return;
  }
  EXPECT_FALSE(t.Failed) << what << ": failed, but left a target";
  ASSERT_FALSE(t.RecordList.empty()) << what;
  EXPECT_EQ(RecordCode(t.RecordList.back().Flags), kEnd) << what;
  EXPECT_LE(test::Width(t.Scan), kMaxDesignExtent) << what;
  EXPECT_LE(test::Height(t.Scan), kMaxDesignExtent) << what;
}

TEST(TranslatorContract, EveryRowWithATranslatorIsChecked) {
  std::set<std::string_view> extensions;
  for (const TFormatRow* row : TranslatorRows()) {
    EXPECT_EQ(row->Kind, TFormatKind::Design) << Name(*row);
    EXPECT_NE(row->Draw, TDrawFrom::Source) << Name(*row);
    extensions.insert(row->Extension);
  }
  EXPECT_GE(extensions.size(), 50u);
  for (const TRowNotes& n : Notes()) EXPECT_TRUE(extensions.count(n.Extension)) << n.Extension << " has no row";
}

// One registry row with a translator; each check runs once per row, and a
// failing row names itself.
class TTranslatorRow : public testing::TestWithParam<const TFormatRow*> {};

std::string RowTestName(const testing::TestParamInfo<const TFormatRow*>& info) {
  std::string name;
  for (char c : info.param->Extension.substr(1)) name += c == '#' ? 'N' : c;
  return name;
}

INSTANTIATE_TEST_SUITE_P(Registry, TTranslatorRow, testing::ValuesIn(TranslatorRows()), RowTestName);

// When the call may not run (the failure flag set on entry) or the source does
// a translator returns at once: the flag as it was, both targets as they were.
TEST_P(TTranslatorRow, TargetsUntouchedWhenFailedOnEntry) {
  const Bytes source(600, 0x21);
  const TFormatRow* row = GetParam();
  for (TTranslator stage : {row->Prepare, row->Translate}) {
    if (!stage) continue;
    TStitchData target{1, 2, 3}, stage2{4, 5};
    TWorkBuffer buffer;
    bool failed = true;
    TTranslateCall call(source, target, buffer, failed);
    call.Stage = &stage2;
    call.Variant = row->Variant;
    stage(call);
    EXPECT_TRUE(failed) << Name(*row);
    EXPECT_EQ(target, (TStitchData{1, 2, 3})) << Name(*row);
    EXPECT_EQ(stage2, (TStitchData{4, 5})) << Name(*row);
  }
}

// Every sample of every row translates into a design that moves, of moving
// stitches (more than the row's notes say) within records of at most 127 per
// axis, that ends with the end record as the stitch writer writes it (0xF8 0
// 0), and whose whole preview succeeds; a sample the notes say holds no
// design fails cleanly.
TEST_P(TTranslatorRow, EverySampleTranslates) {
  const TFormatRow* row = GetParam();
  const TRowNotes notes = NotesOf(*row);
  test::TTempDir dir;
  int seen = 0;
  for (const fs::path& path : RowFiles(*row, notes, dir)) {
    ++seen;
    const TTranslated t = test::TranslateRow(*row, path);
    const std::string name = path.parent_path().filename().string() + "/" + path.filename().string();
    if (std::find(notes.HoldNoDesign.begin(), notes.HoldNoDesign.end(), name) != notes.HoldNoDesign.end()) {
      EXPECT_TRUE(t.Failed) << path;
      EXPECT_FALSE(t.Written) << path;
      EXPECT_TRUE(test::Preview(path).Failed) << "whole preview of " << path;
      continue;
    }
    EXPECT_TRUE(t.Written) << path;
    EXPECT_FALSE(t.Failed) << path;
    EXPECT_GE(t.Scan.RecordCount, 2) << path;
    EXPECT_GT(test::Width(t.Scan) + test::Height(t.Scan), 0) << path;
    EXPECT_GT(t.Stitches, notes.MoreStitchesThan) << path;
    ASSERT_FALSE(t.RecordList.empty()) << path;
    EXPECT_EQ(t.RecordList.back(), MakeRecord(kEnd, 0, 0)) << path;
    for (const TStitchRecord& r : t.RecordList) ASSERT_LE(std::max(r.Dx, r.Dy), kMaxRecordMove) << path;
    EXPECT_FALSE(test::Preview(path).Failed) << "whole preview of " << path;
  }
  if (seen == 0) GTEST_SKIP() << "samples not found";
}

// Every sample of every row, cut short, overwritten with junk (once keeping the
// top bit of each junk byte set, so that record streams that need it read on),
// ends cleanly.
TEST_P(TTranslatorRow, CutAndCorruptedSamplesEndCleanly) {
  std::mt19937 random(11);
  test::TTempDir dir;
  int seen = 0;
  {
    const TFormatRow* row = GetParam();
    const TRowNotes notes = NotesOf(*row);
    for (const fs::path& path : RowFiles(*row, notes, dir)) {
      ++seen;
      const Bytes whole = test::ReadFileBytes(path);
      if (whole.empty()) continue;
      std::vector<std::pair<std::string, Bytes>> damaged;
      for (std::size_t cut : {std::size_t(1), std::size_t(14), std::size_t(23), std::size_t(300), whole.size() / 2,
                              whole.size() - 4, whole.size() - 1})
        damaged.emplace_back("cut to " + std::to_string(cut),
                             Bytes(whole.begin(), whole.begin() + std::ptrdiff_t(std::min(cut, whole.size()))));
      Bytes junk = whole, marked = whole;
      for (std::size_t i = 0; i < junk.size(); i += 1 + random() % 16) junk[i] = std::uint8_t(random());
      for (std::size_t i = 0; i < marked.size(); i += 1 + random() % 16) marked[i] = std::uint8_t(random() | 0x80);
      damaged.emplace_back("junk", junk);
      damaged.emplace_back("marked junk", marked);
      for (const auto& [how, bytes] : damaged) {
        const fs::path file = dir.Write("damaged.bin", bytes);
        ExpectCleanEnd(test::TranslateRow(*row, file), notes, path.string() + " " + how);
      }
    }
  }
  if (seen == 0) GTEST_SKIP() << "samples not found";
}

// The samples a row names are damaged densely: cut every few bytes through the
// headers and coarsely after, padded with junk, a few bytes flipped, many
// bytes scrambled.
TEST_P(TTranslatorRow, CutPaddedAndCorruptedSamplesEndCleanly) {
  std::mt19937 random(20261216);
  test::TTempDir dir;
  {
    const TFormatRow* row = GetParam();
    const TRowNotes notes = NotesOf(*row);
    for (std::string_view name : notes.DenseSamples) {
      const fs::path path = test::SamplesDir() / name;
      if (!FileExistsQuiet(path)) GTEST_SKIP() << "samples not found: " << path;
      const Bytes original = test::ReadFileBytes(path);
      auto check = [&](const Bytes& bytes, const std::string& how) {
        const fs::path file = dir.Write("damaged.bin", bytes);
        ExpectCleanEnd(test::TranslateRow(*row, file), notes, std::string(name) + " " + how);
      };
      for (std::size_t cut = 0; cut < original.size(); cut += cut < 600 ? 3 : 211)
        check(Bytes(original.begin(), original.begin() + std::ptrdiff_t(cut)), "cut to " + std::to_string(cut));
      Bytes padded = original;
      for (int i = 0; i < 3000; ++i) padded.push_back(std::uint8_t(random()));
      check(padded, "padded");
      for (int i = 0; i < 60; ++i) {
        Bytes b = original;
        for (int k = 0; k < 4; ++k) b[random() % b.size()] = std::uint8_t(random());
        check(b, "4 bytes flipped");
      }
      for (int round = 0; round < 20; ++round) {
        Bytes b = original;
        for (int i = 0; i < 200; ++i) b[random() % b.size()] = std::uint8_t(random());
        check(b, "scrambled");
      }
    }
  }
}

// Samples whose DST-style text header ("ST", "CO", "+X", ...) states their
// figures match them: records, colours and size. (The .dst writers fill that
// header too loosely to be held to it.)
TEST(TranslatorContract, SamplesMatchTheirTextHeaderFigures) {
  int seen = 0;
  for (std::string_view ext : {".dsb"}) {
    const TFormatRow* row = RowOfExtension(ext);
    ASSERT_NE(row, nullptr) << ext;
    for (const fs::path& path : test::SampleFiles(SampleFolder(*row))) {
      auto header = test::ParseDstTextHeader(test::ReadFileBytes(path));
      ASSERT_TRUE(header.count("ST") && header.count("CO") && header.count("+X") && header.count("-Y")) << path;
      ++seen;
      TTranslated t = test::TranslateRow(*row, path);
      ASSERT_FALSE(t.Failed) << path;
      EXPECT_EQ(t.Scan.RecordCount, header["ST"]) << path;
      EXPECT_EQ(t.Scan.ColourCount, header["CO"] + 1) << path;
      EXPECT_EQ(test::Width(t.Scan), header["+X"] + header["-X"]) << path;
      EXPECT_EQ(test::Height(t.Scan), header["+Y"] + header["-Y"]) << path;
    }
  }
  if (seen == 0) GTEST_SKIP() << "samples not found";
}

}  // namespace
}  // namespace thumbrix
