// Helpers shared by the test programs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/preview_request.h"

namespace thumbrix::test {

// The folder of real sample files: $THUMBRIX_SAMPLES, else the build's default.
std::filesystem::path SamplesDir();

// All samples in one format folder (e.g. "dst"), sorted. Fails the current
// test when the folder is missing on CI; skips elsewhere via GTEST_SKIP in
// the caller when the result is empty.
std::vector<std::filesystem::path> SampleFiles(const std::string& folder);

// A fresh folder under the system temp folder, removed on destruction.
class TTempDir {
 public:
  TTempDir();
  ~TTempDir();
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;
  const std::filesystem::path& Path() const { return Path_; }
  std::filesystem::path Write(const std::string& name, const std::vector<std::uint8_t>& bytes) const;

 private:
  std::filesystem::path Path_;
};

std::vector<std::uint8_t> ReadFileBytes(const std::filesystem::path& path);

// A request as the context menu fills it (framed, colour files on, palette
// reset, white backgrounds) for `file` at `width` x `height`, with its two
// temporary files created in `tempFolder`.
PreviewRequest MakeRequest(const std::filesystem::path& file, int width, int height,
                           const std::filesystem::path& tempFolder);

// Runs a whole preview of `file`; temporary files go to the system temp folder.
PreviewRequest Preview(const std::filesystem::path& file, int width = 200, int height = 100);

}  // namespace thumbrix::test
