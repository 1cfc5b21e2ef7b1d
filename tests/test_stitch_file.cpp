/*
 * Tests the shared stitch-file core: SplitMove cutting a move into records, FinalizeStitchFile
 * checking a design and writing its header, ScanStitchFile ending the data with exactly one end
 * record, StitchWriter, and the file and name helpers. StitchFile, Walk and Concat build raw files
 * from TStitchRecord lists, which are written as Flags, Dy, Dx after a zeroed header of
 * kStitchHeaderSize bytes.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/byte_reader.h"
#include "core/file_access.h"
#include "core/file_names.h"
#include "core/stitch_file.h"
#include "tests/support/test_support.h"

namespace thumbrix {
namespace {

using test::Bytes;

// Collects the records SplitMove passes to its callback, in the order it emits them.
std::vector<TStitchRecord> Split(int dx, int dy, std::uint8_t code) {
  std::vector<TStitchRecord> out;
  SplitMove(dx, dy, code, [&](const TStitchRecord& r) { out.push_back(r); });
  return out;
}

// Records are Flags, Dy, Dx. The longer axis is cut into steps of at most 127, and the shorter one
// is shared out; for (-200, -400), dy gives 127, 127, 127 and 19, and dx gives 64, 63, 64 and 9,
// which total 200.
TEST(SplitMove, PiecesFollowTheSharedRule) {
  struct Case {
    int dx, dy;
    std::uint8_t code;
    std::vector<TStitchRecord> expected;
  } cases[] = {
      {0, 0, kStitch, {{0xE0, 0, 0}}},
      {5, 0, kStitch, {{0xC0, 0, 5}}},
      {-127, 3, kJump, {{0xA1, 3, 127}}},
      {300, 0, kStitch, {{0xC1, 0, 127}, {0xC1, 0, 127}, {0xC0, 0, 46}}},
      // 127 * 127 / 254 = 63.5 goes to the even 64.
      {254, 127, kStitch, {{0x81, 64, 127}, {0x80, 63, 127}}},
      {-200, -400, kStitch, {{0xE1, 127, 64}, {0xE1, 127, 63}, {0xE1, 127, 64}, {0xE0, 19, 9}}},
  };
  for (const auto& c : cases) EXPECT_EQ(Split(c.dx, c.dy, c.code), c.expected) << c.dx << "," << c.dy;
}

// The moves straddle the 127/128 boundary and include zero on either axis.
TEST(SplitMove, PiecesAddUpToTheMove) {
  for (int dx : {-1000, -129, -128, 0, 77, 128, 999})
    for (int dy : {-640, -1, 0, 128, 255, 1000}) {
      int sx = 0, sy = 0;
      for (const auto& r : Split(dx, dy, kStitch)) {
        // Dx and Dy are magnitudes; RecordDx and RecordDy read the signed move from the record's
        // bytes starting at Flags.
        ASSERT_LE(r.Dx, 127);
        ASSERT_LE(r.Dy, 127);
        sx += RecordDx(&r.Flags);
        sy += RecordDy(&r.Flags);
      }
      EXPECT_EQ(sx, dx);
      EXPECT_EQ(sy, dy);
    }
}

// A stitch file: the 126-byte header followed by `records`.
Bytes StitchFile(const std::vector<TStitchRecord>& records, const Bytes& tail = {}) {
  Bytes b(kStitchHeaderSize, 0);
  for (const auto& r : records) b.insert(b.end(), {r.Flags, r.Dy, r.Dx});
  b.insert(b.end(), tail.begin(), tail.end());
  return b;
}

// Moves the needle by (dx, dy) in pieces of at most 100.
std::vector<TStitchRecord> Walk(int dx, int dy) {
  // Pieces of at most 100 each fit one record, so Walk(250, 0) gives 100, 100 and 50.
  std::vector<TStitchRecord> out;
  while (dx != 0 || dy != 0) {
    int sx = std::clamp(dx, -100, 100), sy = std::clamp(dy, -100, 100);
    out.push_back(MakeRecord(kStitch, sx, sy));
    dx -= sx;
    dy -= sy;
  }
  return out;
}

std::vector<TStitchRecord> Concat(std::initializer_list<std::vector<TStitchRecord>> parts) {
  std::vector<TStitchRecord> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

const TStitchRecord kEndRec = MakeRecord(kEnd, 0, 0);

// A valid design must move, its span must stay within 10000 (1 m in 0.1 mm), and every position
// must stay within ±10000. Walking -5000 and then +10000 reaches +5000, a span of exactly 10000;
// one more step makes it 10001 and rejects the design.
TEST(FinalizeStitchFile, ValidityRules) {
  struct Case {
    const char* name;
    Bytes file;
    bool valid;
  } cases[] = {
      {"empty header only", StitchFile({}), false},
      {"end record only", StitchFile({kEndRec}), false},
      {"never moves", StitchFile({MakeRecord(kStitch, 0, 0), MakeRecord(kJump, 0, 0), kEndRec}), false},
      {"small design", StitchFile({MakeRecord(kStitch, 10, 5), kEndRec}), true},
      {"span exactly 1 m", StitchFile(Concat({Walk(-5000, 0), Walk(10000, 0), {kEndRec}})), true},
      {"span 1 m + 1", StitchFile(Concat({Walk(-5000, 0), Walk(10001, 0), {kEndRec}})), false},
      {"position +10000", StitchFile(Concat({Walk(0, 10000), {kEndRec}})), true},
      {"position -10000", StitchFile(Concat({Walk(-10000, 0), {kEndRec}})), true},
      {"position +10001", StitchFile(Concat({Walk(0, 10001), {kEndRec}})), false},
      {"position -10001", StitchFile(Concat({Walk(0, -10001), {kEndRec}})), false},
  };
  for (const auto& c : cases) {
    TStitchData data(c.file);
    bool failed = false;
    TStitchExtent extent;
    EXPECT_EQ(FinalizeStitchFile(data, failed, extent), c.valid) << c.name;
    EXPECT_EQ(failed, !c.valid) << c.name;
    // Rejected data is emptied, so only a valid design leaves bytes behind.
    EXPECT_EQ(!data.empty(), c.valid) << c.name << ": rejected data is dropped";
  }
}

TEST(FinalizeStitchFile, WritesHeaderAndCutsBehindTheEnd) {
  // (+10, +20), (-30, +5), end, then a record and two stray bytes behind it.
  TStitchData data(StitchFile(
      {MakeRecord(kStitch, 10, 20), MakeRecord(kJump, -30, 5), kEndRec, MakeRecord(kStitch, 50, 50)}, {0x80, 0x01}));
  bool failed = false;
  TStitchExtent e;
  ASSERT_TRUE(FinalizeStitchFile(data, failed, e));
  const TStitchData& bytes = data;
  // Everything after the end record is cut, the stray record and the two stray bytes included,
  // leaving three 3-byte records.
  ASSERT_EQ(bytes.size(), kStitchHeaderSize + 9);
  TByteReader r(bytes);
  // Negated positions: u = -x, v = -y; x reaches 10 and -20, y reaches 25.
  EXPECT_EQ(r.S16LE(), -10);  // min u
  EXPECT_EQ(r.S16LE(), -25);  // min v
  EXPECT_EQ(r.S16LE(), 20);   // max u
  EXPECT_EQ(r.S16LE(), 0);    // max v
  EXPECT_EQ(r.S32LE(), 0);
  EXPECT_EQ(r.S32LE(), 3);    // record count up to the end record
  // x ends at 10 - 30 = -20 and y at 20 + 5 = 25, so the final u is 20 and the final v is -25.
  EXPECT_EQ(r.S16LE(), 20);   // final u
  EXPECT_EQ(r.S16LE(), -25);  // final v
}

// Once failed is already set, the data stays untouched, even though a design that never moves
// would otherwise be rejected and dropped.
TEST(FinalizeStitchFile, DoesNothingOnceFailed) {
  Bytes content = StitchFile({MakeRecord(kStitch, 0, 0)});
  TStitchData data(content);
  bool failed = true;
  TStitchExtent e;
  FinalizeStitchFile(data, failed, e);
  EXPECT_EQ(data, content);
}

TEST(FinalizeStitchFile, NoDataFails) {
  TStitchData none;
  TStitchExtent e;
  bool failed = false;
  EXPECT_FALSE(FinalizeStitchFile(none, failed, e));
  EXPECT_TRUE(failed);
}

// An end record is appended when none is present, and the record count includes it; anything after
// the first end record is cut, and a partial trailing record is dropped. Colours count one more
// than the colour changes, and the flags 0x89 and 0x91 count as changes too.
TEST(ScanStitchFile, EndsTheFileWithOneEndRecord) {
  struct Case {
    const char* name;
    Bytes file;
    std::int32_t records, colours;
    std::size_t size;
  } cases[] = {
      {"no end record", StitchFile({MakeRecord(kStitch, 1, 1), MakeRecord(kColourChange, 0, 0)}), 3, 2,
       kStitchHeaderSize + 9},
      {"records after the end", StitchFile({MakeRecord(kStitch, 1, 1), kEndRec, MakeRecord(kStitch, 1, 1)}), 2, 1,
       kStitchHeaderSize + 6},
      {"trailing partial record", StitchFile({MakeRecord(kStitch, 1, 1)}, {0x80, 0x05}), 2, 1, kStitchHeaderSize + 6},
      {"needle colour changes", StitchFile({MakeRecord(0x89, 0, 0), MakeRecord(0x91, 0, 0), kEndRec}), 3, 3,
       kStitchHeaderSize + 9},
      {"header only", StitchFile({}), 1, 1, kStitchHeaderSize + 3},
  };
  for (const auto& c : cases) {
    TStitchData data(c.file);
    bool failed = false;
    TScanResult s = ScanStitchFile(data, failed);
    EXPECT_FALSE(failed) << c.name;
    EXPECT_EQ(s.RecordCount, c.records) << c.name;
    EXPECT_EQ(s.ColourCount, c.colours) << c.name;
    const TStitchData& bytes = data;
    EXPECT_EQ(bytes.size(), c.size) << c.name;
    ASSERT_GE(bytes.size(), 3u);
    EXPECT_EQ(bytes[bytes.size() - 3], 0xF8) << c.name;
  }
}

// Empty data is not a failure, and it yields a record count of zero.
TEST(ScanStitchFile, NoDataGivesZeroOutputs) {
  TStitchData none;
  bool failed = false;
  TScanResult s = ScanStitchFile(none, failed);
  EXPECT_FALSE(failed);
  EXPECT_EQ(s.RecordCount, 0);
}

TEST(StitchWriter, TakesBackTheLastRecord) {
  TStitchData data;
  bool failed = false;
  {
    TStitchWriter out(data, failed, 0);
    // Alternating ±1 keeps the needle near the origin while 9600 records fill exactly one block.
    for (int i = 0; i < 9600; ++i) out.Stitch(i % 2 ? 1 : -1, 0);  // exactly one block
    // Taking back the last record and then ending brings the total back to 9600, so the end record
    // takes the removed stitch's place.
    out.TakeBackRecord();
    out.End();
    out.Close();
  }
  const TStitchData& bytes = data;
  EXPECT_EQ(bytes.size(), kStitchHeaderSize + 3 * 9600);
  EXPECT_EQ(bytes[bytes.size() - 3], 0xF8);
}

TEST(StitchWriter, UnfinishedTargetIsDropped) {
  TStitchData data;
  bool failed = false;
  { TStitchWriter out(data, failed, 0); }
  EXPECT_TRUE(data.empty());
}

TEST(FileRoutines, DeleteFileForceAndExistence) {
  test::TTempDir dir;
  auto path = dir.Write("ro.dst", {1, 2, 3});
  // The file is read-only to its owner, yet DeleteFileForce must still remove it.
  std::filesystem::permissions(path, std::filesystem::perms::owner_read);
  EXPECT_TRUE(FileExistsQuiet(path));
  DeleteFileForce(path);
  EXPECT_FALSE(FileExistsQuiet(path));
  DeleteFileForce(dir.Path() / "never-existed");  // quiet
  EXPECT_FALSE(FileExistsQuiet(dir.Path()));      // a folder is not a file
}

// Windows names are UTF-16 and may hold an unpaired surrogate, which no UTF-8
// text can: it becomes U+FFFD, and the caller learns of it, instead of the
// exception the library's own conversion throws.
TEST(FileRoutines, Utf16NamesConvertWithoutFailing) {
  struct Case {
    const char* name;
    std::u16string text;
    std::string utf8;
    bool paired;
  } cases[] = {
      {"ascii", u"design.dst", "design.dst", true},
      {"latin and cjk", u"r\u00e9sum\u00e9 \u523a\u7e4d", "r\xC3\xA9sum\xC3\xA9 \xE5\x88\xBA\xE7\xB9\x8D", true},
      {"surrogate pair", u"\U0001F338.pes", "\xF0\x9F\x8C\xB8.pes", true},
      {"lone high", std::u16string(u"a") + char16_t(0xD800) + u"b",
       "a\xEF\xBF\xBD"
       "b",
       false},
      {"lone low", std::u16string(u"a") + char16_t(0xDC00), "a\xEF\xBF\xBD", false},
      {"high at end", std::u16string(u"x") + char16_t(0xDBFF), "x\xEF\xBF\xBD", false},
      {"reversed pair", std::u16string() + char16_t(0xDC00) + char16_t(0xD800), "\xEF\xBF\xBD\xEF\xBF\xBD", false},
  };
  for (const Case& c : cases) {
    // paired starts true and must come back false whenever a lone surrogate was replaced.
    bool paired = true;
    EXPECT_EQ(Utf16ToUtf8(c.text, &paired), c.utf8) << c.name;
    EXPECT_EQ(paired, c.paired) << c.name;
  }
}

TEST(FileRoutines, ReadingAFolderRaises) {
  test::TTempDir dir;
  // Opening a folder as a block file has to throw TFileError, not return a handle.
  EXPECT_THROW(TBlockFile(dir.Path(), TFileMode::ReadOnly), TFileError);
}

}  // namespace
}  // namespace thumbrix
