// The TIFF module: TIFF through libtiff. Built as a module of its own and
// opened by imaging/tiff_linux.cpp on the first TIFF picture.

#include <tiffio.h>

#include <cstdarg>
#include <cstring>
#include <memory>

#include "imaging/imaging.h"
#include "imaging/tiff_module.h"

namespace thumbrix::imaging {

namespace {

// libtiff reads the picture from memory through these callbacks.
struct TMemoryFile {
  std::span<const std::uint8_t> Bytes;
  std::uint64_t Pos = 0;
};

// Copies as much of the request as remains after Pos and advances Pos; at or past the end it
// returns 0, which libtiff treats as a short read. Example: 100 bytes, Pos 90, size 32 copies 10
// bytes and leaves Pos at 100.
tmsize_t ReadProc(thandle_t h, void* data, tmsize_t size) {
  auto* f = static_cast<TMemoryFile*>(h);
  if (size <= 0 || f->Pos >= f->Bytes.size()) return 0;
  std::uint64_t n = std::min<std::uint64_t>(std::uint64_t(size), f->Bytes.size() - f->Pos);
  std::memcpy(data, f->Bytes.data() + f->Pos, std::size_t(n));
  f->Pos += n;
  return tmsize_t(n);
}
tmsize_t WriteProc(thandle_t, void*, tmsize_t) { return 0; }
// Pos is set without a bound, so a seek past the end is kept and later reads there return 0.
toff_t SeekProc(thandle_t h, toff_t offset, int whence) {
  auto* f = static_cast<TMemoryFile*>(h);
  std::uint64_t base = whence == SEEK_CUR ? f->Pos : whence == SEEK_END ? f->Bytes.size() : 0;
  f->Pos = base + offset;
  return f->Pos;
}
int CloseProc(thandle_t) { return 0; }
toff_t SizeProc(thandle_t h) { return static_cast<TMemoryFile*>(h)->Bytes.size(); }
// Returning 0 refuses mapping, so libtiff reads everything through ReadProc.
int MapProc(thandle_t, tdata_t*, toff_t*) { return 0; }
void UnmapProc(thandle_t, tdata_t, toff_t) {}

// Damaged files are reported through the result, not on the console.
int QuietHandler(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// Largest single allocation libtiff may make for one picture.
constexpr tmsize_t kMaxTiffAllocation = tmsize_t(256) << 20;

struct TTiffClose {
  void operator()(TIFF* t) const { TIFFClose(t); }
};
using TTiffHandle = std::unique_ptr<TIFF, TTiffClose>;

// Both handlers swallow libtiff's messages, and the allocation cap limits any single buffer
// libtiff makes; the result is null when the header cannot be parsed.
TTiffHandle OpenTiff(TMemoryFile& file) {
  std::unique_ptr<TIFFOpenOptions, decltype(&TIFFOpenOptionsFree)> options(TIFFOpenOptionsAlloc(),
                                                                           &TIFFOpenOptionsFree);
  if (!options) return nullptr;
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), QuietHandler, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), QuietHandler, nullptr);
  TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), kMaxTiffAllocation);
  // "rm" opens read-only without mapping. The handle keeps &file, so the TMemoryFile must outlive
  // it; in each caller the handle is declared after the file and is therefore destroyed first.
  return TTiffHandle(TIFFClientOpenExt("picture", "rm", &file, ReadProc, WriteProc, SeekProc, CloseProc, SizeProc,
                                       MapProc, UnmapProc, options.get()));
}

bool ReadInfo(std::span<const std::uint8_t> bytes, TPictureInfo& info) {
  TMemoryFile file{bytes};
  TTiffHandle tiff = OpenTiff(file);
  if (!tiff) return false;
  std::uint32_t w = 0, h = 0;
  // These start at 1 in case the defaulted reads fail. A file with 8 bits and 3 samples reports 24
  // bits per pixel.
  std::uint16_t bits = 1, samples = 1;
  if (!TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &h))
    return false;
  TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
  if (w > INT32_MAX || h > INT32_MAX) return false;
  info.Width = int(w);
  info.Height = int(h);
  info.BitsPerPixel = int(bits) * int(samples);
  return true;
}

