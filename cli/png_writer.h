// Encoding a preview picture as PNG bytes.
#pragma once

#include <cstdint>
#include <memory>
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

}  // namespace thumbrix::cli
