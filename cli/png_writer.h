// Writing a preview picture as a PNG file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/raster.h"

namespace thumbrix::cli {

// The picture as PNG bytes (8-bit RGB); empty when the bitmap is not a
// consistent, non-empty picture.
std::vector<std::uint8_t> EncodePng(const TBitmap& bitmap);

// Writes `bytes` to `path`, replacing it whole. On failure returns false with
// the reason in `error`, leaves no partial file behind and `path` as it was.
bool WriteWholeFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes, std::string& error);

}  // namespace thumbrix::cli