TDecodeCost DecodeCost(std::span<const std::uint8_t> bytes) {
  TMemoryFile file{bytes};
  TTiffHandle tiff = OpenTiff(file);
  std::uint32_t w = 0, h = 0;
  if (!tiff || !TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &h))
    return {};
  // A tile may be far larger than the picture. libtiff gives 0 for a size
  // that overflows.
  const bool tiled = TIFFIsTiled(tiff.get()) != 0;
  const std::uint64_t count = tiled ? TIFFNumberOfTiles(tiff.get()) : TIFFNumberOfStrips(tiff.get());
  const std::uint64_t size = std::uint64_t(tiled ? TIFFTileSize64(tiff.get()) : TIFFStripSize64(tiff.get()));
  // The division check keeps count * size from overflowing; an empty cost is returned instead.
  if (count == 0 || size == 0 || size > UINT64_MAX / count) return {};
  // The first value is the whole picture as 4-byte RGBA plus one strip or tile buffer, and the
  // second is every strip or tile together. Example: 1000×500 in 50 strips of 40000 bytes gives
  // {2040000, 2000000}.
  return {std::uint64_t(w) * h * 4 + size, count * size};
}

bool Decode(std::span<const std::uint8_t> bytes, TDecodedImage& image) {
  TMemoryFile file{bytes};
  TTiffHandle tiff = OpenTiff(file);
  if (!tiff) return false;
  std::uint32_t w = 0, h = 0;
  if (!TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &h) ||
      !DecodableSize(w, h, 4))
    return false;
  char message[1024] = "";
  // Layouts that libtiff's RGBA reader cannot handle are refused here; the text it writes into
  // message is not used.
  if (!TIFFRGBAImageOK(tiff.get(), message)) return false;
  // Every photometric kind as packed red, green, blue, alpha, top row first,
  // unpacked in place into bytes.
  const std::size_t count = std::size_t(w) * std::size_t(h);
  if (!image.Allocate(int(w), int(h), 4)) return false;
  std::uint8_t* pixels = image.Pixels.get();
  // libtiff fills the w*h*4 bytes from Allocate as one 32-bit word per pixel.
  auto* packed = reinterpret_cast<std::uint32_t*>(pixels);
  if (!TIFFReadRGBAImageOriented(tiff.get(), w, h, packed, ORIENTATION_TOPLEFT, 0)) return false;
  // TIFFGetR/G/B/A extract channels by value from the word, so the bytes come out in R, G, B, A
  // order on any host byte order; memcpy avoids aliasing the buffer as both words and bytes.
  for (std::size_t i = 0; i < count; ++i) {
    std::uint32_t p;
    std::memcpy(&p, pixels + 4 * i, 4);
    const std::uint8_t rgba[4] = {std::uint8_t(TIFFGetR(p)), std::uint8_t(TIFFGetG(p)), std::uint8_t(TIFFGetB(p)),
                                  std::uint8_t(TIFFGetA(p))};
    std::memcpy(pixels + 4 * i, rgba, 4);
  }
  return true;
}

// The struct sizes are recorded as the module was built, so the program can compare them with its
// own and refuse a mismatched module.
constexpr TTiffModuleEntry kEntry{kTiffModuleVersion,
                                  sizeof(TPictureInfo),
                                  sizeof(TDecodedImage),
                                  sizeof(TDecodeCost),
                                  &ReadInfo,
                                  &DecodeCost,
                                  &Decode};

}  // namespace

}  // namespace thumbrix::imaging

// The function is exported with an unmangled name matching kTiffModuleEntryName. It returns the
// address of a static constant, which stays valid while the module is loaded.
extern "C" __attribute__((visibility("default"))) const thumbrix::imaging::TTiffModuleEntry* thumbrix_tiff_module() {
  return &thumbrix::imaging::kEntry;
}
