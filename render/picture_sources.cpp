// The picture sources other than stitch designs. Raster and vector pictures
// go through the imaging layer and are always laid on white; outline and
// cross-stitch files are the host application's own and are read here.
#include "render/picture_sources.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/rounding.h"
#include "imaging/imaging.h"
#include "render/cross_stitch.h"
#include "render/outline_file.h"
#include "render/output_stage.h"

namespace thumbrix {
namespace fs = std::filesystem;

namespace {

// Draws every cross-stitch layer.
constexpr int kAllLayers = 15;

struct TLoadSize {
  int Width = 1, Height = 1;
};

// A picture of w x h is loaded at no more than twice the target size, aspect
// kept (the output stage halves it with averaging), and never larger than the
// working raster's cap.
TLoadSize FitPicture(double w, double h, int targetWidth, int targetHeight) {
  if (!(w >= 1) || !(h >= 1)) return {};
  float f = 1;
  if (w > 2.0 * targetWidth || h > 2.0 * targetHeight) {
    const float fx = float(2.0 * targetWidth / w), fy = float(2.0 * targetHeight / h);
    f = std::min(fx, fy);
  }
  double sw = std::max(1.0, std::nearbyint(double(float(w) * f)));
  double sh = std::max(1.0, std::nearbyint(double(float(h) * f)));
  double cap =
      std::min({1.0, kMaxRasterSide / sw, kMaxRasterSide / sh, std::sqrt(double(kMaxRasterPixels) / (sw * sh))});
  if (cap < 1) {
    sw = std::max(1.0, std::floor(sw * cap));
    sh = std::max(1.0, std::floor(sh * cap));
  }
  return {int(sw), int(sh)};
}

// The fill of a picture's working raster.
TColour FillColour(const PreviewRequest& req) {
  return req.UseDesignBackground ? req.DesignBackground : req.Background;
}

// Statistics of the kinds without any: vector pictures, outline and
// cross-stitch files.
void SetNoStatistics(PreviewRequest& req, std::int32_t minX) {
  req.StitchCount = -1;
  req.ColourCount = req.ThreadChanges = 0;
  req.ColoursUsed = 0;
  req.MinX = minX;
  req.MaxX = req.MinY = req.MaxY = 0;
}

std::int32_t ClampToInt32(std::uint64_t value) {
  return std::int32_t(std::min<std::uint64_t>(value, std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

bool RenderRasterPicture(std::span<const std::uint8_t> bytes, PreviewRequest& req, TWorkBuffer&) {
  req.Background = kWhite;
  TPictureInfo info;
  const bool known = ReadPictureInfo(bytes, req.FileName, info);
  req.MaxX = known ? info.Width : 0;
  req.MaxY = known ? info.Height : 0;
  req.ThreadChanges = known ? std::int16_t(std::clamp(info.BitsPerPixel, 0, 32767)) : std::int16_t(0);
  req.StitchCount = known ? ClampToInt32(info.FileSize) : 0;
  req.MinX = 1;
  req.MinY = 0;
  req.ColoursUsed = 0;
  req.ColourCount = 0;

  const TLoadSize size = FitPicture(req.MaxX, req.MaxY, req.Width, req.Height);
  TRaster raster = FilledRaster(size.Width, size.Height, FillColour(req));
  if (!LoadRasterPicture(bytes, req.FileName, raster)) {
    req.Failed = true;
    return false;
  }
  return RunOutputStage(raster, req);
}

bool RenderVectorPicture(std::span<const std::uint8_t> bytes, PreviewRequest& req, TWorkBuffer&) {
  req.Background = kWhite;
  SetNoStatistics(req, 1);
  // First half: read and measure the drawing, choose the raster's size.
  TVectorDrawing drawing;
  const bool ready = LoadVectorDrawing(bytes, req.FileName, drawing);
  const TLoadSize size =
      ready ? FitPicture(RoundHalfEven(drawing.Width), RoundHalfEven(drawing.Height), req.Width, req.Height)
            : TLoadSize{};
  TRaster raster = FilledRaster(size.Width, size.Height, FillColour(req));
  // Second half: draw it to fill the raster.
  if (!ready || !DrawVectorDrawing(drawing, raster)) {
    req.Failed = true;
    return false;
  }
  return RunOutputStage(raster, req);
}

bool RenderOutlineFile(std::span<const std::uint8_t> bytes, PreviewRequest& req, TWorkBuffer& buffer) {
  const TOutlineSize size = ReadOutlineSize(bytes);
  TRaster raster = FilledRaster(size.Width, size.Height, FillColour(req));
  DrawOutlineFile(bytes, buffer, raster, req.Failed, req);
  if (req.Failed) return false;
  return RunOutputStage(raster, req);
}

bool RenderCrossStitchFile(std::span<const std::uint8_t> bytes, PreviewRequest& req, TWorkBuffer&) {
  TCrossStitchLayers layers;
  int cols = 0, rows = 0;
  TCrossStitchBounds bounds;
  const bool stitched =
      ReadCrossStitchFile(bytes, layers, cols, rows) && CrossStitchBounds(layers, cols, rows, kAllLayers, bounds);
  // A damaged file or one without stitches shows as one background pixel.
  TRaster raster = FilledRaster(stitched ? (bounds.MaxColumn - bounds.MinColumn + 1) * 2 : 1,
                                stitched ? (bounds.MaxRow - bounds.MinRow + 1) * 2 : 1, req.Background);
  if (stitched)
    DrawCrossStitch(layers, bounds, raster, req.Failed, req);
  else
    SetNoStatistics(req, 0);
  if (req.Failed) return false;
  return RunOutputStage(raster, req);
}

}  // namespace thumbrix
