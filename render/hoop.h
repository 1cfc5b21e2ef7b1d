// The machine hoop drawn around a design on request: known hoops by format and
// hoop code, otherwise a hoop derived from the design's extent.
#pragma once

#include <cstdint>
#include <filesystem>

#include "core/work_buffer.h"
#include "render/stitch_renderer.h"

namespace thumbrix {

// The hoop of a design of `formatCode` whose translator reported `hoopCode`
// (255 = none). Formats without a hoop table derive one from the stitch file
// at `stitchPath`.
THoopSize HoopSize(const std::filesystem::path& stitchPath, std::uint8_t formatCode, std::uint8_t hoopCode,
                   bool& failed, TWorkBuffer& buffer);

}  // namespace thumbrix
