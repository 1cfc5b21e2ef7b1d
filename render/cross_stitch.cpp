/*
 * Reads a cross-stitch grid file into four stitch layers, finds the cells they stitch and paints
 * each cell as a 2 x 2 block of pixels, one pixel per layer. ReadCrossStitchFile checks the
 * 113-byte header and fills the layers from the data after it. CrossStitchBounds then finds the
 * rows and columns stitched in the chosen layers. DrawCrossStitch paints only those cells, placing
 * the bounds' top-left cell at the picture's top-left corner.
 */
#include "render/cross_stitch.h"

#include <algorithm>
#include <string_view>

#include "core/byte_reader.h"

namespace thumbrix {
namespace fs = std::filesystem;

namespace {

// The header's length, which the file's first int32 must repeat; the layer data follow the header
// directly.
constexpr std::int32_t kHeaderSize = 113;
constexpr std::string_view kIdentification = "Vorlen CrossStitch v.1.0";

// Where each layer's stitch sits in a cell's 2 x 2 block: column and row
// offsets, the row counted from the top.
struct TQuarter {
  int Column, RowFromTop;
};
constexpr std::array<TQuarter, 4> kLayerQuarters{{
    {0, 1},  // layer 1: bottom left
    {1, 1},  // layer 2: bottom right
    {1, 0},  // layer 3: top right
    {0, 0},  // layer 4: top left
}};

}  // namespace

bool ReadCrossStitchFile(std::span<const std::uint8_t> bytes, TCrossStitchLayers& layers, int& cols, int& rows) {
  TByteReader file(bytes);
  std::uint8_t header[kHeaderSize] = {};
  // A file shorter than the header fails here.
  if (file.Read(header, sizeof header) != sizeof header) return false;
  TByteReader h(header);
  if (h.S32LE() != kHeaderSize) return false;
  // The length byte must equal the identification's length, and the 32-byte field must start with
  // that text.
  std::uint8_t idLength = h.U8();
  auto id = h.Bytes(32);
  if (idLength != kIdentification.size() ||
      std::string_view(reinterpret_cast<const char*>(id.data()), kIdentification.size()) != kIdentification)
    return false;
  // The columns are at offset 37 and the rows at 39, then come four int16s at 45 to 52, and at 93
  // the palette size; all of them must be positive.
  cols = h.S16LE();
  rows = h.S16LE();
  h.Skip(4);  // embedded picture size
  bool sane = cols > 0 && rows > 0;
  for (int i = 0; i < 4; ++i) sane &= h.S16LE() > 0;
  h.Seek(93);
  sane &= h.S16LE() > 0;  // palette rows
  sane &= h.S16LE() > 0;  // palette columns
  // A grid larger than the layers can hold is treated as damaged.
  if (!sane || cols > kCrossStitchGrid || rows > kCrossStitchGrid) return false;

  for (auto& layer : layers) layer.ClearStitched();
  std::vector<std::uint8_t> row;
  for (int k = 0; k < 4; ++k) {
    // A layer whose flag byte at 57 + k is zero reads no bytes, so the stored layers follow one
    // another in layer order.
    if (header[57 + k] == 0) continue;
    TByteReader r(std::span<const std::uint8_t>(header + 61 + 8 * k, 8));
    // The rectangle at 61 + 8k is put in order and clamped to the grid: x0 = 5 and x1 = 2 become
    // columns 2 to 5, which is 16 bytes per row at 4 per cell.
    int x0 = r.S16LE(), y0 = r.S16LE(), x1 = r.S16LE(), y1 = r.S16LE();
    if (x1 < x0) std::swap(x0, x1);
    if (y1 < y0) std::swap(y0, y1);
    x0 = std::clamp(x0, 0, cols - 1);
    x1 = std::clamp(x1, 0, cols - 1);
    y0 = std::clamp(y0, 0, rows - 1);
    y1 = std::clamp(y1, 0, rows - 1);
    row.resize(std::size_t(x1 - x0 + 1) * 4);
    for (int y = y0; y <= y1; ++y) {
      // Running short fails the whole read, with the earlier layers already filled.
      if (file.Read(row.data(), row.size()) != row.size()) return false;
      for (int x = x0; x <= x1; ++x) {
        const std::uint8_t* b = row.data() + std::size_t(x - x0) * 4;
        layers[std::size_t(k)].At(y, x) = {b[0], b[1], b[2], b[3]};
      }
    }
  }
  return true;
}

bool CrossStitchBounds(const TCrossStitchLayers& layers, int cols, int rows, int layerMask,
                       TCrossStitchBounds& bounds) {
  // These limits start at the far ends, so the first stitched cell sets each one; `bounds` is left
  // untouched when the selected layers stitch nothing.
  TCrossStitchBounds found{rows - 1, 0, cols - 1, 0};
  bool any = false;
  for (int r = 0; r < std::min(rows, kCrossStitchGrid); ++r)
    for (int c = 0; c < std::min(cols, kCrossStitchGrid); ++c)
      for (int k = 0; k < 4; ++k) {
        // Bit k of layerMask selects layer k + 1, and a cell counts only when its Stitched byte is
        // exactly 1.
        if (!(layerMask & (1 << k)) || layers[std::size_t(k)].At(r, c).Stitched != 1) continue;
        any = true;
        found.MinRow = std::min(found.MinRow, r);
        found.MaxRow = std::max(found.MaxRow, r);
        found.MinColumn = std::min(found.MinColumn, c);
        found.MaxColumn = std::max(found.MaxColumn, c);
      }
  if (any) bounds = found;
  return any;
}

void DrawCrossStitch(const TCrossStitchLayers& layers, const TCrossStitchBounds& bounds, TRaster& raster, bool& failed,
                     PreviewRequest& stats) {
  stats.StitchCount = -1;
  stats.ColourCount = stats.ThreadChanges = 0;
  stats.ColoursUsed = 0;
  stats.MinX = stats.MaxX = stats.MinY = stats.MaxY = 0;
  for (int r = bounds.MinRow; r <= bounds.MaxRow && !failed; ++r)
    for (int c = bounds.MinColumn; c <= bounds.MaxColumn; ++c)
      for (int k = 0; k < 4; ++k) {
        const TCrossStitchCell& cell = layers[std::size_t(k)].At(r, c);
        if (cell.Stitched != 1) continue;
        // Example: layer 2 in cell (MinRow, MinColumn + 3) gives x = 7 and yFromTop = 1.
        int x = 2 * (c - bounds.MinColumn) + kLayerQuarters[std::size_t(k)].Column;
        int yFromTop = 2 * (r - bounds.MinRow) + kLayerQuarters[std::size_t(k)].RowFromTop;
        if (x >= raster.Width || yFromTop >= raster.Height) continue;
        // Raster rows run bottom-up, so the top row is Height - 1, and each pixel is three bytes
        // in the order blue, green, red.
        std::uint8_t* p = raster.Row(raster.Height - 1 - yFromTop) + 3 * std::size_t(x);
        p[0] = cell.Blue;
        p[1] = cell.Green;
        p[2] = cell.Red;
      }
}

}  // namespace thumbrix
