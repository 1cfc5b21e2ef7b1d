// The entry of the TIFF module (libtiff, every target but Windows). libtiff
// brings the libraries of its compressions (JPEG, WebP, zstd, LZMA, JBIG,
// LERC) with it, so it lives in a module of its own that is opened on the
// first TIFF picture; designs and other pictures never load them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "imaging/imaging.h"

namespace thumbrix::imaging {

// Raised whenever the entry or the structures it passes change: the module
// and the program are built together, and a stale module is refused.
constexpr int kTiffModuleVersion = 1;

struct TTiffModuleEntry {
  int Version;
  std::size_t InfoSize;  // sizeof(TPictureInfo), sizeof(TDecodedImage) and sizeof(TDecodeCost) as the module sees them
  std::size_t ImageSize;
  std::size_t CostSize;
  bool (*ReadInfo)(std::span<const std::uint8_t> bytes, TPictureInfo& info);
  TDecodeCost (*DecodeCost)(std::span<const std::uint8_t> bytes);
  bool (*Decode)(std::span<const std::uint8_t> bytes, TDecodedImage& image);
};

// The module's file name, and the name of the function it exports.
constexpr const char* kTiffModuleFile = "thumbrix-tiff.so";
constexpr const char* kTiffModuleEntryName = "thumbrix_tiff_module";

}  // namespace thumbrix::imaging

extern "C" {
using TTiffModuleEntryFunction = const thumbrix::imaging::TTiffModuleEntry* (*)();
}
