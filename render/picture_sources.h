// The picture sources of the render stage other than stitch designs: raster
// and vector pictures, the host's outline files and cross-stitch files. Each
// sizes and fills its own working raster, sets the statistics of its kind in
// `req`, runs the output stage and returns whether a picture was stored in
// req.Bitmap; a picture that cannot be drawn sets req.Failed.
#pragma once

#include <cstdint>
#include <span>

#include "core/preview_request.h"
#include "core/work_buffer.h"

namespace thumbrix {

// .jpg family, .bmp, .png, .tif, .pcx, .tga, .psd.
bool RenderRasterPicture(std::span<const std::uint8_t> bytes, PreviewRequest& req, TWorkBuffer& buffer);

// .wmf, .emf, .cmx.
bool RenderVectorPicture(std::span<const std::uint8_t> bytes, PreviewRequest& req, TWorkBuffer& buffer);

// .vof outline files of the host application.
bool RenderOutlineFile(std::span<const std::uint8_t> bytes, PreviewRequest& req, TWorkBuffer& buffer);

// .vxf cross-stitch files of the host application.
bool RenderCrossStitchFile(std::span<const std::uint8_t> bytes, PreviewRequest& req, TWorkBuffer& buffer);

}  // namespace thumbrix
