// The ArCode decompressor on its own: the first four input bytes give the
// expected size (-1 up to the largest stitch count a .hus/.vip header may
// claim), the rest is the compressed stream.
#include <cstdint>
#include <vector>

#include "translators/arcode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  std::uint32_t raw = std::uint32_t(data[0]) | std::uint32_t(data[1]) << 8 | std::uint32_t(data[2]) << 16 |
                      std::uint32_t(data[3]) << 24;
  constexpr std::uint32_t kMaxExpected = 1u << 22;
  std::int32_t expected = std::int32_t(raw % (kMaxExpected + 2)) - 1;
  std::vector<std::uint8_t> output;
  (void)thumbrix::ArDecompress(std::span(data + 4, size - 4), output, expected);
  return 0;
}
