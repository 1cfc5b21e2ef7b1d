// Raster pictures: the header of each format gives the information
// (raster_headers.cpp), the weight of decoding it decides whether it is
// decoded (decode_cost.cpp), the matching decoder gives the pixels, and the
// resampler the requested size.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "core/byte_reader.h"
#include "imaging/decode_cost.h"
#include "imaging/imaging.h"
#include "imaging/raster_headers.h"

namespace thumbrix {
namespace fs = std::filesystem;
using imaging::kPcxHeaderSize;
using imaging::kPsdGrey;
using imaging::kPsdRgb;
using imaging::PcxCost;
using imaging::PictureInfoOf;
using imaging::ReadPcxHeader;
using imaging::SniffRasterKind;
using imaging::TPcxHeader;
using imaging::TRasterKind;

namespace {

constexpr std::size_t kPcxPaletteSize = 769;  // marker 0x0C and 256 colours at the end of the file
constexpr std::uint8_t kPcxPaletteMarker = 0x0C;

bool ReadablePicture(std::span<const std::uint8_t> bytes) {
  return !bytes.empty() && bytes.size() <= kMaxPictureFileSize;
}

// --- PSD decoder -------------------------------------------------------------

// The merged image of a Photoshop file (version 1, RGB or greyscale, 8 or 16
// bits): channel planes one after the other, raw or in PackBits rows whose
// byte counts precede them. The plane after the colours is transparency;
// further ones (spot colours) are skipped. Photoshop stores the colours of a
// transparent image already laid on white, other writers do not: a pixel is
// shown as its colour, but never darker than white at its transparency, which
// serves both.

// Skips a section that starts with its 32-bit length (past the end: overrun).
void SkipPsdSection(TByteReader& r) { r.Skip(r.U32BE()); }

// Unpacks one PackBits row into `row`; what the data lacks stays zero.
void UnpackBitsRow(std::span<const std::uint8_t> data, std::span<std::uint8_t> row) {
  std::size_t in = 0, out = 0;
  while (in < data.size() && out < row.size()) {
    const int n = static_cast<std::int8_t>(data[in++]);
    if (n >= 0) {
      for (int k = 0; k <= n && in < data.size() && out < row.size(); ++k) row[out++] = data[in++];
    } else if (n != -128 && in < data.size()) {
      const std::uint8_t value = data[in++];
      for (int k = 0; k <= -n && out < row.size(); ++k) row[out++] = value;
    }
  }
}

bool DecodePsd(std::span<const std::uint8_t> bytes, TDecodedImage& image) {
  TByteReader r(bytes);
  r.Seek(4);
  const int version = r.U16BE();
  r.Seek(12);
  const int channels = r.U16BE();
  const std::uint32_t h = r.U32BE(), w = r.U32BE();
  const int depth = r.U16BE(), mode = r.U16BE();
  if (r.Overrun() || version != 1 || (depth != 8 && depth != 16) || w > INT32_MAX || h > INT32_MAX) return false;
  const int planes = mode == kPsdRgb ? 3 : mode == kPsdGrey ? 1 : 0;
  if (planes == 0 || channels < planes || channels > 56 || !imaging::DecodableSize(w, h, planes)) return false;
  SkipPsdSection(r);  // colour mode data
  SkipPsdSection(r);  // image resources
  SkipPsdSection(r);  // layers and masks
  const int compression = r.U16BE();
  if (r.Overrun() || (compression != 0 && compression != 1)) return false;

  const bool hasAlpha = channels > planes;
  const int read = planes + (hasAlpha ? 1 : 0);
  const std::size_t width = w, height = h, rowBytes = width * std::size_t(depth / 8);
  std::vector<std::size_t> rowStart;  // where each row of the planes read starts in `bytes`
  rowStart.reserve(std::size_t(read) * height + 1);
  if (compression == 0) {
    for (std::size_t k = 0; k < std::size_t(read) * height; ++k) rowStart.push_back(r.Position() + k * rowBytes);
  } else {
    std::size_t at = r.Position() + std::size_t(channels) * height * 2;  // the data after the byte counts
    for (std::size_t k = 0; k < std::size_t(read) * height; ++k) {
      rowStart.push_back(at);
      at += r.U16BE();
    }
    if (r.Overrun()) return false;
  }
  rowStart.push_back(SIZE_MAX);

  if (!image.Allocate(int(w), int(h), planes)) return false;
  std::vector<std::uint8_t> row(rowBytes), alpha(hasAlpha ? width * height : 0);
  for (int plane = 0; plane < read; ++plane) {
    for (std::size_t y = 0; y < height; ++y) {
      const std::size_t k = std::size_t(plane) * height + y;
      const std::size_t start = std::min(rowStart[k], bytes.size());
      const std::size_t end = compression == 0 ? start + rowBytes : std::max(start, rowStart[k + 1]);
      std::span<const std::uint8_t> data = bytes.subspan(start, std::min(end, bytes.size()) - start);
      std::fill(row.begin(), row.end(), 0);
      if (compression == 0)
        std::copy(data.begin(), data.end(), row.begin());
      else
        UnpackBitsRow(data, row);
      // 16-bit samples are big-endian: their first byte is the 8-bit value.
      const std::size_t step = std::size_t(depth / 8);
      if (plane == planes) {
        for (std::size_t x = 0; x < width; ++x) alpha[y * width + x] = row[x * step];
      } else {
        std::uint8_t* out = image.Pixels.get() + y * width * std::size_t(planes) + std::size_t(plane);
        for (std::size_t x = 0; x < width; ++x) out[x * std::size_t(planes)] = row[x * step];
      }
    }
  }
  if (hasAlpha) {
    std::uint8_t* p = image.Pixels.get();
    for (std::size_t i = 0; i < width * height; ++i)
      for (int c = 0; c < planes; ++c, ++p) *p = std::max<std::uint8_t>(*p, std::uint8_t(255 - alpha[i]));
  }
  return true;
}

// --- PCX decoder -------------------------------------------------------------

// Run-length encoded scan lines: a byte of 0xC0 or more repeats the next byte
// (its low six bits) times. Runs may cross line ends; runs of length zero
// are skipped, each taking two bytes of the data.
class TPcxRunReader {
 public:
  explicit TPcxRunReader(std::span<const std::uint8_t> data) : Data_(data) {}
  std::uint8_t Next() {
    while (Count_ == 0) {
      if (Pos_ >= Data_.size()) return 0;
      const std::uint8_t b = Data_[Pos_++];
      if (b < 0xC0) return b;
      Count_ = b & 0x3Fu;
      Value_ = Pos_ < Data_.size() ? Data_[Pos_++] : 0;
    }
    --Count_;
    return Value_;
  }
  // True when nothing but zeros can follow.
  bool Exhausted() const { return Count_ == 0 && Pos_ >= Data_.size(); }

