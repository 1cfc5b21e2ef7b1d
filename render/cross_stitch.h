// The host application's cross-stitch files (.vxf): up to four layers of
// cells, each cell a colour and a stitched flag, drawn two pixels per cell.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "core/preview_request.h"
#include "core/raster.h"

namespace thumbrix {

constexpr int kCrossStitchGrid = 400;  // cells per side the layers can hold

struct TCrossStitchCell {
  std::uint8_t Red = 0, Green = 0, Blue = 0, Stitched = 0;  // stitched only when exactly 1
};

// One layer: kCrossStitchGrid x kCrossStitchGrid cells, indexed [row][column].
class TPoleBodovRGB {
 public:
  TPoleBodovRGB() : Cells_(std::size_t(kCrossStitchGrid) * kCrossStitchGrid) {}
  TCrossStitchCell& At(int row, int column) {
    return Cells_[std::size_t(row) * kCrossStitchGrid + std::size_t(column)];
  }
  const TCrossStitchCell& At(int row, int column) const {
    return Cells_[std::size_t(row) * kCrossStitchGrid + std::size_t(column)];
  }
  void ClearStitched() {
    for (auto& c : Cells_) c.Stitched = 0;
  }

 private:
  std::vector<TCrossStitchCell> Cells_;
};

using TCrossStitchLayers = std::array<TPoleBodovRGB, 4>;

struct TCrossStitchBounds {
  int MinRow = 0, MaxRow = 0, MinColumn = 0, MaxColumn = 0;
};

// Reads the header and every present layer. False when the header is rejected,
// the grid is larger than the layers can hold, or the file is cut short.
bool ReadCrossStitchFile(std::span<const std::uint8_t> bytes, TCrossStitchLayers& layers, int& cols, int& rows);

// The rows and columns holding a stitched cell in any layer of `layerMask`
// (bit k-1 for layer k). False when there is none.
bool CrossStitchBounds(const TCrossStitchLayers& layers, int cols, int rows, int layerMask, TCrossStitchBounds& bounds);

// Draws the cells within `bounds` into `raster` (2 x 2 pixels per cell) and
// sets the statistics: StitchCount = -1, the others 0.
void DrawCrossStitch(const TCrossStitchLayers& layers, const TCrossStitchBounds& bounds, TRaster& raster, bool& failed,
                     PreviewRequest& stats);

}  // namespace thumbrix
