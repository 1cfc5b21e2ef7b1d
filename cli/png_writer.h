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

// Writes `bytes` into `path` (created or truncated in place: a thumbnail
// factory may already hold the file open). On failure returns false with the
// reason in `error` and leaves no partial file behind.
bool WriteWholeFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes, std::string& error);

// Writes `bytes` beside `path` and renames them over it when complete: a
// reader never sees half a file, and an interrupted run leaves the old file
// (or none) rather than a truncated one that looks up to date.
bool ReplaceWholeFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes, std::string& error);

}  // namespace thumbrix::cli
