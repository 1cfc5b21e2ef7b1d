// The header of each raster picture format: which format a file holds, and
// what its header says.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

#include "core/byte_reader.h"
#include "imaging/imaging.h"

namespace thumbrix::imaging {

enum class TRasterKind { Unknown, Jpeg, Png, Bmp, Tiff, Pcx, Tga, Psd };

constexpr std::size_t kPcxHeaderSize = 128;
constexpr int kPsdRgb = 3, kPsdGrey = 1;

// The format by its signature; TGA has none and goes by its extension.
TRasterKind SniffRasterKind(std::span<const std::uint8_t> bytes, const std::filesystem::path& path);

// The header's information of a picture file's bytes.
bool PictureInfoOf(std::span<const std::uint8_t> bytes, TRasterKind kind, TPictureInfo& info);

// The first start-of-frame of a JPEG: size, precision, components with their
// sampling factors, and whether the scans are progressive.
struct TJpegFrame {
  int Width = 0, Height = 0, Precision = 0, Components = 0;
  bool Progressive = false;
  std::array<int, 4> Id{}, H{}, V{};  // identifiers and sampling factors of the first four components
};

// Walks the marker segments to the first start-of-frame.
bool ReadJpegFrame(TByteReader r, TJpegFrame& frame);

struct TPcxHeader {
  int Bits = 0, Planes = 0, Width = 0, Height = 0, BytesPerLine = 0;
};

bool ReadPcxHeader(TByteReader r, TPcxHeader& h);

}  // namespace thumbrix::imaging
