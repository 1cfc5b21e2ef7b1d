/*
 * Checks the top-level preview call from the outside: what it does with paths it must refuse, with
 * bytes handed over in place of a file, and with the default palette, and what statistics and
 * bitmap size it gives for sample designs. Each test builds a request with test::MakeRequest, runs
 * PreviewFile on it, and reads Failed, the bitmap, the palette and the extents back from that same
 * request.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <vector>

#include "core/byte_reader.h"
#include "core/file_access.h"
#include "core/preview_request.h"
#include "preview/preview.h"
#include "tests/support/test_support.h"

namespace thumbrix {
namespace {

namespace fs = std::filesystem;

// A small valid Tajima design: header, a few stitches, end.
std::vector<std::uint8_t> TinyDst() {
  // The 512-byte header is all spaces, so none of its fields hold a value; only the stitch bytes
  // after it carry the design.
  std::vector<std::uint8_t> b(512, 0x20);
  for (int i = 0; i < 10; ++i) b.insert(b.end(), {0x01, 0x01, 0x03});  // stitch (+4, 0)
  b.insert(b.end(), {0x80, 0x00, 0x03});                               // stitch (0, +1)
  b.insert(b.end(), {0x00, 0x00, 0xF3});
  return b;
}

TEST(PreviewFile, FailsCleanlyAndRemovesTemporaryFiles) {
  test::TTempDir dir;
  auto design = TinyDst();
  struct Case {
    const char* name;
    fs::path file;
  } cases[] = {
      {"missing file", dir.Path() / "missing.dst"},
      {"a folder",
       [&] {
         // The folder keeps a .dst name, so the extension is recognised and the request has to
         // fail when the path is read.
         fs::create_directory(dir.Path() / "folder.dst");
         return dir.Path() / "folder.dst";
       }()},
      {"unknown extension", dir.Write("design.xyz", design)},
      {"no extension", dir.Write("pes", design)},
      {"recognised, not accepted", dir.Write("design.cnd", design)},
      {"archive", dir.Write("design.zip", design)},
      {".jif", dir.Write("design.jif", design)},
      {".jfi", dir.Write("design.jfi", design)},
      {"numbered family out of range", dir.Write("design.e40", design)},
      {"excluded system file", dir.Write("NTUSER.DAT", design)},
      {"damaged design", dir.Write("junk.dst", std::vector<std::uint8_t>(600, 0xFF))},
  };
  for (const auto& c : cases) {
    // MakeRequest only fills in the path and size. PreviewFile must report every one of these
    // cases through Failed and never by throwing.
    PreviewRequest req = test::MakeRequest(c.file, 200, 100);
    EXPECT_NO_THROW(PreviewFile(req)) << c.name;
    EXPECT_TRUE(req.Failed) << c.name;
  }
}

// Bytes handed over with a name (a stream's contents) preview exactly as the
// file they came from, and a bare name looks for no companion colour file in
// the current folder; beyond the cap of their kind they are refused.
TEST(PreviewFile, PreviewsBytesHandedOverAsTheFile) {
  const fs::path samples = test::SamplesDir();
  test::TTempDir dir;
  const std::vector<fs::path> files = {
      samples / "dst" / "libemb__Star.DST", samples / "art" / "rustcat__02_Cozy_Slippers_.ART",
      samples / "png" / "pillow__hopper.png", dir.Write("junk.dst", std::vector<std::uint8_t>(600, 0xFF))};
  // The current folder is switched to the temporary one so that each bare name resolves there. It
  // is put back at the end of the loop before the size-cap check runs.
  const fs::path before = fs::current_path();
  fs::current_path(dir.Path());
  for (const fs::path& file : files) {
    // Samples that are absent are skipped, but junk.dst is always written, so the loop compares at
    // least one failing case.
    if (!FileExistsQuiet(file)) continue;
    SCOPED_TRACE(file);
    const fs::path bare = file.filename();
    // A companion beside the bare name in the current folder must not count.
    std::ofstream(fs::path(bare).replace_extension(".rgb"), std::ios::binary) << std::string(1020, '\x7F');
    PreviewRequest byName = test::MakeRequest(file, 200, 100);
    PreviewFile(byName);
    PreviewRequest byBytes = test::MakeRequest(bare, 200, 100);
    byBytes.Contents = std::make_shared<const std::vector<std::uint8_t>>(test::ReadFileBytes(file));
    PreviewFile(byBytes);
    EXPECT_EQ(byBytes.Failed, byName.Failed);
    // Equal pixels and an equal palette show that the 1020-byte companion written beside the bare
    // name was never read.
    EXPECT_EQ(byBytes.Bitmap.Pixels, byName.Bitmap.Pixels);
    EXPECT_EQ(byBytes.StitchCount, byName.StitchCount);
    EXPECT_EQ(byBytes.Palette, byName.Palette);
  }
  fs::current_path(before);
  PreviewRequest huge = test::MakeRequest("huge.dst", 200, 100);
  auto bytes = test::ReadFileBytes(samples / "dst" / "libemb__Star.DST");
  if (!bytes.empty()) {
    // The sample is padded with zeros to one byte past kMaxDesignFileSize, so the refusal can only
    // come from the size cap. The check runs only when the sample could be read.
    bytes.resize(std::size_t(kMaxDesignFileSize) + 1, 0);
    huge.Contents = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
    PreviewFile(huge);
    EXPECT_TRUE(huge.Failed);
  }
}

TEST(PreviewFile, ResetPaletteRepeatsTheCycleEvery36Entries) {
  test::TTempDir dir;
  // The file is missing, so the preview fails, but both palettes are still filled in.
  PreviewRequest req = test::MakeRequest(dir.Path() / "missing.dst", 10, 10);
  PreviewFile(req);
  // i runs from 1 to 218, so the last pair checked is 218 and 254; entry 0 is never compared. For
  // example, entries 1 and 37 are both blue.
  for (int i = 1; i + 36 <= 254; ++i) {
    EXPECT_EQ(req.DefaultPalette[std::size_t(i)], req.DefaultPalette[std::size_t(i + 36)]) << i;
    EXPECT_EQ(req.Palette[std::size_t(i)], req.DefaultPalette[std::size_t(i)]) << i;
  }
  EXPECT_EQ(req.DefaultPalette[1], MakeColour(0, 0, 255));
  EXPECT_EQ(req.DefaultPalette[2], MakeColour(0, 128, 0));
  EXPECT_EQ(req.DefaultPalette[37], MakeColour(0, 0, 255));
}

TEST(PreviewFile, TajimaSamplesPreviewWithTheirStatistics) {
  struct Case {
    const char* file;
    int width, height;  // 0.1 mm, from the DST header's +X/-X/+Y/-Y
  } cases[] = {
      {"dst/libemb__Star.DST", 591, 623},
      {"dst/inkpyemb__Hopea.DST", 1198, 492},
      {"exy/libemb__geometric_objects.exy", 823, 848},
  };
  for (const auto& c : cases) {
    auto path = test::SamplesDir() / c.file;
    if (!FileExistsQuiet(path)) GTEST_SKIP() << "samples not found";
    PreviewRequest req = test::Preview(path, 200, 100);
    ASSERT_FALSE(req.Failed) << c.file;
    // The extents are in 0.1 mm, so MaxX minus MinX is the design's width. The star, for example,
    // spans 591 across.
    EXPECT_EQ(req.MaxX - req.MinX, c.width) << c.file;
    EXPECT_EQ(req.MaxY - req.MinY, c.height) << c.file;
    EXPECT_LE(req.MinX, 0);
    EXPECT_GT(req.StitchCount, 0);
    EXPECT_EQ(req.Bitmap.Width, 202);  // framed: one pixel around 200 x 100
    EXPECT_EQ(req.Bitmap.Height, 102);
  }
}

}  // namespace
}  // namespace thumbrix
