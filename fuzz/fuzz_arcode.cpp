// libFuzzer target for the ArCode decompressor: the first three bytes choose
// the expected length, the rest is the compressed stream.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "formats/arcode.h"
#include "fuzz/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  // Up to 64 KB of output: three windows, enough for every flush and wrap path
  // while keeping executions cheap.
  std::int32_t expected = std::int32_t((data[0] | data[1] << 8 | data[2] << 16) & 0xFFFF);
  thumbrix::fuzz::TCostGuard cost(size, thumbrix::fuzz::kDesignBudget);
  std::vector<std::uint8_t> output;
  bool failed = thumbrix::ArDecompress(std::span(data + 3, size - 3), output, expected);
  std::size_t capacity =
      (std::size_t(expected) + thumbrix::kArWindowSize - 1) / thumbrix::kArWindowSize * thumbrix::kArWindowSize;
  if (output.size() > capacity) __builtin_trap();
  if (!failed && expected > 0 && output.size() < std::size_t(expected)) __builtin_trap();
  return 0;
}
