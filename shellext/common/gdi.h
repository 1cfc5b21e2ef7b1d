// Owners of GDI handles and the conversion between the core's bitmap and DIB sections.
#pragma once

#include <windows.h>

#include "core/raster.h"

namespace thumbrix::shell {

// Deletes a GDI object (bitmap, pen, brush) on scope exit.
class TGdiObject {
 public:
  TGdiObject() = default;
  explicit TGdiObject(HGDIOBJ object) : Object_(object) {}
  TGdiObject(TGdiObject&& other) noexcept : Object_(other.Release()) {}
  TGdiObject& operator=(TGdiObject&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  ~TGdiObject() { Reset(); }

  HGDIOBJ Get() const { return Object_; }
  HBITMAP Bitmap() const { return static_cast<HBITMAP>(Object_); }
  HGDIOBJ Release() {
    HGDIOBJ object = Object_;
    Object_ = nullptr;
    return object;
  }
  void Reset(HGDIOBJ object = nullptr) {
    if (Object_) DeleteObject(Object_);
    Object_ = object;
  }

 private:
  HGDIOBJ Object_ = nullptr;
};

// A 24-bit bottom-up DIB section of `width` x `height`, and its pixel memory.
HBITMAP CreateDib24(int width, int height, void** pixels);

// A new DIB section holding a copy of `bitmap`; the caller owns the handle.
// Returns nullptr for an empty bitmap or when GDI refuses.
HBITMAP CreateDibCopy(const TBitmap& bitmap);

// The same as a 32-bit top-down DIB section (negative height), every pixel
// opaque: blue, green, red, then 255. This is the form a thumbnail provider
// hands to the thumbnail cache, which reads the bits itself.
HBITMAP CreateOpaqueDib32(const TBitmap& bitmap);

// Copies a 24-bit bottom-up DIB's pixels into `bitmap` (rows top-down).
void CopyDibPixels(const void* pixels, int width, int height, TBitmap& bitmap);

}  // namespace thumbrix::shell
