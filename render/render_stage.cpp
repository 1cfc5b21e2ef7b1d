// The render stage: picks the picture source by format code; designs take the
// stitch path (scan, size the working raster, draw, output stage).
#include "render/render_stage.h"

#include <algorithm>
#include <cmath>

#include "core/rounding.h"
#include "core/stitch_file.h"
#include "render/hoop.h"
#include "render/output_stage.h"
#include "render/picture_sources.h"
#include "render/stitch_renderer.h"

namespace thumbrix {
namespace fs = std::filesystem;

namespace {

// Pixels around the design in the working raster, and the margin of the
// drawing rectangle inside it.
constexpr double kDesignBorder = 10;
constexpr int kDrawMargin = 4;
// Scales (pixels per millimetre) beyond this are not screen calibrations.
constexpr double kMaxScale = 1e6;

bool IsValidScale(double scale) { return std::isfinite(scale) && scale > 0 && scale <= kMaxScale; }

bool FitsRasterCap(double w, double h) {
  return w <= kMaxRasterSide && h <= kMaxRasterSide && w * h <= double(kMaxRasterPixels);
}

}  // namespace

TRasterSize SizeDesignRaster(int spanX, int spanY, double scaleX, double scaleY) {
  const double dw = spanX / 10.0 * scaleX, dh = spanY / 10.0 * scaleY;  // design pixels
  double f = 1;
  auto size = [&](double factor) {
    return TRasterSize{RoundHalfEven(dw * factor + kDesignBorder), RoundHalfEven(dh * factor + kDesignBorder),
                       scaleX * factor, scaleY * factor};
  };
  if (!FitsRasterCap(dw + kDesignBorder, dh + kDesignBorder)) {
    const double side = kMaxRasterSide - kDesignBorder - 1;
    if (dw > side) f = std::min(f, side / dw);
    if (dh > side) f = std::min(f, side / dh);
    // (f dw + b)(f dh + b) <= pixels, solved for f.
    const double b = kDesignBorder, pixels = double(kMaxRasterPixels) * 0.999;
    if (dw * dh > 0) {
      double p = b * (dw + dh), q = b * b - pixels;
      f = std::min(f, (-p + std::sqrt(p * p - 4 * dw * dh * q)) / (2 * dw * dh));
    }
  }
  TRasterSize s = size(f);
  while (!FitsRasterCap(s.Width, s.Height)) s = size(f *= 0.99);
  return s;
}

namespace {

// Thumbnails draw the design at this many times the picture size and reduce
// it: the averaging smooths the stitch lines.
constexpr double kFitOversample = 2;

// Scales the drawing so that a design spanning spanX x spanY (0.1 mm) fills a
// `width` x `height` picture, keeping the proportion of the two scales.
void FitDesignScale(int spanX, int spanY, int width, int height, double& scaleX, double& scaleY) {
  const double dw = spanX / 10.0 * scaleX, dh = spanY / 10.0 * scaleY;  // pixels at the given scales
  double f = 1;
  if (dw > 0 && dh > 0)
    f = std::min(width / dw, height / dh);
  else if (dw > 0)
    f = width / dw;
  else if (dh > 0)
    f = height / dh;
  f *= kFitOversample;
  f = std::min({f, kMaxScale / scaleX, kMaxScale / scaleY});
  scaleX *= f;
  scaleY *= f;
}

// Thumbnails: the working raster becomes exactly twice the picture the output
// stage will make of it, each way, so that the stage halves it by averaging
// 2 x 2 blocks. The drawing fills the raster whatever its size.
void DoublePictureSize(const PreviewRequest& req, TRasterSize& size) {
  int width = req.Width, height = req.Height;
  FitShape(size.Width, size.Height, width, height);
  // Only where the doubled picture is about the raster's size already (not for
  // a design the scale limits kept small) and within the raster cap.
  if (2 * width > size.Width + kDesignBorder || 2 * height > size.Height + kDesignBorder ||
      !FitsRasterCap(2.0 * width, 2.0 * height))
    return;
  size.Width = 2 * width;
  size.Height = 2 * height;
}

bool RenderStitchDesign(const TDrawnFile& file, PreviewRequest& req) {
  TStitchData& stitches = *file.Stitches;
  if (!IsValidScale(req.ScaleX) || !IsValidScale(req.ScaleY)) {
    req.Failed = true;
    return false;
  }
  TScanResult scan = ScanStitchFile(stitches, req.Failed);
  if (req.Failed) return false;
  std::int32_t minU = scan.Extent.MinU, maxU = scan.Extent.MaxU;
  std::int32_t minV = scan.Extent.MinV, maxV = scan.Extent.MaxV;
  if (maxU - minU > kMaxDesignExtent || maxV - minV > kMaxDesignExtent) {
    req.Failed = true;
    return false;
  }
  THoopSize hoop;
  if (req.ShowHoop) {
    hoop = HoopSize(stitches, file.Hoops, file.HoopCode, req.Failed);
    if (req.Failed) return false;
    if (hoop.Present()) {
      WidenForHoop(hoop.Width, minU, maxU);
      WidenForHoop(hoop.Height, minV, maxV);
    }
  }
  double scaleX = req.ScaleX, scaleY = req.ScaleY;
  if (req.FitToPicture) FitDesignScale(maxU - minU, maxV - minV, req.Width, req.Height, scaleX, scaleY);
  TRasterSize size = SizeDesignRaster(maxU - minU, maxV - minV, scaleX, scaleY);
  if (size.Width < 1 || size.Height < 1) return false;
  if (req.FitToPicture) DoublePictureSize(req, size);

  TRaster raster =
      FilledRaster(size.Width, size.Height, req.UseDesignBackground ? req.DesignBackground : req.Background);
  TDrawRect rect{kDrawMargin, kDrawMargin, size.Width - kDrawMargin, size.Height - kDrawMargin};
  TStitchStatistics stats;
  DrawStitchFile(stitches, rect, size.ScaleX, size.ScaleY, req.Palette, raster, req.Failed, stats, hoop);
  req.MinX = stats.MinX;
  req.MaxX = stats.MaxX;
  req.MinY = stats.MinY;
  req.MaxY = stats.MaxY;
  req.StitchCount = stats.StitchCount;
  req.ThreadChanges = stats.ThreadChanges;
  req.ColourCount = stats.ColourCount;
  req.ColoursUsed = stats.ColoursUsed;
  req.ColourOrder = stats.ColourOrder;
  req.ColourOrderLength = stats.ColourOrderLength;
  req.Sewing = stats.Sewing;
  if (req.Failed) return false;
  return RunOutputStage(raster, req);
}

}  // namespace

bool RenderPreview(const TDrawnFile& file, PreviewRequest& req, TWorkBuffer& buffer) {
  if (req.Failed) return false;
  if (!IsValidPictureSize(req.Width, req.Height)) {
    req.Failed = true;
    return false;
  }
  switch (file.Kind) {
    case TFormatKind::Raster: return RenderRasterPicture(file.Source, req, buffer);
    case TFormatKind::Vector: return RenderVectorPicture(file.Source, req, buffer);
    case TFormatKind::Outline: return RenderOutlineFile(file.Source, req, buffer);
    case TFormatKind::CrossStitch: return RenderCrossStitchFile(file.Source, req, buffer);
    default:
      // A translator that found nothing to draw left no stitch data.
      if (!file.Stitches || file.Stitches->empty()) return false;
      return RenderStitchDesign(file, req);
  }
}

}  // namespace thumbrix
