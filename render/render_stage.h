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

}  // namespace thumbrix
