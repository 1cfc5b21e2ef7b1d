// The per-call work buffer shared by every stage of one preview.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace thumbrix {

constexpr std::size_t kWorkBufferSize = 65521;
constexpr std::size_t kChunkSize = 28800;     // bytes read or written at a time
constexpr std::size_t kOutputOffset = 28800;  // records waiting to be written start here

// Bytes 0 to 28,799 hold the chunk being read, bytes 28,800 to 57,599 records
// waiting to be written.
struct TWorkBuffer {
  std::vector<std::uint8_t> Bytes = std::vector<std::uint8_t>(kWorkBufferSize);
  std::uint8_t* Chunk() { return Bytes.data(); }
  std::uint8_t* Output() { return Bytes.data() + kOutputOffset; }
};

}  // namespace thumbrix
