#include <gtest/gtest.h>

#include <vector>

#include "core/file_access.h"
#include "core/preview_request.h"
#include "preview/preview.h"
#include "tests/support/test_support.h"

namespace thumbrix {
namespace {

namespace fs = std::filesystem;

// A small valid Tajima design: header, a few stitches, end.
std::vector<std::uint8_t> TinyDst() {
  std::vector<std::uint8_t> b(512, 0x20);
  for (int i = 0; i < 10; ++i) b.insert(b.end(), {0x01, 0x01, 0x03});  // stitch (+4, 0)
  b.insert(b.end(), {0x80, 0x00, 0x03});                              // stitch (0, +1)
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
      {"a folder", [&] { fs::create_directory(dir.Path() / "folder.dst"); return dir.Path() / "folder.dst"; }()},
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
    PreviewRequest req = test::MakeRequest(c.file, 200, 100, dir.Path());
    ASSERT_TRUE(FileExistsQuiet(req.StitchTemp));
    EXPECT_NO_THROW(PreviewFile(req)) << c.name;
    EXPECT_TRUE(req.Failed) << c.name;
    EXPECT_FALSE(FileExistsQuiet(req.StitchTemp)) << c.name;
    EXPECT_FALSE(FileExistsQuiet(req.StageTemp)) << c.name;
  }
}

TEST(PreviewFile, RemovesTemporaryFilesWhenAStageRaises) {
  test::TTempDir dir;
  PreviewRequest req = test::MakeRequest(dir.Write("d.dst", TinyDst()), 200, 100, dir.Path());
  fs::path stage = req.StageTemp;
  DeleteFileForce(req.StitchTemp);
  req.StitchTemp = dir.Path() / "no-such-folder" / "tmp0001.tmp";  // cannot be created
  EXPECT_THROW(PreviewFile(req), FileError);
  EXPECT_FALSE(FileExistsQuiet(stage));
}

TEST(PreviewFile, ResetPaletteRepeatsTheCycleEvery36Entries) {
  test::TTempDir dir;
  PreviewRequest req = test::MakeRequest(dir.Path() / "missing.dst", 10, 10, dir.Path());
  PreviewFile(req);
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
