// TIFF on Windows through the Windows Imaging Component.
#ifdef _WIN32

#include <objbase.h>
#include <wincodec.h>

#include <climits>
#include <utility>

#include "imaging/imaging.h"

namespace thumbrix::imaging {

namespace {

// Holds a COM interface pointer and releases it.
template <typename T>
class TComPtr {
 public:
  TComPtr() = default;
  ~TComPtr() {
    if (P_) P_->Release();
  }
  TComPtr(const TComPtr&) = delete;
  TComPtr& operator=(const TComPtr&) = delete;
  T* operator->() const { return P_; }
  T* Get() const { return P_; }
  T** Put() { return &P_; }
  explicit operator bool() const { return P_ != nullptr; }

 private:
  T* P_ = nullptr;
};

// COM for this thread while the picture is read; the shell extensions' threads
// have it already, the command-line program's does not.
class TComScope {
 public:
  TComScope() : Hr_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
  ~TComScope() {
    if (SUCCEEDED(Hr_)) CoUninitialize();
  }
  TComScope(const TComScope&) = delete;
  TComScope& operator=(const TComScope&) = delete;

 private:
  HRESULT Hr_;
};

// The first frame of the TIFF held in `bytes`.
class TWicTiff {
 public:
  explicit TWicTiff(std::span<const std::uint8_t> bytes) {
    if (bytes.empty() || bytes.size() > UINT_MAX) return;
    if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                reinterpret_cast<void**>(Factory_.Put()))))
      return;
    if (FAILED(Factory_->CreateStream(Stream_.Put())) ||
        FAILED(Stream_->InitializeFromMemory(const_cast<BYTE*>(bytes.data()), DWORD(bytes.size()))))
      return;
    if (FAILED(Factory_->CreateDecoder(GUID_ContainerFormatTiff, nullptr, Decoder_.Put())) ||
        FAILED(Decoder_->Initialize(Stream_.Get(), WICDecodeMetadataCacheOnDemand)) ||
        FAILED(Decoder_->GetFrame(0, Frame_.Put())))
      return;
    UINT w = 0, h = 0;
    if (FAILED(Frame_->GetSize(&w, &h)) || w > INT_MAX || h > INT_MAX) return;
    Width = int(w);
    Height = int(h);
  }

  int Width = 0, Height = 0;

  int BitsPerPixel() {
    WICPixelFormatGUID format{};
    TComPtr<IWICComponentInfo> component;
    TComPtr<IWICPixelFormatInfo> info;
    UINT bits = 0;
    if (FAILED(Frame_->GetPixelFormat(&format)) || FAILED(Factory_->CreateComponentInfo(format, component.Put())) ||
        FAILED(component->QueryInterface(IID_IWICPixelFormatInfo, reinterpret_cast<void**>(info.Put()))) ||
        FAILED(info->GetBitsPerPixel(&bits)))
      return 0;
    return int(bits);
  }

  // The frame as red, green, blue, alpha bytes, rows top-down.
  bool Decode(TDecodedImage& image) {
    if (!DecodableSize(Width, Height, 4)) return false;
    TComPtr<IWICFormatConverter> converter;
    if (FAILED(Factory_->CreateFormatConverter(converter.Put())) ||
        FAILED(converter->Initialize(Frame_.Get(), GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone, nullptr, 0.0,
                                     WICBitmapPaletteTypeCustom)))
      return false;
    if (!image.Allocate(Width, Height, 4)) return false;
    std::uint8_t* pixels = image.Pixels.get();
    const std::size_t size = image.Size();
    const UINT stride = UINT(Width) * 4;
    if (FAILED(converter->CopyPixels(nullptr, stride, UINT(size), pixels))) return false;
    for (std::size_t i = 0; i < size; i += 4) std::swap(pixels[i], pixels[i + 2]);
    return true;
  }

 private:
  TComPtr<IWICImagingFactory> Factory_;
  TComPtr<IWICStream> Stream_;
  TComPtr<IWICBitmapDecoder> Decoder_;
  TComPtr<IWICBitmapFrameDecode> Frame_;
};

}  // namespace

bool ReadTiffInfo(std::span<const std::uint8_t> bytes, TPictureInfo& info) {
  TComScope com;
  TWicTiff tiff(bytes);
  if (tiff.Width < 1 || tiff.Height < 1) return false;
  info.Width = tiff.Width;
  info.Height = tiff.Height;
  info.BitsPerPixel = tiff.BitsPerPixel();
  return true;
}

// WIC does not tell how the picture is cut into strips or tiles; its codec
// is weighed by the picture's own pixels, four bytes each.
TDecodeCost TiffDecodeCost(std::span<const std::uint8_t> bytes) {
  TPictureInfo info;
  if (!ReadTiffInfo(bytes, info)) return {};
  const std::uint64_t size = std::uint64_t(info.Width) * std::uint64_t(info.Height) * 4;
  return {size, size};
}

bool DecodeTiff(std::span<const std::uint8_t> bytes, TDecodedImage& image) {
  TComScope com;
  TWicTiff tiff(bytes);
  return tiff.Width >= 1 && tiff.Height >= 1 && tiff.Decode(image);
}

}  // namespace thumbrix::imaging

#endif  // _WIN32
