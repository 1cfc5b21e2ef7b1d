// The machine hoop drawn around a design on request: a known hoop from the
// format family's hoop table, otherwise a hoop derived from the design's extent.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "core/work_buffer.h"
#include "render/stitch_renderer.h"

namespace thumbrix {

struct THoopEntry {
  std::uint8_t Code;
  THoopSize Size;  // 0.1 mm
};

// The hoops of one machine family, by the hoop code its translator reports.
struct THoopTable {
  THoopSize Other;  // every hoop code not listed
  std::span<const THoopEntry> Hoops;
};

// For files drawn without a hoop (archives, raster pictures).
inline constexpr THoopTable kNoHoopTable{};

// The hoop of a design whose translator reported `hoopCode` (255 = none), from
// `table`; without a table, one derived from the design's stitch data.
THoopSize HoopSize(TStitchData& stitches, const THoopTable* table, std::uint8_t hoopCode, bool& failed);

}  // namespace thumbrix
