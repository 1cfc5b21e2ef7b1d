// The stitch renderer: draws an intermediate stitch file into a working
// raster, one-pixel lines in the thread colours, and counts its statistics.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "core/preview_request.h"
#include "core/raster.h"
#include "core/translate.h"
#include "core/work_buffer.h"

namespace thumbrix {

// Where the design is fitted, in pixels of the working raster (y downwards).
struct TDrawRect {
  int Left = 0, Top = 0, Right = 0, Bottom = 0;
};

// A machine hoop in 0.1 mm; 0 x 0 is no hoop.
struct THoopSize {
  std::int32_t Width = 0;
  std::int32_t Height = 0;
  bool Present() const { return Width >= 1 && Height >= 1; }
  bool operator==(const THoopSize&) const = default;
};

// What the renderer reports about a design (the fields of PreviewRequest).
struct TStitchStatistics {
  std::int32_t MinX = 0, MaxX = 0;  // 0.1 mm, start point included
  std::int32_t MinY = 0, MaxY = 0;  // 0.1 mm, y growing downwards
  std::int32_t StitchCount = 0;
  std::int16_t ThreadChanges = 0;
  std::int16_t ColourCount = 0;
  std::uint16_t ColoursUsed = 0;
  std::array<std::uint8_t, 254> ColourOrder{};  // palette entries in sewing order, one per block
  std::uint16_t ColourOrderLength = 0;
  TSewingFigures Sewing;
};

// Widens an extent [low, high] about the start point so that a hoop of
// `size` fits (working copies only; the statistics keep the design's extent).
void WidenForHoop(std::int32_t size, std::int32_t& low, std::int32_t& high);

// Draws the stitch file at `path` (which ends with one end record, as the
// scanner leaves it) into `raster`, fitted into `rect` with the pixel aspect
// of `scaleX` : `scaleY` (pixels per millimetre), and fills `stats`. Does
// nothing when `failed` is set or the file does not exist; sets `failed` for
// a design that never leaves its start point or spans more than 1 m. With a
// hoop, the design is fitted together with the hoop, which is drawn around it.
void DrawStitchFile(const TStitchData& data, const TDrawRect& rect, double scaleX, double scaleY,
                    const TPalette& palette, TRaster& raster, bool& failed, TStitchStatistics& stats,
                    const THoopSize& hoop = {});

}  // namespace thumbrix
