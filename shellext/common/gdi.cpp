/*
 * Converts pixels between the core's TBitmap, read here as top-down rows of three bytes a pixel,
 * and GDI DIB sections. CreateDib fills one BITMAPINFO for every size and depth, and CreateDib24
 * turns away empty sizes. CreateDibCopy and CopyDibPixels flip the row order between the TBitmap
 * and a bottom-up 24-bit DIB. CreateOpaqueDib32 widens each pixel to four bytes in a top-down DIB.
 * Each function calls GdiFlush before it touches the section's memory, so that GDI has finished
 * any pending drawing there.
 */
#include "shellext/common/gdi.h"

#include <cstring>

namespace thumbrix::shell {
namespace {

// A DIB section of `bits` bits a pixel, bottom-up for a positive `height`,
// top-down for a negative one.
HBITMAP CreateDib(int width, int height, WORD bits, void** pixels) {
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = bits;
  info.bmiHeader.biCompression = BI_RGB;
  return CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, pixels, nullptr, 0);
}

}  // namespace

HBITMAP CreateDib24(int width, int height, void** pixels) {
  if (width <= 0 || height <= 0) return nullptr;
  return CreateDib(width, height, 24, pixels);
}

HBITMAP CreateDibCopy(const TBitmap& bitmap) {
  void* pixels = nullptr;
  HBITMAP dib = CreateDib24(bitmap.Width, bitmap.Height, &pixels);
  if (!dib) return nullptr;
  GdiFlush();
  const std::size_t stride = RowStride(bitmap.Width);
  auto* rows = static_cast<std::uint8_t*>(pixels);
  for (int y = 0; y < bitmap.Height; ++y) {
    // Row y goes to memory row Height-1-y, because a bottom-up DIB stores its bottom row first.
    // With a height of 3, y=0 lands in row 2.
    std::memcpy(rows + stride * std::size_t(bitmap.Height - 1 - y), bitmap.Row(y), stride);
  }
  return dib;
}

HBITMAP CreateOpaqueDib32(const TBitmap& bitmap) {
  if (bitmap.Width <= 0 || bitmap.Height <= 0) return nullptr;
  void* pixels = nullptr;
  // The negative height gives a top-down section, so the rows are copied in order with no flip.
  HBITMAP dib = CreateDib(bitmap.Width, -bitmap.Height, 32, &pixels);
  // A handle without pixel memory cannot be filled, so it is deleted and the caller gets nothing
  // to own.
  if (!dib || !pixels) {
    if (dib) DeleteObject(dib);
    return nullptr;
  }
  GdiFlush();
  auto* out = static_cast<std::uint8_t*>(pixels);
  for (int y = 0; y < bitmap.Height; ++y) {
    const std::uint8_t* in = bitmap.Row(y);
    for (int x = 0; x < bitmap.Width; ++x, in += 3, out += 4) {
      out[0] = in[0];
      out[1] = in[1];
      out[2] = in[2];
      // Alpha is 255, so every pixel is fully opaque.
      out[3] = 255;
    }
  }
  return dib;
}

void CopyDibPixels(const void* pixels, int width, int height, TBitmap& bitmap) {
  bitmap.Resize(width, height);
  GdiFlush();
  const auto* rows = static_cast<const std::uint8_t*>(pixels);
  for (int y = 0; y < height; ++y) {
    // The DIB's rows are taken to have the TBitmap's Stride, which Resize has just set for
    // `width`.
    std::memcpy(bitmap.Row(y), rows + bitmap.Stride * std::size_t(height - 1 - y), bitmap.Stride);
  }
}

}  // namespace thumbrix::shell
