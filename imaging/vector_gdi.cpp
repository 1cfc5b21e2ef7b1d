// Vector pictures on Windows: GDI plays WMF (with or without the placeable
// header) and EMF. CMX has no player here and fails cleanly.
#ifdef _WIN32

#include <windows.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <vector>

#include "core/byte_reader.h"
#include "imaging/imaging.h"

namespace thumbrix::imaging {

namespace {

constexpr double kDotsPerInch = 96;
constexpr double kHimetricPerInch = 2540;
constexpr std::uint32_t kPlaceableKey = 0x9AC6CDD7;
constexpr std::size_t kPlaceableHeaderSize = 22;
constexpr std::size_t kWmfHeaderSize = 18;
constexpr std::uint16_t kSetWindowOrg = 0x020B;
constexpr std::uint16_t kSetWindowExt = 0x020C;

class TEnhMetaFile {
 public:
  explicit TEnhMetaFile(HENHMETAFILE h) : H_(h) {}
  ~TEnhMetaFile() {
    if (H_) DeleteEnhMetaFile(H_);
  }
  TEnhMetaFile(const TEnhMetaFile&) = delete;
  TEnhMetaFile& operator=(const TEnhMetaFile&) = delete;
  HENHMETAFILE Get() const { return H_; }

 private:
  HENHMETAFILE H_;
};

// The logical extent a plain WMF sets for its window: the first
// SetWindowExt record (height first, then width, as 16-bit values).
bool FindWindowExtent(std::span<const std::uint8_t> wmf, int& width, int& height) {
  TByteReader r(wmf);
  r.Seek(kWmfHeaderSize);
  while (r.Has(6)) {
    const std::uint32_t words = r.U32LE();
    const std::uint16_t function = r.U16LE();
    if (words < 3 || words > r.Size()) return false;
    if (function == kSetWindowExt) {
      height = r.S16LE();
      width = r.S16LE();
      return !r.Overrun() && width != 0 && height != 0;
    }
    if (function == 0) return false;  // end of file
    r.Skip(std::uint64_t(words) * 2 - 6);
  }
  return false;
}

// Opens the drawing as an enhanced metafile; `size` receives its natural size
// in pixels at 96 dots per inch.
HENHMETAFILE OpenMetaFile(const TVectorDrawing& drawing, double* width, double* height) {
  std::span<const std::uint8_t> bytes(drawing.Bytes);
  if (bytes.size() > UINT_MAX) return nullptr;
  if (drawing.Kind == TVectorKind::Emf) {
    HENHMETAFILE emf = SetEnhMetaFileBits(UINT(bytes.size()), bytes.data());
    if (!emf) return nullptr;
    ENHMETAHEADER header{};
    if (GetEnhMetaFileHeader(emf, sizeof header, &header) == 0) {
      DeleteEnhMetaFile(emf);
      return nullptr;
    }
    // The frame is in 0.01 mm.
    if (width) *width = double(header.rclFrame.right - header.rclFrame.left) * kDotsPerInch / kHimetricPerInch;
    if (height) *height = double(header.rclFrame.bottom - header.rclFrame.top) * kDotsPerInch / kHimetricPerInch;
    return emf;
  }
  if (drawing.Kind != TVectorKind::Wmf) return nullptr;
  // The picture's size in 0.01 mm for the conversion: from the placeable
  // header's box and units per inch, else from the window extent at 96 dpi.
  METAFILEPICT picture{MM_ANISOTROPIC, 0, 0, nullptr};
  double w = 0, h = 0;
  std::vector<std::uint8_t> wmf;
  TByteReader r(bytes);
  if (r.U32LE() == kPlaceableKey) {
    r.Skip(2);  // handle
    const int left = r.S16LE(), top = r.S16LE(), right = r.S16LE(), bottom = r.S16LE();
    const int unitsPerInch = r.U16LE();
    if (r.Overrun() || unitsPerInch == 0 || bytes.size() < kPlaceableHeaderSize + kWmfHeaderSize) return nullptr;
    w = double(std::abs(right - left)) * kDotsPerInch / unitsPerInch;
    h = double(std::abs(bottom - top)) * kDotsPerInch / unitsPerInch;
    // The box is the drawing's window unless the file sets its own: put
    // SetWindowOrg and SetWindowExt records in front of the file's records.
    auto body = bytes.subspan(kPlaceableHeaderSize);
    wmf.assign(body.begin(), body.begin() + kWmfHeaderSize);
    auto record = [&](std::uint16_t function, int a, int b) {
      for (std::uint8_t byte : {5, 0, 0, 0}) wmf.push_back(byte);
      for (int v : {int(function), a, b}) {
        wmf.push_back(std::uint8_t(v));
        wmf.push_back(std::uint8_t(v >> 8));
      }
    };
    record(kSetWindowOrg, top, left);
    record(kSetWindowExt, bottom - top, right - left);
    wmf.insert(wmf.end(), body.begin() + kWmfHeaderSize, body.end());
    // The header's file size in 16-bit words.
    const std::uint32_t words = std::uint32_t(wmf.size() / 2);
    for (int i = 0; i < 4; ++i) wmf[6 + std::size_t(i)] = std::uint8_t(words >> (8 * i));
    bytes = wmf;
  } else {
    int ew = 0, eh = 0;
    if (!FindWindowExtent(bytes, ew, eh)) {
      // No extent: GDI fits the drawing to the reference screen; the bounds
      // it records give the size.
      HENHMETAFILE emf = SetWinMetaFileBits(UINT(bytes.size()), bytes.data(), nullptr, nullptr);
      ENHMETAHEADER header{};
      if (!emf || GetEnhMetaFileHeader(emf, sizeof header, &header) == 0) {
        if (emf) DeleteEnhMetaFile(emf);
        return nullptr;
      }
      if (width) *width = double(header.rclBounds.right - header.rclBounds.left + 1);
      if (height) *height = double(header.rclBounds.bottom - header.rclBounds.top + 1);
      return emf;
    }
    w = std::abs(ew);
    h = std::abs(eh);
  }
  if (w <= 0 || h <= 0 || bytes.size() < kWmfHeaderSize) return nullptr;
  picture.xExt = LONG(w * kHimetricPerInch / kDotsPerInch);
  picture.yExt = LONG(h * kHimetricPerInch / kDotsPerInch);
  if (width) *width = w;
  if (height) *height = h;
  return SetWinMetaFileBits(UINT(bytes.size()), bytes.data(), nullptr, &picture);
}

}  // namespace

bool MeasureVector(TVectorDrawing& drawing) {
  TEnhMetaFile emf(OpenMetaFile(drawing, &drawing.Width, &drawing.Height));
  return emf.Get() != nullptr;
}

bool RenderVector(const TVectorDrawing& drawing, TRaster& raster) {
  TEnhMetaFile emf(OpenMetaFile(drawing, nullptr, nullptr));
  if (!emf.Get()) return false;
  // A bottom-up 24-bit DIB section has the working raster's layout.
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = raster.Width;
  info.bmiHeader.biHeight = raster.Height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;
  HDC dc = CreateCompatibleDC(nullptr);
  if (!dc) return false;
  void* bits = nullptr;
  HBITMAP dib = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  bool drawn = false;
  if (dib && bits) {
    HGDIOBJ old = SelectObject(dc, dib);
    const RECT all{0, 0, raster.Width, raster.Height};
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    drawn = PlayEnhMetaFile(dc, emf.Get(), &all) != FALSE;
    GdiFlush();
    if (drawn) {
      const auto* from = static_cast<const std::uint8_t*>(bits);
      std::copy(from, from + raster.Pixels.size(), raster.Pixels.begin());
    }
    SelectObject(dc, old);
  }
  if (dib) DeleteObject(dib);
  DeleteDC(dc);
  return drawn;
}

}  // namespace thumbrix::imaging

#endif  // _WIN32
