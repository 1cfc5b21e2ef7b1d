// The machine hoop drawn around a design on request: known hoops by format and
// hoop code, otherwise a hoop derived from the design's extent.
#pragma once

#include <cstdint>
#include <filesystem>

#include "core/work_buffer.h"

namespace thumbrix {

// Width (along x) and height (along y) in 0.1 mm; 0 x 0 means no hoop.
struct THoopSize {
  std::int32_t Width = 0;
  std::int32_t Height = 0;
  bool operator==(const THoopSize&) const = default;
};

// The hoop of a design of `formatCode` whose translator reported `hoopCode`
// (255 = none). Formats without a hoop table derive one from the stitch file
// at `stitchPath`.
THoopSize HoopSize(const std::filesystem::path& stitchPath, std::uint8_t formatCode, std::uint8_t hoopCode,
                   bool& failed, TWorkBuffer& buffer);

// Widens the extremes of one axis so that a hoop of `size` centred on the
// design's start point fits.
void WidenForHoop(std::int32_t size, std::int32_t& smallest, std::int32_t& largest);

}  // namespace thumbrix
