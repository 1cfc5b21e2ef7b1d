// Pixel stores shared by the render stage, the picture loaders and the callers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace thumbrix {

// A colour value 0x00BBGGRR, red in the low byte.
using TColour = std::uint32_t;

constexpr TColour MakeColour(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  return TColour(red) | TColour(green) << 8 | TColour(blue) << 16;
}
constexpr std::uint8_t RedOf(TColour c) { return std::uint8_t(c); }
constexpr std::uint8_t GreenOf(TColour c) { return std::uint8_t(c >> 8); }
constexpr std::uint8_t BlueOf(TColour c) { return std::uint8_t(c >> 16); }
constexpr TColour kWhite = 0x00FFFFFF;

// Bytes in one 24-bit row padded to a multiple of 4, as Windows DIBs store it.
constexpr std::size_t RowStride(int width) { return (std::size_t(width) * 3 + 3) & ~std::size_t(3); }

// The working raster: blue, green, red per pixel; rows bottom-up (row 0 is the
// bottom line of the picture) and padded to a multiple of 4 bytes.
struct TRaster {
  int Width = 0;
  int Height = 0;
  std::size_t Stride = 0;
  std::vector<std::uint8_t> Pixels;

  TRaster() = default;
  TRaster(int width, int height) { Resize(width, height); }
  void Resize(int width, int height) {
    Width = width;
    Height = height;
    Stride = RowStride(width);
    Pixels.assign(Stride * std::size_t(height), 0);
  }
  // Row `y` counted from the bottom.
  std::uint8_t* Row(int y) { return Pixels.data() + Stride * std::size_t(y); }
  const std::uint8_t* Row(int y) const { return Pixels.data() + Stride * std::size_t(y); }
};

// The caller's picture: 24-bit, blue, green, red per pixel; rows top-down (row 0
// is the top line) and padded to a multiple of 4 bytes. The Windows extensions
// copy it into a DIB section.
struct TBitmap {
  int Width = 0;
  int Height = 0;
  std::size_t Stride = 0;
  std::vector<std::uint8_t> Pixels;

  void Resize(int width, int height) {
    Width = width;
    Height = height;
    Stride = RowStride(width);
    Pixels.assign(Stride * std::size_t(height), 0);
  }
  std::uint8_t* Row(int y) { return Pixels.data() + Stride * std::size_t(y); }
  const std::uint8_t* Row(int y) const { return Pixels.data() + Stride * std::size_t(y); }
};

// sums[j] += bytes[j] for j < count. Each block of bytes is copied out first:
// the compiler then knows the sums cannot overlap them, and vectorizes.
inline void AddBytesToSums(std::uint32_t* sums, const std::uint8_t* bytes, std::size_t count) {
  constexpr std::size_t kBlock = 16;
  std::size_t j = 0;
  for (; j + kBlock <= count; j += kBlock) {
    std::uint8_t in[kBlock];
    std::memcpy(in, bytes + j, kBlock);
    for (std::size_t k = 0; k < kBlock; ++k) sums[j + k] += in[k];
  }
  for (; j < count; ++j) sums[j] += bytes[j];
}

}  // namespace thumbrix
