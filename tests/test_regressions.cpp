// Inputs that once crashed, hung or overran a buffer (found by the fuzz
// targets in fuzz/): each file in tests/fixtures/regressions is previewed the
// way its target reached it and must fail or succeed cleanly.
//   design or picture (any previewed extension): the whole preview;
//   .vdr .rgb .txt .col: companion colour file beside a small valid design;
//   .ini: VORLEN.ini, its settings then drive a preview;
//   .arc: ArCode stream, the first three bytes giving the expected size as
//         fuzz_arcode reads them.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "core/file_access.h"
#include "core/file_names.h"
#include "core/host_settings.h"
#include "core/preview_request.h"
#include "formats/arcode.h"
#include "preview/format_registry.h"
#include "preview/preview.h"
#include "tests/support/test_support.h"

namespace thumbrix {
namespace {

namespace fs = std::filesystem;

fs::path RegressionsDir() { return fs::path(THUMBRIX_FIXTURES_DIR) / "regressions"; }

std::vector<fs::path> RegressionFiles() {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(RegressionsDir(), ec))
    if (e.is_regular_file() && e.path().filename() != "README.md") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  return files;
}

// The small valid design that companion and settings fixtures go with.
std::vector<std::uint8_t> TinyDst() {
  std::vector<std::uint8_t> b(512, 0x20);
  for (int i = 0; i < 8; ++i) b.insert(b.end(), {0x04, 0x00, 0x03});
  for (int i = 0; i < 8; ++i) b.insert(b.end(), {0x20, 0x00, 0x03});
  b.insert(b.end(), {0x00, 0x00, 0xC3});
  for (int i = 0; i < 8; ++i) b.insert(b.end(), {0x08, 0x00, 0x03});
  b.insert(b.end(), {0x00, 0x00, 0xF3});
  return b;
}

void ExpectCleanPreview(PreviewRequest& req, const fs::path& fixture) {
  try {
    PreviewFile(req);
  } catch (const TFileError&) {
    req.Failed = true;  // allowed: the extensions turn it into a failed preview
  }
  if (!req.Failed) {
    EXPECT_GE(req.Bitmap.Width, 1) << fixture;
    EXPECT_LE(req.Bitmap.Width, req.Width + 2) << fixture;
  }
}

void Replay(const fs::path& fixture) {
  const std::string ext = LowerExtension(fixture);
  const auto bytes = test::ReadFileBytes(fixture);
  test::TTempDir dir;
  if (ext == ".arc") {
    if (bytes.size() < 3) return;
    std::int32_t expected = std::int32_t((bytes[0] | bytes[1] << 8 | bytes[2] << 16) & 0xFFFF);
    std::vector<std::uint8_t> out;
    bool damaged = ArDecompress(std::span(bytes).subspan(3), out, expected);
    EXPECT_LE(out.size(), (std::size_t(expected) + kArWindowSize - 1) / kArWindowSize * kArWindowSize);
    if (!damaged) {
      EXPECT_GE(out.size(), std::size_t(expected));
    }
    return;
  }
  if (ext == ".vdr" || ext == ".rgb" || ext == ".txt" || ext == ".col") {
    fs::path design = dir.Write("design.dst", TinyDst());
    dir.Write("design" + ext, bytes);
    PreviewRequest req = test::MakeRequest(design, 96, 64);
    ExpectCleanPreview(req, fixture);
    return;
  }
  if (ext == ".ini") {
    dir.Write("VORLEN.ini", bytes);
    THostSettings s = ReadHostSettings(dir.Path() / "VorlenCh.dll");
    PreviewRequest req =
        test::MakeRequest(dir.Write("design.dst", TinyDst()), s.ContextMenuImageWidth, s.ContextMenuImageHeight);
    req.ScaleX = s.ScaleX();
    req.ScaleY = s.ScaleY();
    ExpectCleanPreview(req, fixture);
    return;
  }
  // A design or picture, previewed under a neutral name with its extension.
  PreviewRequest req = test::MakeRequest(dir.Write("design" + ext, bytes), 96, 64);
  ExpectCleanPreview(req, fixture);
}

TEST(Regressions, EveryFixturePreviewsWithoutCrashing) {
  auto files = RegressionFiles();
  if (files.empty()) GTEST_SKIP() << "no regression fixtures in " << RegressionsDir();
  for (const auto& f : files) {
    SCOPED_TRACE(f.filename().string());
    Replay(f);
  }
}

}  // namespace
}  // namespace thumbrix
