// What a picture may cost, whatever its headers claim: the work and memory of
// a decode are weighed before it starts, and the hostile pictures made here
// are refused, or cost no more than their bytes justify.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/preview_request.h"
#include "imaging/imaging.h"
#include "preview/preview.h"
#include "tests/support/test_support.h"

namespace thumbrix {
namespace {
namespace fs = std::filesystem;
using test::Bytes;
using test::PutBE;
using test::PutLE;

void Append(Bytes& b, std::initializer_list<std::uint8_t> bytes) { b.insert(b.end(), bytes); }

PreviewRequest PreviewOf(const fs::path& file) {
  test::TTempDir temp;
  PreviewRequest req = test::MakeRequest(file, 200, 100);
  req.Framed = false;
  PreviewFile(req);
  return req;
}

// A PCX header of 8-bit samples, without data.
Bytes PcxHeader(int width, int height, int planes, int bytesPerLine) {
  Bytes b(128, 0);
  b[0] = 0x0A;
  b[1] = 5;
  b[2] = 1;
  b[3] = 8;
  PutLE(b, 8, std::uint64_t(width - 1), 2);
  PutLE(b, 10, std::uint64_t(height - 1), 2);
  b[65] = std::uint8_t(planes);
  PutLE(b, 66, std::uint64_t(bytesPerLine), 2);
  return b;
}

// A line of every plane is decoded for every line, however few pixels a line
// has: 128 bytes claiming 65,535 bytes a line in 4 planes would decode 17 GB.
TEST(PictureBounds, PcxWorkCountsEveryPlaneOfEveryLine) {
  test::TTempDir dir;
  struct Case {
    const char* name;
    int width, height, planes, bytesPerLine;
    bool refused;
  } cases[] = {
      {"long-lines.pcx", 1, 65536, 4, 65535, true},
      {"long-lines-few.pcx", 8, 2048, 4, 65535, true},
      {"true-colour.pcx", 640, 480, 3, 640, false},
      {"odd-width.pcx", 639, 480, 1, 640, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bytes = PcxHeader(c.width, c.height, c.planes, c.bytesPerLine);
    bytes.resize(1024, 0);  // runs of zeros: as many bytes as a true-colour picture needs at the least
    const TDecodeCost cost = WeighRasterPicture(bytes, c.name);
    EXPECT_EQ(cost.Work, std::uint64_t(c.bytesPerLine) * std::uint64_t(c.planes) * std::uint64_t(c.height));
    EXPECT_EQ(cost.Work > kMaxDecodeWork, c.refused);
    const PreviewRequest req = PreviewOf(dir.Write(c.name, bytes));
    EXPECT_EQ(req.Failed, c.refused);
    EXPECT_EQ(req.MaxY, c.height);  // the header's size is reported either way
  }
}

// Millions of runs of length zero are read one after the other (the run
// reader once called itself for each and overflowed the stack in builds
// without tail calls), and the pixels after them still arrive.
TEST(PictureBounds, PcxZeroLengthRunsAreSkippedInALoop) {
  test::TTempDir dir;
  Bytes bytes = PcxHeader(16, 16, 1, 16);
  for (int i = 0; i < 2'000'000; ++i) Append(bytes, {0xC0, 0x00});
  bytes.insert(bytes.end(), 16 * 16, 0x80);  // grey 128 (no palette at the end)
  const PreviewRequest req = PreviewOf(dir.Write("zero-runs.pcx", bytes));
  ASSERT_FALSE(req.Failed);
  const std::uint8_t* centre = req.Bitmap.Row(50) + 3 * 100;
  EXPECT_EQ(centre[0], 128);
  EXPECT_EQ(centre[2], 128);
}

// A short PCX whose header claims many more lines than its data holds: what
// the data lacks is zeros, decoded once and copied to every line left.
TEST(PictureBounds, PcxLinesPastTheDataShowIndexZero) {
  test::TTempDir dir;
  Bytes bytes = PcxHeader(1000, 1000, 1, 1000);
  Append(bytes, {0xC1, 0x40});  // one pixel of index 64, then nothing
  bytes.push_back(0x0C);        // a palette: index 0 is dark red
  Bytes palette(768, 0);
  palette[0] = 0x80;
  bytes.insert(bytes.end(), palette.begin(), palette.end());
  const PreviewRequest req = PreviewOf(dir.Write("short.pcx", bytes));
  ASSERT_FALSE(req.Failed);
  const std::uint8_t* p = req.Bitmap.Row(60) + 3 * 100;
  EXPECT_EQ(p[2], 0x80);
  EXPECT_EQ(p[1], 0);
}

// A JPEG whose scans each name the picture's one component: 4096 x 4096
// grey, each scan a pass over 16 million samples however little data it has.
Bytes JpegWithScans(int scans, bool progressive) {
  Bytes b = {0xFF, 0xD8};
  auto segment = [&](std::uint8_t marker, Bytes body) {
    Bytes head = {0xFF, marker, 0, 0};
    PutBE(head, 2, body.size() + 2, 2);
    b.insert(b.end(), head.begin(), head.end());
    b.insert(b.end(), body.begin(), body.end());
  };
  // A comment as long as the data such a picture needs at the least.
  segment(0xFE, Bytes(20000, ' '));
  Bytes quant(65, 1);
  quant[0] = 0;
  segment(0xDB, quant);
  segment(progressive ? 0xC2 : 0xC0, {8, 0x10, 0x00, 0x10, 0x00, 1, 1, 0x11, 0});
  Bytes table(18, 0);
  table[1] = 1;  // one code of one bit, for symbol 0
  segment(0xC4, table);
  table[0] = 0x10;
  segment(0xC4, table);
  for (int i = 0; i < scans; ++i) {
    segment(0xDA, {1, 1, 0x00, 0, std::uint8_t(progressive ? 0 : 63), 0});
    b.push_back(0x00);  // entropy-coded data
  }
  Append(b, {0xFF, 0xD9});
  return b;
}

TEST(PictureBounds, JpegWorkCountsEveryScan) {
  test::TTempDir dir;
  constexpr std::uint64_t kPlane = 4096 * 4096;
  struct Case {
    const char* name;
    int scans;
    bool progressive;
    std::uint64_t work;  // the samples of every scan (and a last pass when progressive), and the output
  } cases[] = {
      {"baseline.jpg", 1, false, 2 * kPlane},
      {"progressive.jpg", 10, true, 12 * kPlane},
      {"many-scans.jpg", 2000, true, 2002 * kPlane},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes bytes = JpegWithScans(c.scans, c.progressive);
    const TDecodeCost cost = WeighRasterPicture(bytes, c.name);
    EXPECT_EQ(cost.Work, c.work);
    if (c.work > kMaxDecodeWork) {
      EXPECT_TRUE(PreviewOf(dir.Write(c.name, bytes)).Failed);
    }
  }
}

// Huffman tables are read from the file's DHT segments only, found segment
// by segment: 0xFF 0xC4 inside another segment's bytes is no table (each such
// pair was once read as one, up to 64 KB on, for a cost quadratic in the
// file). A real table of more than 256 codes is still refused.
TEST(PictureBounds, JpegHuffmanTablesAreReadFromTheirSegmentsOnly) {
  const Bytes start = {0xFF, 0xD8, 0xFF, 0xC0, 0, 11, 8, 0, 16, 0, 16, 1, 1, 0x11, 0};
  Bytes lookalikes = start;
  // Tables of four codes whose symbols are 0xFF 0xC4 0xFF 0xFF, in APP1 segments.
  const Bytes table = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0xFF, 0xC4, 0xFF, 0xFF};
  Bytes app = {0xFF, 0xE1, 0, 0};
  for (int i = 0; i < 3000; ++i) app.insert(app.end(), table.begin(), table.end());
  PutBE(app, 2, app.size() - 2, 2);
  for (int i = 0; i < 16; ++i) lookalikes.insert(lookalikes.end(), app.begin(), app.end());
  Append(lookalikes, {0xFF, 0xD9});
  EXPECT_NE(WeighRasterPicture(lookalikes, "x.jpg").Memory, UINT64_MAX);

  Bytes oversized = start;
  Append(oversized, {0xFF, 0xC4, 0x01, 0x3F, 0x00});  // length 2 + 1 + 16 + 300
  Bytes counts(16, 0);
  counts[14] = 255;
  counts[15] = 45;
  oversized.insert(oversized.end(), counts.begin(), counts.end());
  oversized.insert(oversized.end(), 300, 0);
  Append(oversized, {0xFF, 0xD9});
  EXPECT_EQ(WeighRasterPicture(oversized, "x.jpg").Memory, UINT64_MAX);
}

// A header claims no more pixels than the file's bytes can hold: a few
// hundred bytes naming a picture of millions of pixels are refused before a
// decoder fills them with zeros past the end of the file. The fixtures are
// what fuzzing found; the grey TGAs show where the line lies.
TEST(PictureBounds, PixelsBeyondWhatTheBytesHoldAreRefused) {
  test::TTempDir dir;
  auto greyTga = [](int width, int height, std::size_t size) {
    Bytes b(size, 0);
    b[2] = 3;  // uncompressed grey
    PutLE(b, 12, std::uint64_t(width), 2);
    PutLE(b, 14, std::uint64_t(height), 2);
    b[16] = 8;
    return b;
  };
  struct Case {
    const char* name;
    Bytes bytes;
    bool refused;
  } cases[] = {
      {"grey-2000x2000-2k.tga", greyTga(2000, 2000, 2048), true},
      {"grey-2000x2000-8k.tga", greyTga(2000, 2000, 8192), false},
      {"grey-512x512-18b.tga", greyTga(512, 512, 18), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WeighRasterPicture(c.bytes, c.name).Memory == UINT64_MAX, c.refused);
    EXPECT_EQ(PreviewOf(dir.Write(c.name, c.bytes)).Failed, c.refused);
  }
  for (const char* found :
       {"picture-tga-rle-wide-past-end.tga", "picture-tga-rle-tall-past-end.tga", "picture-tiff-strips-past-end.tif",
        "picture-png-claims-more-than-data.png", "picture-bmp-rle-claims-more-than-data.bmp"}) {
    SCOPED_TRACE(found);
    const fs::path file = fs::path(THUMBRIX_FIXTURES_DIR) / "regressions" / found;
    EXPECT_EQ(WeighRasterPicture(test::ReadFileBytes(file), file).Memory, UINT64_MAX);
  }
}

#ifndef _WIN32
// A grey TIFF of 16 x 16 pixels in one uncompressed tile, which may be far
// larger than the picture (its data then cut short); every tile is decoded
// whole.
Bytes TiledTiff(std::uint32_t tileWidth, std::uint32_t tileLength) {
  Bytes b = {'I', 'I', 42, 0, 8, 0, 0, 0};
  const std::uint64_t tile = std::uint64_t(tileWidth) * tileLength;
  const std::uint32_t data = tile <= 65536 ? std::uint32_t(tile) : 16;
  const std::pair<std::uint16_t, std::uint32_t> entries[] = {
      {256, 16}, {257, 16},        {258, 8},          {259, 1},   {262, 1},
      {277, 1},  {322, tileWidth}, {323, tileLength}, {324, 200}, {325, data}};
  Bytes count(2, 0);
  PutLE(count, 0, std::size(entries), 2);
  b.insert(b.end(), count.begin(), count.end());
  for (const auto& [tag, value] : entries) {
    Bytes e(12, 0);
    PutLE(e, 0, tag, 2);
    PutLE(e, 2, tag == 258 || tag == 259 || tag == 262 || tag == 277 ? 3 : 4, 2);
    PutLE(e, 4, 1, 4);
    PutLE(e, 8, value, 4);
    b.insert(b.end(), e.begin(), e.end());
  }
  b.resize(b.size() + 4, 0);  // no further directory
  b.resize(200 + data, 0x80);
  return b;
}

TEST(PictureBounds, TiffWorkCountsWholeTiles) {
  test::TTempDir dir;
  struct Case {
    const char* name;
    std::uint32_t tileWidth, tileLength;
    bool refused;
  } cases[] = {
      {"tile-256.tif", 256, 256, false},
      {"tile-huge.tif", 16384, 16400, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes bytes = TiledTiff(c.tileWidth, c.tileLength);
    const TDecodeCost cost = WeighRasterPicture(bytes, c.name);
    const std::uint64_t tile = std::uint64_t(c.tileWidth) * c.tileLength;
    EXPECT_EQ(cost.Work, tile);
    EXPECT_EQ(cost.Memory, 16 * 16 * 4 + tile);
    EXPECT_EQ(PreviewOf(dir.Write(c.name, bytes)).Failed, c.refused);
  }
}
#endif

// A PSD's planes are unpacked line by line: colours and transparency, two
// bytes a sample at 16 bits; further channels are skipped.
TEST(PictureBounds, PsdWorkCountsThePlanesRead) {
  Bytes b(26, 0);
  std::memcpy(b.data(), "8BPS", 4);
  PutBE(b, 4, 1, 2);
  PutBE(b, 12, 6, 2);     // channels
  PutBE(b, 14, 1000, 4);  // height
  PutBE(b, 18, 3000, 4);  // width
  PutBE(b, 22, 16, 2);    // depth
  PutBE(b, 24, 3, 2);     // RGB
  b.resize(40000, 0);     // no colour table, resources or layers; raw planes cut short
  EXPECT_EQ(WeighRasterPicture(b, "x.psd").Work, 3000u * 1000u * 2u * 4u);
}

// The real pictures are far inside every bound.
TEST(PictureBounds, SamplesAreWellInsideTheBudgets) {
  for (const char* folder : {"bmp", "jpg", "pcx", "png", "psd", "tga", "tif"}) {
    for (const fs::path& file : test::SampleFiles(folder)) {
      SCOPED_TRACE(file.filename().string());
      const TDecodeCost cost = WeighRasterPicture(test::ReadFileBytes(file), file);
      EXPECT_LE(cost.Work, kMaxDecodeWork / 4);
      EXPECT_LE(cost.Memory, kMaxDecodeBytes / 4);
    }
  }
}

// A WMF (placeable) or EMF of `records` small records after its header.
Bytes WmfWithRecords(std::uint64_t records) {
  Bytes b(22 + 18, 0);
  PutLE(b, 0, 0x9AC6CDD7, 4);
  PutLE(b, 10, 1000, 2);
  PutLE(b, 12, 1000, 2);
  PutLE(b, 14, 1440, 2);
  std::uint16_t check = 0;
  for (std::size_t i = 0; i < 20; i += 2) check ^= std::uint16_t(b[i] | b[i + 1] << 8);
  PutLE(b, 20, check, 2);
  PutLE(b, 22, 1, 2);                                               // in memory
  PutLE(b, 24, 9, 2);                                               // header words
  PutLE(b, 26, 0x300, 2);                                           // version
  PutLE(b, 34, 5, 4);                                               // largest record, in words
  Bytes record = {5, 0, 0, 0, 0x0C, 0x02, 0xE8, 0x03, 0xE8, 0x03};  // the window's extent
  for (std::uint64_t i = 0; i < records; ++i) b.insert(b.end(), record.begin(), record.end());
  Append(b, {3, 0, 0, 0, 0, 0});  // end
  PutLE(b, 28, (b.size() - 22) / 2, 4);
  return b;
}

Bytes EmfWithRecords(std::uint64_t records) {
  Bytes b(88, 0);
  PutLE(b, 0, 1, 4);
  PutLE(b, 4, 88, 4);
  PutLE(b, 40, 0x464D4520, 4);
  for (std::uint64_t i = 0; i < records; ++i) Append(b, {33, 0, 0, 0, 8, 0, 0, 0});  // save the state
  Append(b, {14, 0, 0, 0, 20, 0, 0, 0, 0, 0, 0, 0, 16, 0, 0, 0, 20, 0, 0, 0});       // end
  return b;
}

TEST(PictureBounds, DrawingsOfTooManyRecordsAreRefused) {
  test::TTempDir dir;
  struct Case {
    const char* name;
    Bytes bytes;
    bool refused;
  } cases[] = {
      {"many.wmf", WmfWithRecords(kMaxVectorRecords), true},
      {"many.emf", EmfWithRecords(kMaxVectorRecords), true},
      {"fewer.wmf", WmfWithRecords(kMaxVectorRecords - 8), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TVectorDrawing drawing;
    EXPECT_EQ(LoadVectorDrawing(c.bytes, c.name, drawing), !c.refused);
  }
}

// An EMF header whose description lies outside it (an offset past the file,
// a length past the header) draws without it: the converter would read it
// with no bound.
TEST(PictureBounds, EmfDescriptionOutsideTheHeaderIsDropped) {
  const fs::path sample = test::SamplesDir() / "emf/pillow__drawing.emf";
  if (!fs::exists(sample)) GTEST_SKIP() << "samples not found";
  const Bytes original = test::ReadFileBytes(sample);
  ASSERT_GE(original.size(), 88u);
  test::TTempDir dir;
  struct Case {
    const char* name;
    std::uint32_t length, offset;
  } cases[] = {
      {"offset-past-file.emf", 0, std::uint32_t(original.size() - 2)},
      {"length-past-header.emf", 0x40000000, 88},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes b = original;
    PutLE(b, 60, c.length, 4);
    PutLE(b, 64, c.offset, 4);
    PreviewRequest req = test::PreviewUnframed(dir.Write(c.name, b), 200, 100);
    EXPECT_FALSE(req.Failed);
  }
}

}  // namespace
}  // namespace thumbrix
