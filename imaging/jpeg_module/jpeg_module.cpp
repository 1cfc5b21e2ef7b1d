// The JPEG module: JPEG through libjpeg-turbo, at the smallest DCT scale that
// still gives the size asked for. Built as a module of its own and opened by
// imaging/jpeg_linux.cpp on the first JPEG picture.
//
// libjpeg leaves a decode that fails by longjmp from deep inside its own
// frames. The decode is therefore one plain routine whose state lives in a
// plain struct of the caller's: no frame the jump leaves holds an object with
// a destructor, and the one cleanup path frees what libjpeg and the routine
// took.

#include <algorithm>
#include <csetjmp>
#include <cstdio>  // jpeglib.h uses FILE and size_t without including their headers
#include <cstdlib>

#include <jpeglib.h>

#include "imaging/imaging.h"
#include "imaging/jpeg_module.h"

namespace thumbrix::imaging {

namespace {

// Most scans a picture may have: an encoder writes at most a few dozen, while
// a hostile progressive file may hold thousands of nearly empty ones, each a
// pass over every block (libjpeg-turbo's own limit for untrusted input).
constexpr int kMaxJpegScans = 500;

// The DCT scales tried, smallest first: 1/8, 1/4, 1/2, full size.
constexpr int kScaleDenominators[] = {8, 4, 2, 1};

struct TJpegErrors {
  jpeg_error_mgr Manager;  // first: libjpeg passes a pointer to it, which is a pointer to this
  std::jmp_buf Escape;
};

// Everything one decode holds, owned by the caller (trivially destructible).
struct TJpegDecode {
  jpeg_decompress_struct Info;
  TJpegErrors Errors;
  jpeg_progress_mgr Progress;
  std::uint8_t* Pixels;  // malloc'ed; handed over on success, freed on failure
  int Width, Height, Channels;
};

[[noreturn]] void LeaveDecode(j_common_ptr info) { std::longjmp(reinterpret_cast<TJpegErrors*>(info->err)->Escape, 1); }

// Warnings (a file cut short, corrupt entropy data) are counted, not printed:
// the picture shows what the file holds.
void CountWarning(j_common_ptr info, int level) {
  if (level < 0) ++info->err->num_warnings;
}
void PrintNothing(j_common_ptr) {}

void LimitScans(j_common_ptr info) {
  if (reinterpret_cast<j_decompress_ptr>(info)->input_scan_number > kMaxJpegScans) LeaveDecode(info);
}

// Adobe's CMYK (and YCCK, which libjpeg turns into CMYK) is stored inverted:
// each colour is its ink's complement, darkened by the black's.
std::uint8_t Darken(unsigned value, unsigned black) {
  const unsigned t = value * black + 128;
  return std::uint8_t((t + (t >> 8)) >> 8);
}

// Decodes into d->Pixels. False on any error, with everything libjpeg and
// this routine took freed. Only plain values live in this frame, and none
// that changes after setjmp is read after the jump.
bool DecodeJpegPlain(const std::uint8_t* data, unsigned long size, int minWidth, int minHeight, TJpegDecode* d) {
  d->Info.err = jpeg_std_error(&d->Errors.Manager);
  d->Errors.Manager.error_exit = &LeaveDecode;
  d->Errors.Manager.emit_message = &CountWarning;
  d->Errors.Manager.output_message = &PrintNothing;
  d->Pixels = nullptr;
  if (setjmp(d->Errors.Escape)) {
    jpeg_destroy_decompress(&d->Info);
    std::free(d->Pixels);
    d->Pixels = nullptr;
    return false;
  }
  jpeg_create_decompress(&d->Info);
  // No backing store: a coefficient buffer beyond this fails rather than
  // grows (the caller has weighed the picture's memory before).
  d->Info.mem->max_memory_to_use = long(kMaxDecodeBytes);
  d->Progress = {};
  d->Progress.progress_monitor = &LimitScans;
  d->Info.progress = &d->Progress;
  jpeg_mem_src(&d->Info, data, size);
  jpeg_read_header(&d->Info, TRUE);
  if (!DecodableSize(d->Info.image_width, d->Info.image_height, 1)) LeaveDecode(j_common_ptr(&d->Info));

  const bool cmyk = d->Info.jpeg_color_space == JCS_CMYK || d->Info.jpeg_color_space == JCS_YCCK;
  d->Info.out_color_space = d->Info.num_components == 1 ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : JCS_RGB;
  for (const int denominator : kScaleDenominators) {
    d->Info.scale_num = 1;
    d->Info.scale_denom = unsigned(denominator);
    jpeg_calc_output_dimensions(&d->Info);
    if (d->Info.output_width >= unsigned(minWidth) && d->Info.output_height >= unsigned(minHeight)) break;
  }
  jpeg_start_decompress(&d->Info);
  const unsigned channels = d->Info.out_color_space == JCS_GRAYSCALE ? 1 : 3;
  if (d->Info.output_components != int(cmyk ? 4 : channels)) LeaveDecode(j_common_ptr(&d->Info));
  const std::size_t width = d->Info.output_width, height = d->Info.output_height;
  const std::size_t rowBytes = width * channels;
  JSAMPARRAY cmykRow =
      cmyk ? (*d->Info.mem->alloc_sarray)(j_common_ptr(&d->Info), JPOOL_IMAGE, JDIMENSION(width * 4), 1) : nullptr;
  d->Pixels = static_cast<std::uint8_t*>(std::malloc(rowBytes * height));
  if (!d->Pixels) LeaveDecode(j_common_ptr(&d->Info));
  while (d->Info.output_scanline < height) {
    std::uint8_t* out = d->Pixels + std::size_t(d->Info.output_scanline) * rowBytes;
    JSAMPROW row = cmyk ? cmykRow[0] : out;
    if (jpeg_read_scanlines(&d->Info, &row, 1) != 1) LeaveDecode(j_common_ptr(&d->Info));
    if (!cmyk) continue;
    for (std::size_t x = 0; x < width; ++x, out += 3) {
      const std::uint8_t* in = row + 4 * x;
      for (int c = 0; c < 3; ++c) out[c] = Darken(in[c], in[3]);
    }
  }
  d->Width = int(width);
  d->Height = int(height);
  d->Channels = int(channels);
  // What follows the last scan line (trailing markers, unread scans) is of no
  // use: the decoder is dropped without reading it.
  jpeg_destroy_decompress(&d->Info);
  return true;
}

bool Decode(std::span<const std::uint8_t> bytes, int minWidth, int minHeight, TDecodedImage& image) {
  if (bytes.empty() || bytes.size() > std::size_t(INT32_MAX)) return false;
  TJpegDecode d{};
  if (!DecodeJpegPlain(bytes.data(), static_cast<unsigned long>(bytes.size()), std::max(minWidth, 1),
                       std::max(minHeight, 1), &d))
    return false;
  image.Pixels.reset(d.Pixels);
  image.Width = d.Width;
  image.Height = d.Height;
  image.Channels = d.Channels;
  return true;
}

constexpr TJpegModuleEntry kEntry{kJpegModuleVersion, sizeof(TDecodedImage), &Decode};

}  // namespace

}  // namespace thumbrix::imaging

extern "C" __attribute__((visibility("default"))) const thumbrix::imaging::TJpegModuleEntry* thumbrix_jpeg_module() {
  return &thumbrix::imaging::kEntry;
}
