// The host application's outline files (.vof): a palette of 49 colours and one
// palette index per pixel, 192 x 192 or, in the compact form, 32 x 32.
#pragma once

#include <span>

#include "core/preview_request.h"
#include "core/raster.h"
#include "core/work_buffer.h"

namespace thumbrix {

struct TOutlineSize {
  int Width = 192;
  int Height = 192;
};

// The picture size the file's header announces (192 x 192 unless compact).
TOutlineSize ReadOutlineSize(std::span<const std::uint8_t> bytes);

// Draws the outline file into `raster` (already sized as ReadOutlineSize says
// and filled with the background) and sets the statistics: StitchCount = -1,
// the others 0. A header without the format's text, without a version or with
// a version below 2.0 sets `failed`.
void DrawOutlineFile(std::span<const std::uint8_t> bytes, TWorkBuffer& buffer, TRaster& raster, bool& failed,
                     PreviewRequest& stats);

}  // namespace thumbrix