 private:
  std::span<const std::uint8_t> Data_;
  std::size_t Pos_ = 0;
  unsigned Count_ = 0;
  std::uint8_t Value_ = 0;
};

bool DecodePcx(std::span<const std::uint8_t> bytes, TDecodedImage& image) {
  TPcxHeader h;
  if (!ReadPcxHeader(TByteReader(bytes), h) || !imaging::DecodableSize(h.Width, h.Height, 3) ||
      PcxCost(h).Work > kMaxDecodeWork)
    return false;
  if (std::int64_t(h.BytesPerLine) * 8 < std::int64_t(h.Width) * h.Bits) return false;
  const bool trueColour = h.Bits == 8 && h.Planes >= 3;
  if (h.Bits == 8 && h.Planes == 2) return false;

  // Palette: 256 colours at the end for 8-bit pictures (grey when absent), the
  // header's 16 colours for the others, black and white for 1-bit ones.
  std::array<std::uint8_t, 3 * 256> palette{};
  if (h.Bits == 8 && h.Planes == 1) {
    if (bytes.size() >= kPcxHeaderSize + kPcxPaletteSize && bytes[bytes.size() - kPcxPaletteSize] == kPcxPaletteMarker)
      std::memcpy(palette.data(), bytes.data() + bytes.size() - 768, 768);
    else
      for (int i = 0; i < 256; ++i) palette[3 * i] = palette[3 * i + 1] = palette[3 * i + 2] = std::uint8_t(i);
  } else if (h.Bits == 1 && h.Planes == 1) {
    palette[3] = palette[4] = palette[5] = 255;
  } else if (!trueColour) {
    std::memcpy(palette.data(), bytes.data() + 16, 48);
  }

  if (!image.Allocate(h.Width, h.Height, 3)) return false;
  TPcxRunReader runs(bytes.subspan(kPcxHeaderSize));
  std::vector<std::uint8_t> line(std::size_t(h.BytesPerLine) * std::size_t(h.Planes));
  const std::size_t rowBytes = std::size_t(h.Width) * 3;
  bool zeroLine = false;  // the previous line was decoded from zeros only
  for (int y = 0; y < h.Height; ++y) {
    std::uint8_t* out = image.Pixels.get() + std::size_t(y) * rowBytes;
    // Once the data is used up every line is the same line of zeros: it is
    // decoded once and copied, so a short file cannot cost a line's work for
    // every line its header claims.
    if (runs.Exhausted()) {
      if (zeroLine) {
        std::memcpy(out, out - rowBytes, rowBytes);
        continue;
      }
      zeroLine = true;
    }
    for (auto& b : line) b = runs.Next();
    for (int x = 0; x < h.Width; ++x, out += 3) {
      if (trueColour) {
        for (int c = 0; c < 3; ++c) out[c] = line[std::size_t(c) * std::size_t(h.BytesPerLine) + std::size_t(x)];
        continue;
      }
      // Index bits from every plane, plane 0 lowest.
      unsigned index = 0;
      const std::size_t bit = std::size_t(x) * std::size_t(h.Bits);
      const unsigned mask = (1u << h.Bits) - 1;
      for (int p = 0; p < h.Planes; ++p) {
        std::uint8_t b = line[std::size_t(p) * std::size_t(h.BytesPerLine) + bit / 8];
        unsigned value = (b >> (8 - h.Bits - bit % 8)) & mask;
        index |= value << (p * h.Bits);
      }
      index &= 0xFF;
      std::memcpy(out, palette.data() + 3 * index, 3);
    }
  }
  return true;
}

// --- BMP run-length encoding ----------------------------------------------------

// 8-bit (RLE8) and 4-bit (RLE4) run-length encoded BMPs, which stb_image
// does not read: runs of one index (two alternating ones for RLE4), absolute
// runs padded to 16 bits, and escapes for line end, picture end and skips.
bool DecodeBmpRle(std::span<const std::uint8_t> bytes, TDecodedImage& image) {
  TByteReader r(bytes);
  r.Seek(10);
  const std::uint32_t dataOffset = r.U32LE(), headerSize = r.U32LE();
  const std::int32_t w = r.S32LE(), h = r.S32LE();
  r.Skip(2);
  const int bits = r.U16LE();
  const std::uint32_t compression = r.U32LE();
  r.Seek(46);
  std::uint32_t colours = r.U32LE();
  if (r.Overrun() || headerSize < 40 || !((compression == 1 && bits == 8) || (compression == 2 && bits == 4)) ||
      !imaging::DecodableSize(w, h, 3))
    return false;
  const std::uint32_t maxColours = 1u << bits;
  if (colours == 0 || colours > maxColours) colours = maxColours;
  std::array<std::uint8_t, 3 * 256> palette{};
  r.Seek(14 + std::uint64_t(headerSize));
  for (std::uint32_t i = 0; i < colours; ++i) {
    auto bgrx = r.Bytes(4);
    if (bgrx.empty()) return false;
    palette[3 * i] = bgrx[2];
    palette[3 * i + 1] = bgrx[1];
    palette[3 * i + 2] = bgrx[0];
  }
  if (!image.Allocate(w, h, 3)) return false;
  std::uint8_t* pixels = image.Pixels.get();
  for (std::size_t i = 0; i < std::size_t(w) * std::size_t(h); ++i) std::memcpy(pixels + 3 * i, palette.data(), 3);
  // Rows are stored bottom-up.
  int x = 0, y = 0;
  auto put = [&](unsigned index) {
    if (x < w && y < h)
      std::memcpy(pixels + (std::size_t(h - 1 - y) * std::size_t(w) + std::size_t(x)) * 3,
                  palette.data() + 3 * (index & 0xFF), 3);
    ++x;
  };
  r.Seek(dataOffset);
  while (r.Has(2) && y < h) {
    const std::uint8_t count = r.U8(), value = r.U8();
    if (count > 0) {
      for (int i = 0; i < count; ++i) put(bits == 8 ? value : (i % 2 == 0 ? value >> 4 : value & 0x0F));
    } else if (value == 0) {
      x = 0;
      ++y;
    } else if (value == 1) {
      break;
    } else if (value == 2) {
      x += r.U8();
      y += r.U8();
    } else {
      const std::size_t length = bits == 8 ? value : (value + 1u) / 2;
      auto run = r.Bytes(length + (length & 1));
      if (run.empty()) break;
      for (int i = 0; i < value; ++i)
        put(bits == 8 ? run[std::size_t(i)]
                      : (i % 2 == 0 ? run[std::size_t(i / 2)] >> 4 : run[std::size_t(i / 2)] & 0x0F));
    }
    if (x > w + 255) break;  // a run far past the line: damaged
  }
  return true;
}

// The file without its empty IDAT chunks, which carry nothing: stb_image
// copies each chunk into a buffer it makes for the first data it sees, and an
// empty first chunk becomes a copy of no bytes into no buffer (a null
// pointer). Empty when the file has no such chunk.
std::vector<std::uint8_t> WithoutEmptyImageChunks(std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t> kept;
  TByteReader r(bytes);
  r.Seek(8);
  std::uint64_t copied = 0;  // bytes before this point are in `kept`, or dropped
  while (r.Has(12)) {
    const std::uint64_t start = r.Position();
    const std::uint32_t length = r.U32BE(), type = r.U32BE();
    if (!r.Has(std::uint64_t(length) + 4)) break;
    r.Skip(std::uint64_t(length) + 4);
    if (type != 0x49444154 || length != 0) continue;  // IDAT
    kept.insert(kept.end(), bytes.begin() + std::ptrdiff_t(copied), bytes.begin() + std::ptrdiff_t(start));
    copied = r.Position();
  }
  if (copied != 0) kept.insert(kept.end(), bytes.begin() + std::ptrdiff_t(copied), bytes.end());
  return kept;
}

// --- Loading -----------------------------------------------------------------

// Decodes the picture at its full size, or where the decoder can scale, at
// no less than minWidth x minHeight.
bool DecodeRaster(std::span<const std::uint8_t> bytes, TRasterKind kind, int minWidth, int minHeight,
                  TDecodedImage& image) {
  switch (kind) {
    case TRasterKind::Jpeg: return imaging::DecodeJpeg(bytes, minWidth, minHeight, image);
    case TRasterKind::Tiff: return imaging::DecodeTiff(bytes, image);
    case TRasterKind::Pcx: return DecodePcx(bytes, image);
    case TRasterKind::Psd: return DecodePsd(bytes, image);
    case TRasterKind::Unknown: return false;
    case TRasterKind::Png: {
      const std::vector<std::uint8_t> kept = WithoutEmptyImageChunks(bytes);
      return imaging::DecodeWithStb(kept.empty() ? bytes : std::span<const std::uint8_t>(kept), image);
    }
    case TRasterKind::Bmp: return imaging::DecodeWithStb(bytes, image) || DecodeBmpRle(bytes, image);
    case TRasterKind::Tga: return imaging::DecodeWithStb(bytes, image);
  }
  return false;
}

// Lays `count` pixels of `Colours` colour bytes and one alpha byte on white,
// dropping the alpha byte, in place. Opaque pixels (most, in most pictures)
// keep their colour as it is, which is what the blend gives them.
template <std::size_t Colours>
void FlattenPixels(std::uint8_t* p, std::size_t count) {
  constexpr std::size_t kFrom = Colours + 1;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* in = p + kFrom * i;
    std::uint8_t* out = p + Colours * i;
    const unsigned a = in[Colours];
    if (a == 255) {
      for (std::size_t c = 0; c < Colours; ++c) out[c] = in[c];
    } else {
      for (std::size_t c = 0; c < Colours; ++c) out[c] = std::uint8_t((in[c] * a + 255 * (255 - a) + 127) / 255);
    }
  }
}

// Lays transparent pixels on white and drops the alpha channel, in place:
// grey and alpha becomes grey, red, green, blue and alpha becomes red, green,
// blue.
void FlattenOnWhite(TDecodedImage& image) {
  if (image.Channels != 2 && image.Channels != 4) return;
  const std::size_t count = std::size_t(image.Width) * std::size_t(image.Height);
  if (image.Channels == 2)
    FlattenPixels<1>(image.Pixels.get(), count);
  else
    FlattenPixels<3>(image.Pixels.get(), count);
  image.Channels -= 1;
}

// Averages blocks of factor x factor pixels in place (blocks at the right and
// bottom edges may be smaller). The resampler's time grows with the pixels it
// reads; this brings a large picture near its target size cheaply first.
// Each band of `factor` rows is first summed down its columns (the bulk of
// the work), then the columns across each block.
void ShrinkByBlocks(TDecodedImage& image, int factor) {
  const std::size_t channels = std::size_t(image.Channels), k = std::size_t(factor);
  const std::size_t w = std::size_t(image.Width), h = std::size_t(image.Height);
  const std::size_t newW = (w + k - 1) / k, newH = (h + k - 1) / k, rowBytes = w * channels;
  std::vector<std::uint32_t> columns(rowBytes);  // at most factor x 255 each
  std::uint8_t* p = image.Pixels.get();
  // Row oy of the result is written over the rows already read.
  for (std::size_t oy = 0; oy < newH; ++oy) {
    const std::size_t rows = std::min(k, h - oy * k);
    std::fill(columns.begin(), columns.end(), 0u);
    for (std::size_t y = oy * k; y < oy * k + rows; ++y) AddBytesToSums(columns.data(), p + y * rowBytes, rowBytes);
    std::uint8_t* out = p + oy * newW * channels;
    for (std::size_t ox = 0; ox < newW; ++ox) {
      const std::size_t cols = std::min(k, w - ox * k);
      const std::uint64_t count = rows * cols;
      const std::uint32_t* block = columns.data() + ox * k * channels;
      for (std::size_t c = 0; c < channels; ++c) {
        std::uint64_t total = 0;  // a block may hold more than 2^24 pixels
        for (std::size_t x = 0; x < cols; ++x) total += block[x * channels + c];
        out[ox * channels + c] = std::uint8_t((total + count / 2) / count);
      }
    }
  }
  image.Width = int(newW);
  image.Height = int(newH);
}

}  // namespace

