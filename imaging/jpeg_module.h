// The entry of the JPEG module (libjpeg-turbo, every target but Windows).
// Linking libjpeg into the program would cost every process its loading
// (about 30 % more instructions for `thumbrix --version`), so it lives in a
// module of its own that is opened on the first JPEG picture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "imaging/imaging.h"

namespace thumbrix::imaging {

// Raised whenever the entry or the structures it passes change: the module
// and the program are built together, and a stale module is refused.
constexpr int kJpegModuleVersion = 1;

struct TJpegModuleEntry {
  int Version;
  std::size_t ImageSize;  // sizeof(TDecodedImage) as the module sees it
  // Decodes at the smallest of the full size, 1/2, 1/4 and 1/8 that is at
  // least minWidth x minHeight (see DecodeJpeg).
  bool (*Decode)(std::span<const std::uint8_t> bytes, int minWidth, int minHeight, TDecodedImage& image);
};

// The module's file name, and the name of the function it exports.
constexpr const char* kJpegModuleFile = "thumbrix-jpeg.so";
constexpr const char* kJpegModuleEntryName = "thumbrix_jpeg_module";

}  // namespace thumbrix::imaging

extern "C" {
using TJpegModuleEntryFunction = const thumbrix::imaging::TJpegModuleEntry* (*)();
}
