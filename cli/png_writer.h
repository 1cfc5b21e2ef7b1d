// Writing a preview picture as a PNG file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/raster.h"

namespace thumbrix::cli {

// The picture as PNG bytes (a palette of up to 256 colours, else 8-bit RGB);
// empty when the bitmap is not a consistent, non-empty picture.
std::vector<std::uint8_t> EncodePng(const TBitmap& bitmap);

// Encodes picture after picture as EncodePng does, keeping its compressor and
// buffers between them (one per thread: a batch worker holds one).
class TPngEncoder {
 public:
  TPngEncoder();
  ~TPngEncoder();
  TPngEncoder(const TPngEncoder&) = delete;
  TPngEncoder& operator=(const TPngEncoder&) = delete;

  // The PNG bytes, valid until the next call.
  const std::vector<std::uint8_t>& Encode(const TBitmap& bitmap);

 private:
  struct TState;
  std::unique_ptr<TState> State_;
};

// The rows the PNG packs, each unfiltered: palette indices when the
// picture has at most 256 colours (`palette` then holds them as 0x00RRGGBB;
// 1, 2 or 4 bits an index for up to 2, 4 or 16 colours), else red, green,
// blue. False for an inconsistent bitmap. For measuring
// encoders.
bool FilteredPngRows(const TBitmap& bitmap, std::vector<std::uint8_t>& rows, std::vector<std::uint32_t>& palette);

// Writes `bytes` into `path` (created or truncated in place: a thumbnail
// factory may already hold the file open). On failure returns false with the
// reason in `error` and leaves no partial file behind.
bool WriteWholeFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes, std::string& error);

// Writes `bytes` beside `path` and renames them over it when complete: a
// reader never sees half a file, and an interrupted run leaves the old file
// (or none) rather than a truncated one that looks up to date.
bool ReplaceWholeFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes, std::string& error);

}  // namespace thumbrix::cli
