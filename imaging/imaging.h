// The imaging layer: what the render stage needs from picture files. Raster
// pictures (.jpg family, .bmp, .png, .tif, .pcx, .tga, .psd) are measured and
// loaded at a requested size; vector pictures (.wmf, .emf, .cmx) are measured
// and drawn into a raster of a requested size. Every file is untrusted: sizes
// are checked before anything is allocated, and a damaged file fails cleanly.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/raster.h"

namespace thumbrix {

// Largest picture file read; most pixels decoded at full size on the way to
// the requested size (decoding time grows with them); and most memory one
// picture may take while it is decoded: the file, the decoder's own buffers
// and the decoded pixels together, worked out from the header before anything
// is allocated. Larger pictures are refused. A 24-megapixel baseline camera
// JPEG takes 108 MB (4:2:0) to 144 MB (4:4:4) and is previewed; a progressive
// one of that size would take 180 MB and is refused.
constexpr std::uint64_t kMaxPictureFileSize = 256u << 20;
constexpr std::int64_t kMaxDecodedPixels = std::int64_t(1) << 25;
constexpr std::uint64_t kMaxDecodeBytes = std::uint64_t(144) << 20;
// Most bytes a decoder may produce on the way to the pixels: decompressed
// bytes per line x planes x lines (for JPEG, the samples of every scan).
// Decoding time grows with these rather than with the pixel count, which a
// header can keep small while claiming long lines, many planes, tiles far
// larger than the picture or hundreds of scans. Eight bytes for each pixel
// the pixel limit allows: a real picture decodes one to four bytes per
// pixel and one or two more a pixel for every progressive JPEG scan.
constexpr std::uint64_t kMaxDecodeWork = std::uint64_t(1) << 28;
// Most pixels a picture file's bytes can justify: a floor, and beyond it as
// many as inflate's best ratio (1:1032, above LZW's, PackBits' and RLE's on
// real pictures) can unpack from the file's bytes at the picture's bits per
// pixel. A header claiming more describes pixels the file does not hold
// (decoders fill them with zeros past its end), and the picture is refused.
constexpr std::int64_t kMinJustifiedPixels = std::int64_t(1) << 18;
constexpr std::uint64_t kMaxUnpackRatio = 1032;

// True when a picture of `pixels` pixels of `bitsPerPixel` may come from a
// file of `fileSize` bytes (never beyond kMaxDecodedPixels).
constexpr bool PixelsJustified(std::int64_t pixels, int bitsPerPixel, std::uint64_t fileSize) {
  if (pixels <= kMinJustifiedPixels) return true;
  if (pixels > kMaxDecodedPixels) return false;
  const std::uint64_t bits = std::uint64_t(bitsPerPixel < 1 ? 1 : bitsPerPixel > 0xFFFF ? 0xFFFF : bitsPerPixel);
  const std::uint64_t bytes = fileSize < (std::uint64_t(1) << 40) ? fileSize : std::uint64_t(1) << 40;
  return std::uint64_t(pixels - kMinJustifiedPixels) * bits <= bytes * 8 * kMaxUnpackRatio;
}

struct TPictureInfo {
  int Width = 0;
  int Height = 0;
  int BitsPerPixel = 0;
  std::uint64_t FileSize = 0;  // size on disk in bytes
};

// Reads the header of the raster picture file `bytes`, named `name`: pixel
// size, bits per pixel, size on disk. False when the file is not a raster
// picture this layer knows.
bool ReadPictureInfo(std::span<const std::uint8_t> bytes, const std::filesystem::path& name, TPictureInfo& info);

// Loads the raster picture file `bytes`, named `name`, scaled to exactly
// raster.Width x raster.Height (the raster is already allocated), resampled
// with averaging, transparent parts on white. False when the picture cannot
// be decoded or is too large.
bool LoadRasterPicture(std::span<const std::uint8_t> bytes, const std::filesystem::path& name, TRaster& raster);

// A decoded image at its own size, rows top-down without padding, 8 bits per
// channel: grey (Channels 1), grey and alpha (2), red, green, blue (3) or red,
// green, blue, alpha (4). The pixels are malloc'ed so that a decoder's own
// buffer can be taken over without a copy.
struct TDecodedImage {
  struct TFree {
    void operator()(std::uint8_t* p) const { std::free(p); }
  };
  int Width = 0;
  int Height = 0;
  int Channels = 0;
  std::unique_ptr<std::uint8_t[], TFree> Pixels;

