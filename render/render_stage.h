// The render stage: draws a translated design, a picture, an outline file or a
// cross-stitch file into req.Bitmap and sets the statistics.
#pragma once

#include <cstdint>
#include <filesystem>

#include "core/preview_request.h"
#include "core/work_buffer.h"

namespace thumbrix {

// Draws `drawPath` (the intermediate stitch file for designs, the source file
// otherwise). Returns true when a picture was stored in req.Bitmap.
bool RenderPreview(const std::filesystem::path& drawPath, std::uint8_t formatCode, std::uint8_t hoopCode,
                   PreviewRequest& req, TWorkBuffer& buffer);

// The working raster of a design spanning spanX x spanY (0.1 mm) at scaleX x
// scaleY pixels per millimetre: the design at that size plus a 10-pixel
// border. A design that would need a raster beyond the cap of the output
// stage is drawn at a smaller scale, keeping its shape.
struct TRasterSize {
  int Width = 0, Height = 0;
  double ScaleX = 0, ScaleY = 0;  // the scales the design is drawn at
};
TRasterSize SizeDesignRaster(int spanX, int spanY, double scaleX, double scaleY);

}  // namespace thumbrix
