#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>

namespace thumbrix::test {
namespace fs = std::filesystem;

fs::path SamplesDir() {
  if (const char* env = std::getenv("THUMBRIX_SAMPLES"); env && *env) return env;
  return THUMBRIX_SAMPLES_DIR;
}

std::vector<fs::path> SampleFiles(const std::string& folder) {
  std::vector<fs::path> files;
  fs::path dir = SamplesDir() / folder;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) {
    if (std::getenv("CI")) ADD_FAILURE() << "sample folder missing: " << dir;
    return files;
  }
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.is_regular_file()) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

TTempDir::TTempDir() {
  std::random_device seed;
  for (;;) {
    Path_ = fs::temp_directory_path() / ("thumbrix-test-" + std::to_string(seed()));
    if (fs::create_directory(Path_)) break;
  }
}

TTempDir::~TTempDir() {
  std::error_code ec;
  fs::remove_all(Path_, ec);
}

fs::path TTempDir::Write(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
  fs::path path = Path_ / name;
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return path;
}

std::vector<std::uint8_t> ReadFileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

PreviewRequest MakeRequest(const fs::path& file, int width, int height, const fs::path& tempFolder) {
  PreviewRequest req;
  req.FileName = file;
  req.StitchTemp = MakeTempFile(tempFolder);
  req.StageTemp = MakeTempFile(tempFolder);
  req.Width = width;
  req.Height = height;
  req.Framed = true;
  return req;
}

PreviewRequest Preview(const fs::path& file, int width, int height) {
  PreviewRequest req = MakeRequest(file, width, height, fs::temp_directory_path());
  try {
    PreviewFile(req);
  } catch (const std::exception&) {
    req.Failed = true;
  }
  return req;
}

}  // namespace thumbrix::test
