// The output stage: every picture source draws into a working raster of its
// own size; this turns it into the caller's bitmap (reduced by averaging,
// centred on the background, sharpened, optionally framed).
#pragma once

#include "core/preview_request.h"
#include "core/raster.h"

namespace thumbrix {

// Largest working raster any source allocates: at most this many pixels per
// side and in all. Ordinary previews stay far below it; a source whose natural
// size is larger draws at a reduced scale instead.
constexpr int kMaxRasterSide = 16384;
constexpr std::int64_t kMaxRasterPixels = std::int64_t(1) << 24;

// Largest picture the caller may ask for (without the frame).
constexpr int kMaxPictureSide = 16384;
constexpr std::int64_t kMaxPicturePixels = std::int64_t(1) << 26;

// True when `width` x `height` is a picture size the output stage accepts.
bool IsValidPictureSize(int width, int height);

// Fills every pixel of the raster with `colour`.
void FillRaster(TRaster& raster, TColour colour);

// A width x height raster filled with `colour`, written once (a grey colour,
// the usual background, needs no zeroing before).
TRaster FilledRaster(int width, int height, TColour colour);

// Reduces `source` to fit `width - 1` x `height - 1` (never enlarging),
// averaging the pixels that fall together, and centres it on `background` in
// a `width` x `height` raster. Needs a valid picture size and a non-empty source.
void ShrinkToTarget(const TRaster& source, TColour background, int width, int height, TRaster& target);

// Reduces `width` x `height` to the shape of a `sourceWidth` x `sourceHeight`
// picture fitted inside it, never larger than the source, at least one pixel
// a side.
void FitShape(int sourceWidth, int sourceHeight, int& width, int& height);

// Sharpens every byte against its four neighbours: 2.2 x centre - 0.3 x the
// neighbours' sum, rounded and clamped; a neighbour outside counts as the centre.
void SharpenPicture(TRaster& picture);

// Stores the picture in `bitmap` (top-down), inside a one-pixel sunken frame
// when `framed` is set.
void StoreInBitmap(const TRaster& picture, TBitmap& bitmap, bool framed);

// The whole stage: shrink to req.Width x req.Height on req.Background (with
// req.FitToPicture: to the working raster's shape within it), sharpen, store
// in req.Bitmap with req.Framed. Returns false (and stores nothing) for a
// picture size the stage does not accept or an empty raster.
bool RunOutputStage(const TRaster& working, PreviewRequest& req);

}  // namespace thumbrix