bool ReadPictureInfo(std::span<const std::uint8_t> bytes, const fs::path& name, TPictureInfo& info) {
  info = {};
  return ReadablePicture(bytes) && PictureInfoOf(bytes, SniffRasterKind(bytes, name), info);
}

namespace {

// What decoding a picture of this kind costs: unknown (refused) when it claims
// more pixels than are ever decoded or than its bytes justify.
TDecodeCost WeighAs(std::span<const std::uint8_t> bytes, TRasterKind kind) {
  TPictureInfo info;
  if (!PictureInfoOf(bytes, kind, info)) return {};
  const std::int64_t pixels = std::int64_t(info.Width) * info.Height;
  if (pixels > kMaxDecodedPixels || !PixelsJustified(pixels, info.BitsPerPixel, bytes.size())) return {};
  return imaging::RasterDecodeCost(bytes, kind, info);
}

}  // namespace

TDecodeCost WeighRasterPicture(std::span<const std::uint8_t> bytes, const fs::path& path) {
  return WeighAs(bytes, SniffRasterKind(bytes, path));
}

bool LoadRasterPicture(std::span<const std::uint8_t> bytes, const fs::path& name, TRaster& raster) {
  if (raster.Width < 1 || raster.Height < 1) return false;
  TDecodedImage image;
  {
    if (!ReadablePicture(bytes)) return false;
    const TRasterKind kind = SniffRasterKind(bytes, name);
    // Weighed before anything is decoded: the pixel count (no more than the
    // file's bytes justify) and the bytes decoded bound the time, the file and
    // the decoder's memory together the memory.
    const TDecodeCost cost = WeighAs(bytes, kind);
    if (cost.Memory > kMaxDecodeBytes || bytes.size() + cost.Memory > kMaxDecodeBytes || cost.Work > kMaxDecodeWork)
      return false;
    if (!DecodeRaster(bytes, kind, raster.Width, raster.Height, image)) return false;
  }
  FlattenOnWhite(image);
  const int factor = std::min(image.Width / raster.Width, image.Height / raster.Height);
  if (factor >= 2) ShrinkByBlocks(image, factor);
  std::vector<std::uint8_t> resized;
  const std::uint8_t* pixels = image.Pixels.get();
  if (image.Width != raster.Width || image.Height != raster.Height) {
    if (!imaging::ResizeImage(image, raster.Width, raster.Height, resized)) return false;
    pixels = resized.data();
  }
  // Grey or red, green, blue rows top-down into blue, green, red rows bottom-up.
  const int w = raster.Width, h = raster.Height;
  const std::size_t channels = std::size_t(image.Channels);
  const std::size_t green = channels >= 3 ? 1 : 0, blue = channels >= 3 ? 2 : 0;
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* in = pixels + std::size_t(y) * std::size_t(w) * channels;
    std::uint8_t* out = raster.Row(h - 1 - y);
    for (int x = 0; x < w; ++x, in += channels, out += 3) {
      out[0] = in[blue];
      out[1] = in[green];
      out[2] = in[0];
    }
  }
  return true;
}

}  // namespace thumbrix
