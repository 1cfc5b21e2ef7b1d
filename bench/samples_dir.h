// Where the benchmarks find the sample files: $THUMBRIX_SAMPLES, else the
// build's samples folder.
#pragma once

#include <cstdlib>
#include <filesystem>

namespace thumbrix::bench {

inline std::filesystem::path SamplesDir() {
  if (const char* env = std::getenv("THUMBRIX_SAMPLES"); env && *env) return env;
  return THUMBRIX_SAMPLES_DIR;
}

}  // namespace thumbrix::bench
