// What a hostile design file can cost: the records a translation writes stay
// within the stitch writer's limit for the file's size, and chains that loop
// end as damage. Every hostile file is generated here.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/byte_reader.h"
#include "core/stitch_file.h"
#include "formats/art_emb.h"
#include "formats/families.h"
#include "formats/pes_segments.h"
#include "preview/preview.h"
#include "support/bit_writer.h"
#include "support/test_support.h"

namespace thumbrix {
namespace {

using test::Bytes;
namespace fs = std::filesystem;

// `head`, then `units` repeated in turn until the file holds about `size` bytes.
Bytes Repeat(Bytes head, const std::vector<Bytes>& units, std::size_t size) {
  for (std::size_t i = 0; head.size() < size; ++i)
    head.insert(head.end(), units[i % units.size()].begin(), units[i % units.size()].end());
  return head;
}

// ---------------------------------------------------------------------------
// The writer's limit

TEST(StitchRecordLimit, GrowsWithTheSourceUpToAHardCap) {
  struct Case {
    std::uint64_t sourceBytes;
    std::int64_t limit;
  } cases[] = {
      {0, kRecordAllowance},
      {1000, kRecordAllowance + kRecordsPerInputByte * 1000},
      {std::uint64_t(1) << 16, kRecordAllowance + kRecordsPerInputByte * (std::int64_t(1) << 16)},
      {std::uint64_t(1) << 20, kMaxStitchRecords},
      {kMaxDesignFileSize, kMaxStitchRecords},
      {~std::uint64_t(0), kMaxStitchRecords},
  };
  for (const auto& c : cases) EXPECT_EQ(StitchRecordLimit(c.sourceBytes), c.limit) << c.sourceBytes;
  // The largest real sample (16,645 records) fits the allowance alone; the
  // densest (1.6 records per input byte) stays ten times below the rate.
  static_assert(kRecordAllowance > 16645);
  static_assert(kRecordsPerInputByte >= 16);
}

TEST(StitchWriter, FailsAtItsLimitWithNoMoreKept) {
  TStitchData data;
  bool failed = false;
  const std::uint64_t source = 100;
  const std::int64_t limit = StitchRecordLimit(source);
  TStitchWriter out(data, failed, source);
  EXPECT_EQ(out.RecordLimit(), limit);
  for (std::int64_t i = 0; i < limit + 10; ++i) out.Stitch(i % 2 ? 1 : -1, 0);
  EXPECT_TRUE(failed);
  EXPECT_EQ(out.RecordsWritten(), limit);
  out.Close();
  EXPECT_LE(data.size(), kStitchHeaderSize + kRecordSize * std::uint64_t(limit));
  out.Finish();
  EXPECT_TRUE(failed);
  EXPECT_TRUE(data.empty());
}

TEST(StitchWriter, AMoveBeyondTheLimitFailsBeforeItIsSplit) {
  TStitchData data;
  bool failed = false;
  TStitchWriter out(data, failed, 0);
  out.Stitch(300, 0);  // three records
  EXPECT_EQ(out.RecordsWritten(), 3);
  out.Jump(2'000'000'000, -5);  // some 16 million records
  EXPECT_TRUE(failed);
  EXPECT_EQ(out.RecordsWritten(), 3);
}

// ---------------------------------------------------------------------------
// Translators whose records outgrow their input: a few bytes for each long
// move, split into up to 258 records. Each file is some 40 KB; the limit for
// it is far below what its moves would write.

constexpr std::size_t kHostileSize = 40000;

Bytes LongMoveXxx() {
  Bytes head(256, 0);
  Bytes b = Repeat(head, {{0x7D, 0x00, 0x7D, 0x00, 0x00}, {0x7D, 0x00, 0x83, 0x00, 0x00}}, kHostileSize);
  test::PutLE(b, 252, std::uint32_t(b.size()), 4);  // the stream runs to the end of the file
  return b;
}

// One colour block whose stitches are long-mode jumps of 2 m back and forth.
Bytes LongJumpVp3() {
  Bytes stitches = {0x80, 0x01};
  stitches = Repeat(stitches, {{0x4E, 0x20, 0x00, 0x00}, {0xB1, 0xE0, 0x00, 0x00}}, kHostileSize);
  Bytes b{'%', 'v', 's', 'm', '%', 0};
  auto field = [&b](const std::string& text) {
    test::AppendBE(b, int(text.size()), 2);
    b.insert(b.end(), text.begin(), text.end());
  };
  field("p");
  b.insert(b.end(), 7, 0);
  field("");
  b.insert(b.end(), 67, 0);
  field("");
  b.insert(b.end(), 24, 0);
  field("xxPP");
  test::AppendBE(b, 1, 2);
  b.insert(b.end(), 7 + 8, 0);         // lead, start x and y
  b.insert(b.end(), {1, 0, 1, 2, 3});  // one thread, its colour
  b.insert(b.end(), 5, 0);
  field("");
  field("");
  field("");
  b.insert(b.end(), 11, 0);
  test::AppendBE(b, std::uint32_t(stitches.size() + 3), 4);
  b.insert(b.end(), 3, 0);
  b.insert(b.end(), stitches.begin(), stitches.end());
  return b;
}

// A segment list whose stitch block swings 1 m either side of its start.
Bytes SwingingPesSegments() {
  Bytes b = {'#', 'P', 'E', 'S', '0', '0', '0', '1', 0, 0, 0, 0};
  b.resize(60, 0);
  for (char c : std::string("CSewSeg")) b.push_back(std::uint8_t(c));
  test::AppendLE(b, 1, 2), test::AppendLE(b, 7, 2), test::AppendLE(b, 1, 2);  // a jump block of one point
  test::AppendLE(b, 0, 2), test::AppendLE(b, 0, 2);
  test::AppendLE(b, 0x8003, 2), test::AppendLE(b, 0, 2);  // a stitch block
  std::size_t count = (kHostileSize - b.size()) / 4;
  test::AppendLE(b, 7, 2), test::AppendLE(b, int(count), 2);
  test::AppendLE(b, 0, 2), test::AppendLE(b, 0, 2);  // its first point repeats the start
  b = Repeat(b, {{0x10, 0x27, 0, 0}, {0xF0, 0xD8, 0, 0}}, kHostileSize);
  test::PutLE(b, 8, std::uint32_t(b.size()), 4);
  return b;
}

// Escaped positions far apart, one after the other.
Bytes FarJumpsPc2() {
  auto jumpTo = [](int v) {
    return Bytes{0x80, '.', std::uint8_t(v >> 8), std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v), 0x80};
  };
  return Repeat({5, 5}, {jumpTo(30000), jumpTo(-30000)}, kHostileSize);
}

TEST(HostileDesigns, ExpandingTranslatorsStopAtTheRecordLimit) {
  struct Case {
    const char* name;
    TTranslator translate;
    std::uint8_t variant;
    const char* file;
    Bytes bytes;
  } cases[] = {
      {".xxx long moves", TranslateXxx, variant::None, "d.xxx", LongMoveXxx()},
      {".vp3 long-mode jumps", TranslateVp3, variant::None, "d.vp3", LongJumpVp3()},
      {".pes segment list", TranslatePesSegments, variant::Pes, "d.pes", SwingingPesSegments()},
      {".pc2 escaped positions", TranslatePc2, variant::Pc2, "d.pc2", FarJumpsPc2()},
      {".vi2 escaped positions", TranslatePc2, variant::Vi2, "d.vi2", FarJumpsPc2()},
  };
  for (const auto& c : cases) {
    std::int64_t limit = StitchRecordLimit(c.bytes.size());
    test::TTranslated t = test::TranslateBytes(c.translate, c.bytes, c.variant, c.file);
    EXPECT_TRUE(t.Failed) << c.name;
    EXPECT_FALSE(t.Written) << c.name;
    EXPECT_LE(t.RecordsWritten, limit) << c.name;
    // The limit is what stopped it: the moves came within one long move of it.
    EXPECT_GT(t.RecordsWritten, limit - 2 * 258) << c.name;
  }
}

// A .hus whose three sections decode, from a few bytes each, to as many
// bytes as the header announces: one constant symbol that costs no bits.
Bytes ConstantHus(std::int32_t stitches) {
  auto section = [stitches](unsigned symbol) {
    test::TBitWriter w;
    for (std::int64_t left = stitches; left > 0; left -= 0xFFFF) {
      w.Put(unsigned(left > 0xFFFF ? 0xFFFF : left), 16);
      w.Put(0, 5).Put(0, 5);       // pre-tree: none
      w.Put(0, 9).Put(symbol, 9);  // every literal is `symbol`
      w.Put(0, 5).Put(0, 5);       // distance: none
    }
    return w.Bytes();
  };
  Bytes commands = section(0x80), xs = section(0x01), ys = section(0x00);
  Bytes b(52, 0);
  test::PutLE(b, 4, std::uint32_t(stitches), 4);
  test::PutLE(b, 8, 1, 4);  // one colour
  std::size_t x = b.size() + commands.size(), y = x + xs.size();
  test::PutLE(b, 20, std::uint32_t(b.size()), 4);
  test::PutLE(b, 24, std::uint32_t(x), 4);
  test::PutLE(b, 28, std::uint32_t(y), 4);
  for (const Bytes* part : {&commands, &xs, &ys}) b.insert(b.end(), part->begin(), part->end());
  return b;
}

TEST(HostileDesigns, HusCountBeyondTheLimitIsRefusedBeforeExpanding) {
  // Within the allowance: every stitch is written (1 m and more of them, so
  // the design itself is refused afterwards).
  Bytes small = ConstantHus(20000);
  test::TTranslated t = test::TranslateBytes(TranslateHusVip, small, variant::Hus, "d.hus");
  EXPECT_EQ(t.RecordsWritten, 20001);
  // A million stitches from a file of some 300 bytes: refused with nothing written.
  Bytes huge = ConstantHus(1'000'000);
  ASSERT_LT(huge.size(), 400u);
  t = test::TranslateBytes(TranslateHusVip, huge, variant::Hus, "d.hus");
  EXPECT_TRUE(t.Failed);
  EXPECT_FALSE(t.Written);
  EXPECT_EQ(t.RecordsWritten, 0);
}

// ---------------------------------------------------------------------------
// Compound documents (.art/.emb): every chain walk ends at a revisited sector.

constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr std::uint32_t kFreeSector = 0xFFFFFFFF;

// A document of `sectors` sectors of 2^shift bytes: sector 0 the FAT, 1 the
// directory (root and "Contents" of 100 bytes, in the mini stream), 2 the mini
// stream, 3 the mini FAT. `edit` changes the header, FAT and sectors before
// they are laid out.
struct TCompound {
  unsigned Shift = 9;
  std::uint32_t Sectors = 4;
  std::vector<std::uint32_t> FatIds = {0};
  std::uint32_t FatCount = 1, DirStart = 1, MiniFatStart = 3, DifatStart = kEndOfChain;
  std::uint32_t RootSize = 128, DesignSize = 100;
  std::vector<std::uint32_t> Fat = {0xFFFFFFFD, kEndOfChain, kEndOfChain, kEndOfChain};
  std::vector<std::uint32_t> MiniFat = {1, kEndOfChain};
  std::vector<std::pair<std::uint32_t, std::vector<std::uint32_t>>> Extra;  // sector -> uint32s to write there

