// The render stage: draws a translated design, a picture, an outline file or a
// cross-stitch file into req.Bitmap and sets the statistics.
#pragma once

#include <cstdint>
#include <span>

#include "core/format_codes.h"
#include "core/preview_request.h"
#include "core/translate.h"
#include "core/work_buffer.h"
#include "render/hoop.h"

namespace thumbrix {

// What the render stage is handed: what to draw (the intermediate stitch data
// for designs, the file's bytes otherwise), what it holds and, for designs,
// the machine family's hoop table and the hoop the translator named.
struct TDrawnFile {
  std::span<const std::uint8_t> Source;  // pictures, outline and cross-stitch files: the file
  TStitchData* Stitches = nullptr;       // designs: the stitch data (empty: none)
  TFormatKind Kind = TFormatKind::Design;
  const THoopTable* Hoops = nullptr;  // nullptr: derived from the design's extent
  std::uint8_t HoopCode = kNoHoop;
};

// Draws `file`. Returns true when a picture was stored in req.Bitmap.
bool RenderPreview(const TDrawnFile& file, PreviewRequest& req, TWorkBuffer& buffer);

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
