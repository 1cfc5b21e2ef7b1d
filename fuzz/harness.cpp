#include "fuzz/harness.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "core/file_access.h"

namespace thumbrix::fuzz {
namespace fs = std::filesystem;

namespace {

struct TScratch {
  fs::path Path;
  TScratch() {
    const char* base = std::getenv("THUMBRIX_FUZZ_TMP");
    fs::path root = base && *base ? fs::path(base) : fs::temp_directory_path();
    Path = root / ("thumbrix-fuzz-" + std::to_string(::getpid()));
    std::error_code ec;
    fs::remove_all(Path, ec);
    fs::create_directories(Path);
  }
  ~TScratch() {
    std::error_code ec;
    fs::remove_all(Path, ec);
  }
};

std::vector<std::uint8_t> MakeTinyDesign() {
  std::vector<std::uint8_t> b(512, 0x20);
  for (int i = 0; i < 8; ++i) b.insert(b.end(), {0x04, 0x00, 0x03});  // stitch (+9, 0)
  for (int i = 0; i < 8; ++i) b.insert(b.end(), {0x20, 0x00, 0x03});  // stitch (0, +9)
  b.insert(b.end(), {0x00, 0x00, 0xC3});                              // colour change
  for (int i = 0; i < 8; ++i) b.insert(b.end(), {0x08, 0x00, 0x03});  // stitch (-9, 0)
  for (int i = 0; i < 8; ++i) b.insert(b.end(), {0x10, 0x00, 0x03});  // stitch (0, -9)
  b.insert(b.end(), {0x00, 0x00, 0xF3});
  return b;
}

}  // namespace

const fs::path& ScratchDir() {
  static TScratch scratch;
  return scratch.Path;
}

fs::path WriteScratch(std::string_view name, std::span<const std::uint8_t> bytes) {
  fs::path path = ScratchDir() / fs::path(std::string(name));
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  if (!out) std::abort();
  return path;
}

PreviewRequest MakeFuzzRequest(const fs::path& file, int width, int height) {
  PreviewRequest req;
  req.FileName = file;
  AttachTempFiles(req, ScratchDir());
  req.Width = width;
  req.Height = height;
  req.Framed = true;
  // Exploring runs draw at a small scale: the same code paths, far less raster
  // work per input. Replays keep the screen scale of the extensions.
  static const double scale = [] {
    const char* e = std::getenv("THUMBRIX_FUZZ_SCALE");
    return e && *e ? std::atof(e) : 0.0;
  }();
  if (scale > 0) req.ScaleX = req.ScaleY = scale;
  return req;
}

void RunCheckedPreview(PreviewRequest& req) {
  try {
    PreviewFile(req);
  } catch (const FileError&) {
    req.Failed = true;
  }
  if (FileExistsQuiet(req.StitchTemp) || FileExistsQuiet(req.StageTemp)) {
    std::fprintf(stderr, "temporary file left behind\n");
    std::abort();
  }
  // A framed picture carries a one-pixel frame around the requested size.
  const int frame = req.Framed ? 2 : 0;
  if (!req.Failed && (req.Bitmap.Width < 1 || req.Bitmap.Width > req.Width + frame || req.Bitmap.Height < 1 ||
                      req.Bitmap.Height > req.Height + frame)) {
    std::fprintf(stderr, "picture of %dx%d for a request of %dx%d\n", req.Bitmap.Width, req.Bitmap.Height,
                 req.Width, req.Height);
    std::abort();
  }
}

std::span<const std::uint8_t> TinyDesign() {
  static const std::vector<std::uint8_t> design = MakeTinyDesign();
  return design;
}

}  // namespace thumbrix::fuzz

// Creates what lives for the whole process (the scratch folder, the tiny
// design, the core's own caches) before the first input. libFuzzer runs an
// input a second time when it allocated more than it freed, to look for a
// leak; on the first input that would otherwise always happen, with the first
// run's memory still held by AddressSanitizer's quarantine.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  using namespace thumbrix;
  PreviewRequest req = fuzz::MakeFuzzRequest(fuzz::WriteScratch("warm-up.dst", fuzz::TinyDesign()));
  fuzz::RunCheckedPreview(req);
  return 0;
}
