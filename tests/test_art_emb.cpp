/*
 * Tests the .art/.emb reader in its three stages. Stage one finds the design stream in a
 * compound-document container, or failing that at fixed places or by signature. Stage two inflates
 * that stream and checks it against its announced length. Stage three decodes the payload's
 * command bytes, event table and colour data into stitch records and RGB thread bytes. MakeStream
 * and MakePayload build synthetic inputs so that edge cases need no sample; tests that read the
 * two real samples skip when either is missing. Whole-reader tests run TranslateArtEmb through
 * test::RunTranslator, which gives back the inflated payload (Target) and the stitch data (Stage).
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <string>
#include <vector>

#include "core/byte_reader.h"
#include "formats/art_emb.h"
#include "formats/art_emb_payload.h"
#include "formats/families.h"
#include "tests/support/stitch_summary.h"
#include "tests/support/test_support.h"

namespace thumbrix {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using Records = std::vector<TStitchRecord>;

// Paths below the samples folder; HaveSamples needs both, and the stream offsets and lengths
// asserted below belong to these two files.
constexpr const char* kArtSample = "art/rustcat__02_Cozy_Slippers_.ART";
constexpr const char* kEmbSample = "emb/libemb__Star.EMB";

// Reads a little-endian 32-bit value at `at` of a fixture through the same reader the code under
// test uses.
std::uint32_t U32(const Bytes& b, std::size_t at) {
  TByteReader r(b);
  r.Seek(at);
  return r.U32LE();
}
// Writes 7 bits per byte, low group first, with the high bit set on every byte but the last; e.g.
// 133 gives 0x85 0x01. The fourth byte always ends the number, so only the low 28 bits are
// written.
void PutVarint(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    std::uint8_t low = v & 0x7F;
    v >>= 7;
    if (v == 0 || i == 3) {
      b.push_back(low);
      return;
    }
    b.push_back(low | 0x80);
  }
}

// A design stream: announced payload length, zlib header, raw DEFLATE data.
Bytes MakeStream(const Bytes& payload, std::uint32_t announced) {
  // Six prefix bytes: four for the announced payload length and the two zlib header bytes 0x78
  // 0x9C, put by hand.
  Bytes stream(6);
  test::PutLE(stream, 0, announced, 4);
  stream[4] = 0x78, stream[5] = 0x9C;
  z_stream z{};
  // Negative window bits make zlib write raw DEFLATE with no header and no Adler-32 trailer, so
  // the stream is exactly the hand-written prefix plus the compressed data.
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // deflateBound is large enough for a single Z_FINISH call to finish, which is why deflate must
  // return Z_STREAM_END rather than Z_OK.
  Bytes out(deflateBound(&z, uLong(payload.size())));
  z.next_in = const_cast<Bytef*>(payload.data());
  z.avail_in = uInt(payload.size());
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  // Trims the buffer to the bytes actually produced.
  out.resize(z.total_out);
  deflateEnd(&z);
  stream.insert(stream.end(), out.begin(), out.end());
  return stream;
}

// How .art stores a byte: rotate right by one bit, then XOR 0xD2. E.g. 0x78 rotates to 0x3C, and
// 0x3C ^ 0xD2 = 0xEE; the cast keeps only bit 7 of plain << 7.
std::uint8_t ScrambleArtByte(std::uint8_t plain) { return std::uint8_t(((plain >> 1) | (plain << 7)) ^ 0xD2); }

bool HaveSamples() {
  return fs::exists(test::SamplesDir() / kArtSample) && fs::exists(test::SamplesDir() / kEmbSample);
}

// ---------------------------------------------------------------------------
// Stage 1: extract

TEST(ArtEmb, FindsTheDesignStreamThroughTheSectorChain) {
  if (!HaveSamples()) GTEST_SKIP() << "missing samples in " << test::SamplesDir();
  struct Case {
    const char* file;
    std::uint64_t offset, length;  // from the directory entry: (start sector + 1) x 512, size
  } cases[] = {{kArtSample, 9 * 512, 33612}, {kEmbSample, 42 * 512, 9153}};
  for (const auto& c : cases) {
    auto file = test::ReadFileBytes(test::SamplesDir() / c.file);
    TStreamExtents e = FindDesignStreamChain(file);
    ASSERT_EQ(e.Ranges.size(), 1u) << c.file;
    EXPECT_EQ(e.Ranges[0].first, c.offset) << c.file;
    EXPECT_EQ(e.Ranges[0].second, c.length) << c.file;
    EXPECT_EQ(e.Length, c.length) << c.file;
  }
  // Bytes with no compound-document header must yield no ranges.
  EXPECT_TRUE(FindDesignStreamChain(Bytes(4096, 0x41)).Ranges.empty());
}

TEST(ArtEmb, ExtractsAndInflatesRealStreams) {
  if (!HaveSamples()) GTEST_SKIP() << "missing samples in " << test::SamplesDir();
  struct Case {
    const char* file;
    std::uint8_t variant;
    std::int32_t payloadLength;
    std::int64_t streamLength;
  } cases[] = {{kArtSample, variant::Art, 145462, 33612}, {kEmbSample, variant::Emb, 51010, 9153}};
  for (const auto& c : cases) {
    Bytes bytes, inflated;
    TExtractedStream s = ExtractArtEmbStream(test::ReadFileBytes(test::SamplesDir() / c.file), c.variant, bytes);
    EXPECT_EQ(s.PayloadLength, c.payloadLength) << c.file;
    EXPECT_EQ(s.Length, c.streamLength) << c.file;
    ASSERT_EQ(bytes.size(), std::size_t(c.streamLength)) << c.file;
    // The zlib header sits after the four length bytes. It reads 0x78 0x9C even for .art, so
    // extraction has already undone the scrambling.
    EXPECT_EQ(bytes[4], 0x78) << c.file;
    EXPECT_EQ(bytes[5], 0x9C) << c.file;

    ASSERT_TRUE(InflateArtEmbStream(bytes, s.Length, s.PayloadLength, inflated)) << c.file;
    EXPECT_EQ(inflated.size(), std::size_t(c.payloadLength)) << c.file;
    // The payload magic, which MakePayload also writes at offset 0.
    EXPECT_EQ(U32(inflated, 0), 0x193866DEu) << c.file;
  }
}

// Stage 3 on the real .art payload: the header announces 8,084 command bytes,
// each giving one needle position once the first colour is set.
TEST(ArtEmb, DecodesTheRealArtPayload) {
  if (!HaveSamples()) GTEST_SKIP() << "missing samples in " << test::SamplesDir();
  Bytes stream, payload;
  TStitchData output;
  TExtractedStream s = ExtractArtEmbStream(test::ReadFileBytes(test::SamplesDir() / kArtSample), variant::Art, stream);
  ASSERT_TRUE(InflateArtEmbStream(stream, s.Length, s.PayloadLength, payload));
  // Offset 20 holds the command byte count N, the same field MakePayload fills with `n`.
  ASSERT_EQ(U32(payload, 20), 8084u);

  bool failed = false;
  std::string threads;
  DecodeArtEmbPayload(payload, output, variant::Art, failed, threads, s.PayloadLength,
                      fs::file_size(test::SamplesDir() / kArtSample));
  ASSERT_FALSE(failed);
  auto d = test::SummariseStitchFile(output);
  EXPECT_TRUE(d.EndsWithEnd);
  EXPECT_GE(d.Stitches + d.Jumps, 8000);
  EXPECT_LE(d.LargestMagnitude, 127);
  // Three RGB bytes for each colour: 6 changes give 7 colours and thus 21 bytes, which the
  // whole-reader test checks as well.
  EXPECT_EQ(threads.size(), 3u * std::size_t(d.ColourChanges + 1));
  EXPECT_EQ(d.ColourChanges, 6);
  // A pair of slippers side by side: about 96 x 28 mm.
  EXPECT_EQ(d.Width, 960);
  EXPECT_EQ(d.Height, 284);
}

// The whole reader: the stitch data lands in the second target.
TEST(ArtEmb, TranslatesTheArtSampleThroughAllStages) {
  if (!HaveSamples()) GTEST_SKIP() << "missing samples in " << test::SamplesDir();
  test::TTempDir dir;
  auto run = test::RunTranslator(TranslateArtEmb, test::SamplesDir() / kArtSample, variant::Art);
  ASSERT_FALSE(run.Failed);
  // Target holds the inflated payload and Stage the stitch data.
  EXPECT_EQ(run.Target.size(), 145462u);  // the inflated payload
  auto d = test::SummariseStitchFile(run.Stage);
  EXPECT_EQ(d.Width, 960);
  EXPECT_EQ(run.ThreadList.size(), 21u);
}

// Writes `file` as d.art in a fresh temp folder and translates it, returning an empty list on
// failure; `failed`, when given, receives the outcome.
Records ArtRecords(const Bytes& file, bool* failed = nullptr) {
  test::TTempDir dir;
  auto run = test::RunTranslator(TranslateArtEmb, dir.Write("d.art", file), variant::Art);
  if (failed) *failed = run.Failed;
  return run.Failed ? Records{} : test::ReadStitchRecords(run.Stage);
}

// The same design whichever way the stream is found: through a sector chain
// that is not contiguous, through the fixed places when the document's header
// is damaged, and by its signature when the fixed places point elsewhere.
TEST(ArtEmb, FindsTheStreamWhereverItLies) {
  if (!HaveSamples()) GTEST_SKIP() << "missing samples in " << test::SamplesDir();
  const Bytes original = test::ReadFileBytes(test::SamplesDir() / kArtSample);
  const Records expected = ArtRecords(original);
  ASSERT_GT(expected.size(), 8000u);

  // Fragmented: sector 20 of the stream (chain 8, 9, ...) moves behind the end of the file.
  Bytes fragmented = original;
  // The header's entry at 0x4C names the first FAT sector, and sector n lies at byte (n + 1) x
  // 512. `added` is the number of the sector appended behind the end, assuming the file size is a
  // multiple of 512.
  std::size_t fat = (U32(original, 0x4C) + 1) * 512, moved = 20, added = original.size() / 512 - 1;
  // Copies sector 20 to the end and overwrites its old place with 0x55, so the old place can only
  // be read by mistake.
  fragmented.insert(fragmented.end(), original.begin() + std::ptrdiff_t((moved + 1) * 512),
                    original.begin() + std::ptrdiff_t((moved + 2) * 512));
  std::fill_n(fragmented.begin() + std::ptrdiff_t((moved + 1) * 512), 512, std::uint8_t(0x55));
  // Relinks the FAT: the new sector takes sector 20's successor, sector 19 points at the new
  // sector, and sector 20's old entry is cleared.
  test::PutLE(fragmented, fat + 4 * added, U32(original, fat + 4 * moved), 4);
  test::PutLE(fragmented, fat + 4 * (moved - 1), std::uint32_t(added), 4);
  test::PutLE(fragmented, fat + 4 * moved, 0xFFFFFFFF, 4);

  // Not a compound document any more: the fixed places of a contiguous stream.
  Bytes noHeader = original;
  // Zeroing the first eight bytes erases the compound-document signature, which forces the
  // fallback to the fixed places.
  std::fill_n(noHeader.begin(), 8, std::uint8_t(0));

  // Fixed places pointing at other bytes; the stream itself further on.
  std::uint64_t start = 9 * 512, length = 33612;
  Bytes searched(2048, 0x11);
  // The fixed places at 884 and 888 give start sector 1, i.e. byte 1024, which holds 0x11 filler.
  // The real stream starts at byte 2048 and can only be found by its signature.
  test::PutLE(searched, 884, 1, 4);
  test::PutLE(searched, 888, std::uint32_t(length), 4);
  searched.insert(searched.end(), original.begin() + std::ptrdiff_t(start),
                  original.begin() + std::ptrdiff_t(start + length));

  struct Case {
    const char* name;
    // References to the buffers above, which live for the whole loop.
    const Bytes& file;
  } cases[] = {{"fragmented", fragmented}, {"damaged header", noHeader}, {"signature", searched}};
  for (const auto& c : cases) {
    // Starts as true so that the check proves ArtRecords cleared it.
    bool failed = true;
    EXPECT_EQ(ArtRecords(c.file, &failed), expected) << c.name;
    EXPECT_FALSE(failed) << c.name;
  }
}

TEST(ArtEmb, UnscramblesArtBytes) {
  struct Case {
    std::uint8_t stored, plain;
  } cases[] = {{0x9C, 0x9C}, {0xEE, 0x78}, {0xD2, 0x00}, {0x53, 0x03}};
  for (const auto& c : cases) EXPECT_EQ(ScrambleArtByte(c.plain), c.stored) << int(c.plain);
  // The reader's own unscrambling, through a stream of those bytes.
  test::TTempDir dir;
  Bytes file(1024, 0);
  // Fixed places: start sector 0, so the stream is at byte 512, and it is 8 bytes long.
  test::PutLE(file, 884, 0, 4);
  test::PutLE(file, 888, 8, 4);
  // A zero announced length, the zlib header and 0x03 0x00 (an empty final DEFLATE block). Only
  // the extracted bytes are checked, not whether they inflate.
  const Bytes plain = {0x00, 0x00, 0x00, 0x00, 0x78, 0x9C, 0x03, 0x00};
  for (std::size_t i = 0; i < plain.size(); ++i) file[512 + i] = ScrambleArtByte(plain[i]);
  Bytes stream;
  ExtractArtEmbStream(file, variant::Art, stream);
  EXPECT_EQ(stream, plain);
}

// ---------------------------------------------------------------------------
// Stage 2: inflate, bounded by the announced length

TEST(ArtEmb, InflationMustMatchTheAnnouncedLength) {
  Bytes payload(5000);
  // Varied bytes (i x 7 / 3, truncated to 8 bits) so that the payload is not a trivial run.
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = std::uint8_t(i * 7 / 3);
  Bytes flood(8u << 20, 0);  // 8 MB of zeros: some 8 KB compressed
  Bytes good = MakeStream(payload, 5000);
  Bytes corrupt = good;
  // Flipping every third byte from offset 8 on keeps the length and zlib header intact but damages
  // the DEFLATE data.
  for (std::size_t i = 8; i < corrupt.size(); i += 3) corrupt[i] ^= 0xA5;
  struct Case {
    const char* name;
    Bytes stream;
    bool ok;
  } cases[] = {
      {"exact", good, true},
      {"announced longer", MakeStream(payload, 5001), false},
      {"announced shorter", MakeStream(payload, 4999), false},
      {"truncated", Bytes(good.begin(), good.begin() + std::ptrdiff_t(good.size() / 2)), false},
      {"corrupt", corrupt, false},
      {"zero length", MakeStream(payload, 0), false},
      {"small announcement, flood of data", MakeStream(flood, 1000), false},
      {"announcement beyond the cap", MakeStream(payload, std::uint32_t(kMaxArtEmbPayload + 1)), false},
      // 8 MB from some 8 KB: DEFLATE can, no real design does.
      {"more than 128 bytes for each compressed one", MakeStream(flood, std::uint32_t(flood.size())), false},
  };
  for (const auto& c : cases) {
    Bytes out;
    // The announced length is taken from the stream's own first four bytes, and the stream length
    // is the whole buffer.
    bool ok = InflateArtEmbStream(c.stream, std::int64_t(c.stream.size()), std::int32_t(U32(c.stream, 0)), out);
    EXPECT_EQ(ok, c.ok) << c.name;
    // Every failure must also leave `out` empty.
    EXPECT_EQ(!out.empty(), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(out, payload) << c.name;
    }
  }
}

// Damaged containers fail and leave neither temporary file behind.
TEST(ArtEmb, DamagedFilesFailCleanly) {
  if (!HaveSamples()) GTEST_SKIP() << "missing samples in " << test::SamplesDir();
  const Bytes art = test::ReadFileBytes(test::SamplesDir() / kArtSample);
  // The announced length is the first field of the stream at 9 x 512. It is stored scrambled, so
  // its low byte is replaced with scrambled 0x37.
  Bytes lengthOff = art;  // the stream announces one byte more than it inflates to
  std::size_t at = 9 * 512;
  lengthOff[at] = ScrambleArtByte(std::uint8_t(0x36 + 1));  // 145462 = 0x00023836
  ASSERT_EQ(art[at], ScrambleArtByte(0x36));
  // Cuts the file inside its stream, which runs from 4608 to 38220.
  Bytes truncated(art.begin(), art.begin() + 20000);
  Bytes flooded = art;  // the stream replaced by a 20 MB flood announcing 1000 bytes
  {
    Bytes s = MakeStream(Bytes(20u << 20, 0), 1000);
    // The flood must fit in the original stream's space so that the container around it stays
    // valid; it is scrambled as the reader expects.
    ASSERT_LE(s.size(), 33612u);
    for (auto& b : s) b = ScrambleArtByte(b);
    std::copy(s.begin(), s.end(), flooded.begin() + std::ptrdiff_t(at));
  }
  struct Case {
    const char* name;
    std::uint8_t variant;
    Bytes file;
  } cases[] = {
      {"inflated size differs from the announcement", variant::Art, lengthOff},
      {"truncated", variant::Art, truncated},
      {"oversized", variant::Art, flooded},
      {"emb without stitches", variant::Emb, test::ReadFileBytes(test::SamplesDir() / kEmbSample)},
      {"not a document", variant::Art, Bytes(3000, 0x9C)},
      {"empty", variant::Emb, {}},
  };
  for (const auto& c : cases) {
    test::TTempDir dir;
    auto run = test::RunTranslator(TranslateArtEmb, dir.Write("design", c.file), c.variant);
    EXPECT_TRUE(run.Failed) << c.name;
    // Both temporary outputs, the payload target and the stage, must be empty after a failure.
    EXPECT_FALSE(!run.Target.empty()) << c.name;
    EXPECT_FALSE(!run.Stage.empty()) << c.name;
  }
}

// ---------------------------------------------------------------------------
// Stage 3: decode

TEST(ArtEmb, VarintsAndSteps) {
  struct VarintCase {
    Bytes bytes;
    std::uint32_t value;
  } varints[] = {{{0x05}, 5}, {{0x85, 0x01}, 133}, {{0xFF, 0xFF, 0xFF, 0xFF, 0x01}, 0x0FFFFFFF}, {{0x80}, 0}};
  for (const auto& c : varints) {
    TByteReader r(c.bytes);
    EXPECT_EQ(ReadArtEmbVarint(r), c.value);
  }
  struct StepCase {
    const char* name;
    TArtEmbAxis before;
    std::uint8_t nibble;
    Bytes varint;
    std::int32_t step, position;
  } steps[] = {
      {"0 repeats the step", {100, 7, 7, 1}, 0x0, {}, 7, 107},
      {"1 lowers the step by one", {100, 7, 7, 1}, 0x1, {}, 6, 106},
      {"short change +3", {0, -2, 1, -1}, 0x6, {}, 1, 1},
      {"long form adds twice the varint", {0, 10, 10, 1}, 0x8, {0x05}, 20, 20},
      {"long form with low bit and flip", {0, 10, 10, 1}, 0xD, {0x05}, ~21, ~21},
  };
  for (const auto& c : steps) {
    TArtEmbAxis a = c.before;
    TByteReader r(c.varint);
    StepArtEmbAxis(a, c.nibble, r);
    EXPECT_EQ(a.Step, c.step) << c.name;
    // Position is checked as the old position plus the new step.
    EXPECT_EQ(a.Position, c.before.Position + c.step) << c.name;
  }
}

// One event-table row, written as a varint countdown followed by the type and value bytes.
struct TEventRow {
  std::uint32_t countdown;
  std::uint8_t type, value;
};

// A payload with the given command bytes (N of them), event table and two colours.
Bytes MakePayload(const Bytes& commands, std::uint32_t n, const std::vector<TEventRow>& events) {
  // A 116-byte zeroed header with the magic at 0. The command bytes start right behind it.
  Bytes p(116, 0);
  test::PutLE(p, 0, 0x193866DE, 4);
  p.insert(p.end(), commands.begin(), commands.end());
  std::uint32_t table = std::uint32_t(p.size());
  for (const auto& e : events) {
    PutVarint(p, e.countdown);
    p.push_back(e.type);
    p.push_back(e.value);
  }
  std::uint32_t search = std::uint32_t(p.size());
  Bytes data = {2, 0, 10, 20, 30, 0, 0, 0, 0, 0, 40, 50, 60, 0, 0, 0, 0, 0};
  p.insert(p.end(), {0x82, 0x01});
  PutVarint(p, std::uint32_t(4 * data.size()));
  p.insert(p.end(), data.begin(), data.end());
  p.insert(p.end(), {0x86, 0x01, 0, 0, 0, 0});
  // Header fields: total size at 8, command count at 20, colour search start at 56, event table
  // offset at 80 and event count at 88.
  test::PutLE(p, 8, std::uint32_t(p.size()), 4);
  test::PutLE(p, 20, n, 4);
  test::PutLE(p, 56, search, 4);
  test::PutLE(p, 80, table, 4);
  test::PutLE(p, 88, std::uint32_t(events.size()), 4);
  return p;
}

TEST(ArtEmb, DecodesEventsAndCommands) {
  // X long form: step 180 units = 10 (0.1 mm); then 0x00 repeats it, 0x01 makes it 179.
  const Bytes commands = {0x08, 0x5A, 0x00, 0x00, 0x01};
  const Bytes rgb = {10, 20, 30, 40, 50, 60};
  // clang-format off
  struct Case {
    const char* name;
    std::uint8_t variant;
    std::vector<TEventRow> events;
    Records records;
    Bytes threads;
  } cases[] = {
      {"colours, jump, ignored colour, stitch after jump",
       variant::Art,
       {{0, 1, 0}, {1, 5, 1}, {0, 1, 1}, {0, 1, 7}, {1, 5, 0}},
       {{0xC0, 0, 10}, {0xE8, 0, 0}, {0xC1, 0, 10}, {0xE0, 0, 0}, {0xC0, 0, 10}, {0xC0, 0, 9}, {0xF8, 0, 0}},
       rgb},
      {".art starts at the origin", variant::Art, {{1, 1, 0}, {1000, 0, 0}},
       {{0xC0, 0, 20}, {0xC0, 0, 10}, {0xC0, 0, 9}, {0xF8, 0, 0}}, {10, 20, 30}},
      {".emb starts at its first position", variant::Emb, {{1, 1, 0}, {1000, 0, 0}},
       {{0xC0, 0, 10}, {0xC0, 0, 10}, {0xC0, 0, 9}, {0xF8, 0, 0}}, {10, 20, 30}},
      {".emb jump event fired second stays off", variant::Emb, {{0, 1, 1}, {0, 3, 1}},
       {{0xC0, 0, 10}, {0xC0, 0, 10}, {0xC0, 0, 10}, {0xC0, 0, 9}, {0xF8, 0, 0}}, {40, 50, 60}},
      {".emb jump event fired first", variant::Emb, {{0, 3, 1}, {0, 1, 1}},
       {{0xC1, 0, 10}, {0xC1, 0, 10}, {0xC1, 0, 10}, {0xC1, 0, 9}, {0xF8, 0, 0}}, {40, 50, 60}},
      {"trim switch makes jumps", variant::Art, {{0, 1, 0}, {0, 2, 0}},
       {{0xC1, 0, 10}, {0xC1, 0, 10}, {0xC1, 0, 10}, {0xC1, 0, 9}, {0xF8, 0, 0}}, {10, 20, 30}},
      {"one event counts as none", variant::Art, {{0, 1, 0}}, {{0xF8, 0, 0}}, {}},
  };
  // clang-format on
  for (const auto& c : cases) {
    // N is 4 for five bytes, because 0x08 0x5A is one long-form command (2 x 0x5A = 180 units)
    // followed by 0x00, 0x00 and 0x01.
    Bytes payload = MakePayload(commands, 4, c.events);
    TStitchData out;
    bool failed = false;
    std::string threads;
    DecodeArtEmbPayload(payload, out, c.variant, failed, threads, std::int32_t(payload.size()), 0);
    // A lone end record in the expectation marks a case that must fail.
    if (c.records.size() == 1) {
      // An end record alone is no design: the decoder fails and leaves nothing.
      EXPECT_TRUE(failed) << c.name;
      EXPECT_TRUE(out.empty()) << c.name;
      continue;
    }
    ASSERT_FALSE(failed) << c.name;
    EXPECT_EQ(test::ReadStitchRecords(out), c.records) << c.name;
    EXPECT_EQ(Bytes(threads.begin(), threads.end()), c.threads) << c.name;
  }
}

// Many candidate colour blocks whose stated lengths all lead into one long run
// of zeros: the search must not walk the run once per candidate.
TEST(ArtEmb, ColourSearchWalksEachZeroRunOnce) {
  // Each candidate is 6 bytes: 0x82 0x01 and a fixed four-byte varint.
  constexpr std::size_t kCandidates = 150000, kCandidateSize = 6, kZeros = 3u << 20;
  Bytes p;
  for (std::size_t i = 0; i < kCandidates; ++i) {
    // Each stated length, once divided by 4, reaches exactly the end of the candidate area, so all
    // 150,000 candidates lead into the same 3 MiB zero run, which ends in 0x55.
    std::uint32_t v = 4 * std::uint32_t(kCandidates * kCandidateSize - (p.size() + kCandidateSize));
    p.insert(p.end(), {0x82, 0x01});
    for (int k = 0; k < 4; ++k) p.push_back(std::uint8_t(((v >> (7 * k)) & 0x7F) | (k < 3 ? 0x80 : 0)));
  }
  p.resize(p.size() + kZeros, 0);
  p.push_back(0x55);
  EXPECT_TRUE(FindArtEmbColourData(p, 0, std::int64_t(p.size())).empty());
}

TEST(ArtEmb, DecoderRejectsPayloadsItCannotRead) {
  Bytes good = MakePayload({0x08, 0x5A, 0x00, 0x00, 0x01}, 4, {{0, 1, 0}, {0, 1, 1}});
  Bytes badMagic = good;
  badMagic[0] ^= 1;
  // The varint 0xFF 0xFF 0xFF 0x7F is 0x0FFFFFFF, and doubled it makes one step far larger than
  // any design.
  Bytes runaway = MakePayload({0x08, 0xFF, 0xFF, 0xFF, 0x7F, 0x00, 0x00}, 3, {{0, 1, 0}, {0, 1, 1}});
  // A step of 254 units (1.4 mm) repeated 20,000 times: some 28 m in one direction.
  Bytes steps = {0x08, 0x7F};
  steps.resize(steps.size() + 20000, 0x00);
  Bytes marching = MakePayload(steps, 20001, {{0, 1, 0}, {0, 1, 1}});
  Bytes hugeCounts = good;
  // The command count and the event count are both set to INT32_MAX while the payload stays small.
  test::PutLE(hugeCounts, 20, 0x7FFFFFFF, 4);
  test::PutLE(hugeCounts, 88, 0x7FFFFFFF, 4);
  struct Case {
    const char* name;
    Bytes payload;
    std::int32_t announced;
  } cases[] = {
      {"size differs from the announcement", good, std::int32_t(good.size()) + 1},
      {"wrong magic", badMagic, std::int32_t(badMagic.size())},
      {"a move longer than any design", runaway, std::int32_t(runaway.size())},
      {"steps that carry the design beyond 1 m", marching, std::int32_t(marching.size())},
      {"no payload", {}, 0},
  };
  for (const auto& c : cases) {
    TStitchData out;
    bool failed = false;
    std::string threads;
    DecodeArtEmbPayload(c.payload, out, variant::Art, failed, threads, c.announced, 0);
    EXPECT_TRUE(failed) << c.name;
    EXPECT_TRUE(out.empty()) << c.name;
  }
  // Counts far beyond the payload stop at its end, whatever the bytes there decode to.
  TStitchData out;
  bool failed = false;
  std::string threads;
  DecodeArtEmbPayload(hugeCounts, out, variant::Art, failed, threads, std::int32_t(hugeCounts.size()), 0);
  // Reading must stop at the payload's end: the decoder either fails or leaves data ending in an
  // end record.
  EXPECT_TRUE(failed || test::SummariseStitchFile(out).EndsWithEnd);
}

TEST(ArtEmb, PreviewsTheArtSampleInItsColours) {
  if (!HaveSamples()) GTEST_SKIP() << "missing samples in " << test::SamplesDir();
  PreviewRequest req = test::Preview(test::SamplesDir() / kArtSample);
  ASSERT_FALSE(req.Failed);
  EXPECT_EQ(req.ThreadChanges, 7);
  // The same 960 x 284 extent that the stage-three test measures on the decoded payload.
  EXPECT_EQ(req.MaxX - req.MinX, 960);
  EXPECT_EQ(req.MaxY - req.MinY, 284);
  EXPECT_GE(req.ColourCount, 5);
}

}  // namespace
}  // namespace thumbrix