  Bytes Make() const {
    const std::size_t size = std::size_t(1) << Shift;
    Bytes b(size * (Sectors + 1), 0);
    const Bytes signature = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    std::copy(signature.begin(), signature.end(), b.begin());
    b[0x1E] = std::uint8_t(Shift), b[0x20] = 6;
    test::PutLE(b, 0x2C, FatCount, 4);
    test::PutLE(b, 0x30, DirStart, 4);
    test::PutLE(b, 0x38, 4096, 4);
    test::PutLE(b, 0x3C, MiniFatStart, 4);
    test::PutLE(b, 0x44, DifatStart, 4);
    for (std::size_t i = 0; i < 109; ++i) test::PutLE(b, 0x4C + 4 * i, i < FatIds.size() ? FatIds[i] : kFreeSector, 4);
    auto sector = [&](std::uint32_t s) { return size * (std::size_t(s) + 1); };
    auto table = [&](std::uint32_t s, const std::vector<std::uint32_t>& values) {
      for (std::size_t i = 0; i < size / 4; ++i)
        test::PutLE(b, sector(s) + 4 * i, i < values.size() ? values[i] : kFreeSector, 4);
    };
    table(0, Fat);
    table(3, MiniFat);
    auto entry = [&](std::size_t at, const std::u16string& name, std::uint8_t type, std::uint32_t start,
                     std::uint32_t length) {
      for (std::size_t i = 0; i < name.size(); ++i) b[at + 2 * i] = std::uint8_t(name[i]);
      b[at + 64] = std::uint8_t(2 * name.size() + 2);
      b[at + 66] = type;
      test::PutLE(b, at + 116, start, 4);
      test::PutLE(b, at + 120, length, 4);
    };
    entry(sector(1), u"Root Entry", 5, 2, RootSize);
    entry(sector(1) + 128, u"Contents", 2, 0, DesignSize);
    for (const auto& [s, values] : Extra) table(s, values);
    return b;
  }
};

TEST(HostileDesigns, CompoundDocumentChainsThatLoopAreDamage) {
  ASSERT_EQ(FindDesignStreamChain(TCompound{}.Make()).Length, 100u);  // the undamaged document

  TCompound directoryLoop;
  directoryLoop.Fat[1] = 1;
  TCompound miniFatLoop;
  miniFatLoop.Fat[3] = 3;
  TCompound miniStreamLoop;
  miniStreamLoop.Fat[2] = 2;
  miniStreamLoop.RootSize = 0x7FFFFFFF;
  TCompound miniSectorLoop;
  miniSectorLoop.MiniFat = {0};
  TCompound fatListedTwice;
  fatListedTwice.FatIds = {0, 0};
  fatListedTwice.FatCount = 2;
  // More FAT sectors than the header lists: a DIFAT sector that names itself as the next.
  TCompound difatLoop;
  difatLoop.Sectors = 240;
  difatLoop.FatCount = 237;
  difatLoop.DifatStart = 4;
  difatLoop.FatIds.clear();
  for (std::uint32_t i = 0; i < 109; ++i) difatLoop.FatIds.push_back(5 + i);
  std::vector<std::uint32_t> difat;
  for (std::uint32_t i = 0; i < 127; ++i) difat.push_back(114 + i);
  difat.push_back(4);
  difatLoop.Extra = {{4, difat}};
  // The document: 64 KB sectors whose mini FAT chain comes back to itself.
  TCompound bigLoop;
  bigLoop.Shift = 16;
  bigLoop.Fat[3] = 3;

  struct Case {
    const char* name;
    TCompound doc;
  } cases[] = {
      {"directory chain", directoryLoop},          {"mini FAT chain", miniFatLoop},
      {"mini stream chain", miniStreamLoop},       {"mini sector chain", miniSectorLoop},
      {"FAT sector listed twice", fatListedTwice}, {"DIFAT chain", difatLoop},
      {"mini FAT chain, 64 KB sectors", bigLoop},
  };
  for (const auto& c : cases) {
    Bytes file = c.doc.Make();
    EXPECT_TRUE(FindDesignStreamChain(file).Ranges.empty()) << c.name;
    test::TTranslated t = test::TranslateBytes(TranslateArtEmb, file, variant::Art, "d.art");
    EXPECT_TRUE(t.Failed) << c.name;
    EXPECT_FALSE(t.Written) << c.name;
  }
}

// Bytes this process has read through read() and kin so far (/proc/self/io).
std::uint64_t BytesReadSoFar() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return 0;
}

// A file far beyond the caps, whatever its header claims, costs no more than
// one at the cap: a sparse file of 8 GiB (no disk blocks) of the formats
// that were read as streams is refused before any of it is read.
TEST(InputCaps, SparseFilesBeyondTheCapAreRefusedUnread) {
  test::TTempDir dir;
  for (const char* name : {"huge.tbf", "huge.zhs", "huge.100", "huge.dst", "huge.png"}) {
    SCOPED_TRACE(name);
    const fs::path file = dir.Write(name, Bytes(1024, 0x20));
    std::error_code ec;
    fs::resize_file(file, std::uintmax_t(8) << 30, ec);
    if (ec) GTEST_SKIP() << "no sparse files here: " << ec.message();
    const std::uint64_t before = BytesReadSoFar();
    PreviewRequest req = test::MakeRequest(file, 200, 100);
    PreviewFile(req);
    EXPECT_TRUE(req.Failed);
    EXPECT_LT(BytesReadSoFar() - before, std::uint64_t(1) << 20);
    fs::remove(file);
  }
}

}  // namespace
}  // namespace thumbrix
