#include "shellext/common/gdi.h"

#include <cstring>

namespace thumbrix::shell {

HBITMAP CreateDib24(int width, int height, void** pixels) {
  if (width <= 0 || height <= 0) return nullptr;
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = height;  // bottom-up
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;
  return CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, pixels, nullptr, 0);
}

HBITMAP CreateDibCopy(const TBitmap& bitmap) {
  void* pixels = nullptr;
  HBITMAP dib = CreateDib24(bitmap.Width, bitmap.Height, &pixels);
  if (!dib) return nullptr;
  GdiFlush();
  const std::size_t stride = RowStride(bitmap.Width);
  auto* rows = static_cast<std::uint8_t*>(pixels);
  for (int y = 0; y < bitmap.Height; ++y) {
    std::memcpy(rows + stride * std::size_t(bitmap.Height - 1 - y), bitmap.Row(y), stride);
  }
  return dib;
}

void CopyDibPixels(const void* pixels, int width, int height, TBitmap& bitmap) {
  bitmap.Resize(width, height);
  GdiFlush();
  const auto* rows = static_cast<const std::uint8_t*>(pixels);
  for (int y = 0; y < height; ++y) {
    std::memcpy(bitmap.Row(y), rows + bitmap.Stride * std::size_t(height - 1 - y), bitmap.Stride);
  }
}

}  // namespace thumbrix::shell
