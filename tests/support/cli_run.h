// Running the `thumbrix` command in-process, and reading what it wrote.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cli/cli.h"
#include "tests/support/test_support.h"

// stb_image reads the pictures back; each test program includes this once.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wunused-function"
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#include "stb_image.h"
#pragma GCC diagnostic pop

namespace thumbrix::test {

struct TRun {
  int Status;
  std::string Out;
  std::string Err;
};

// Runs the command as if the program lay in `programFolder` (where it looks
// for VORLEN.ini), its error stream a terminal or not. The program makes its
// temporary files in $TMPDIR, which points to `tempFolder` during the run
// (default: `programFolder`, so that HasTempFiles there sees what a run leaves).
inline TRun RunThumbrix(const std::vector<std::string>& args, const std::filesystem::path& programFolder,
                        bool terminal = false, const std::filesystem::path& tempFolder = {}) {
  TScopedVariable tmpdir("TMPDIR", (tempFolder.empty() ? programFolder : tempFolder).string());
  std::ostringstream out, err;
  cli::TCliEnvironment env{programFolder / "thumbrix", out, err, terminal};
  int status = cli::RunCli(args, env);
  return {status, out.str(), err.str()};
}

// True when a preview's temporary folder or files ("tmp...") were left in `folder`.
inline bool HasTempFiles(const std::filesystem::path& folder) {
  for (const auto& e : std::filesystem::directory_iterator(folder))
    if (e.path().filename().string().starts_with("tmp")) return true;
  return false;
}

// Width and height from a PNG's header chunk; 0 x 0 when it is not a PNG.
inline std::pair<int, int> PngSize(const std::vector<std::uint8_t>& png) {
  static const std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (png.size() < 24 || !std::equal(std::begin(kSignature), std::end(kSignature), png.begin())) return {0, 0};
  auto be32 = [&](std::size_t at) {
    return int(png[at]) << 24 | int(png[at + 1]) << 16 | png[at + 2] << 8 | png[at + 3];
  };
  return {be32(16), be32(20)};
}

// A PNG's pixels as red, green, blue bytes, row by row from the top; empty
// when the bytes are not a PNG.
struct TPngPixels {
  int Width = 0, Height = 0;
  std::vector<std::uint8_t> Rgb;
  const std::uint8_t* At(int x, int y) const { return Rgb.data() + 3 * (std::size_t(y) * Width + x); }
};

inline TPngPixels DecodePng(const std::vector<std::uint8_t>& png) {
  TPngPixels picture;
  int channels = 0;
  stbi_uc* pixels = stbi_load_from_memory(png.data(), int(png.size()), &picture.Width, &picture.Height, &channels, 3);
  if (!pixels) return {};
  picture.Rgb.assign(pixels, pixels + 3 * std::size_t(picture.Width) * picture.Height);
  stbi_image_free(pixels);
  return picture;
}

}  // namespace thumbrix::test