  std::size_t Size() const { return std::size_t(Width) * std::size_t(Height) * std::size_t(Channels); }
  // Allocates zeroed pixels for width x height x channels; false when memory is short.
  bool Allocate(int width, int height, int channels) {
    Pixels.reset(
        static_cast<std::uint8_t*>(std::calloc(std::size_t(width) * std::size_t(height), std::size_t(channels))));
    Width = Pixels ? width : 0;
    Height = Pixels ? height : 0;
    Channels = Pixels ? channels : 0;
    return Pixels != nullptr;
  }
};

// What decoding a raster picture at full size costs, weighed from its
// headers before anything is decoded: the memory the decoder takes besides
// the file, and the bytes it produces (see kMaxDecodeWork). UINT64_MAX when
// the headers do not tell or show damage.
struct TDecodeCost {
  std::uint64_t Memory = UINT64_MAX;
  std::uint64_t Work = UINT64_MAX;
};
TDecodeCost WeighRasterPicture(std::span<const std::uint8_t> bytes, const std::filesystem::path& path);

// Most records a WMF or EMF drawing may hold; more are refused. Each record
// is played on the raster and may cost up to its whole area, so the count,
// not the file size, bounds the drawing time. Real drawings hold hundreds of
// records, detailed clip art a few thousand.
constexpr std::uint64_t kMaxVectorRecords = 1u << 16;

enum class TVectorKind { None, Wmf, Emf, Cmx };

// A vector drawing read from its file and measured; drawn on request.
struct TVectorDrawing {
  TVectorKind Kind = TVectorKind::None;
  std::vector<std::uint8_t> Bytes;
  double Width = 0;  // natural size in pixels at 96 dots per inch
  double Height = 0;
  // What the platform's player made of the drawing while measuring it (a
  // parsed document; where the picture helper measures, the token of the
  // drawing it holds parsed), kept so that drawing does not read it a second
  // time; empty where the platform keeps nothing. Copies share it: a drawing
  // and its copies are drawn on one thread.
  std::shared_ptr<void> Player;
};

// Most bytes of a vector picture file drawn; larger files are refused.
constexpr std::uint64_t kMaxVectorFileSize = 64u << 20;

// Takes and measures the vector picture file `bytes`, named `name`. False
// when it is too large, not a drawing of a kind this build can draw, or has
// no extent.
bool LoadVectorDrawing(std::span<const std::uint8_t> bytes, const std::filesystem::path& name, TVectorDrawing& drawing);

// Draws the drawing to fill `raster` (already allocated and filled), keeping
// its aspect. False when the drawing cannot be drawn.
bool DrawVectorDrawing(const TVectorDrawing& drawing, TRaster& raster);

namespace imaging {

// The platform parts behind the layer (one implementation per target).
bool ReadTiffInfo(std::span<const std::uint8_t> bytes, TPictureInfo& info);
bool DecodeTiff(std::span<const std::uint8_t> bytes, TDecodedImage& image);
// What decoding a TIFF costs: the picture as four bytes a pixel and a
// buffer for one strip or tile; every strip or tile of every plane decoded.
TDecodeCost TiffDecodeCost(std::span<const std::uint8_t> bytes);
bool MeasureVector(TVectorDrawing& drawing);
bool RenderVector(const TVectorDrawing& drawing, TRaster& raster);

// JPEG at no less than minWidth x minHeight where the decoder can scale
// (libjpeg-turbo's DCT scaling to 1/2, 1/4 or 1/8, through the JPEG module),
// else at full size (stb_image: on Windows, whose previews keep their pixels,
// and where the module is missing). Grey stays grey; CMYK becomes RGB.
bool DecodeJpeg(std::span<const std::uint8_t> bytes, int minWidth, int minHeight, TDecodedImage& image);

// JPEG, PNG, BMP and TGA through stb_image, with the picture's own
// channels (grey stays grey); resampling through stb_image_resize, keeping
// the channels.
bool DecodeWithStb(std::span<const std::uint8_t> bytes, TDecodedImage& image);
bool ResizeImage(const TDecodedImage& image, int width, int height, std::vector<std::uint8_t>& out);

// True when a picture of width x height may be decoded at full size by a
// decoder that takes `bytesPerPixel` bytes of memory per pixel.
constexpr bool DecodableSize(std::int64_t width, std::int64_t height, std::int64_t bytesPerPixel) {
  return width >= 1 && height >= 1 && width <= (1 << 16) && height <= (1 << 16) &&
         width * height <= kMaxDecodedPixels && std::uint64_t(width * height * bytesPerPixel) <= kMaxDecodeBytes;
}

}  // namespace imaging

}  // namespace thumbrix
