// Raster pictures: the header of each format gives the information, the
// matching decoder the pixels, and the resampler the requested size.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include <zlib.h>

#include "core/byte_reader.h"
#include "core/file_access.h"
#include "imaging/imaging.h"

namespace thumbrix {
namespace fs = std::filesystem;

namespace {

enum class TRasterKind { Unknown, Jpeg, Png, Bmp, Tiff, Pcx, Tga, Psd };

constexpr std::array<std::uint8_t, 8> kPngSignature{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
constexpr std::size_t kPcxHeaderSize = 128;
constexpr std::size_t kPcxPaletteSize = 769;  // marker 0x0C and 256 colours at the end of the file
constexpr std::uint8_t kPcxPaletteMarker = 0x0C;

bool StartsWith(std::span<const std::uint8_t> bytes, std::initializer_list<std::uint8_t> prefix) {
  return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

// The format by its signature; TGA has none and goes by its extension.
TRasterKind SniffRasterKind(std::span<const std::uint8_t> bytes, const fs::path& path) {
  if (bytes.size() >= 8 && std::equal(kPngSignature.begin(), kPngSignature.end(), bytes.begin()))
    return TRasterKind::Png;
  if (StartsWith(bytes, {0xFF, 0xD8})) return TRasterKind::Jpeg;
  if (StartsWith(bytes, {'B', 'M'})) return TRasterKind::Bmp;
  if (StartsWith(bytes, {'I', 'I', 42, 0}) || StartsWith(bytes, {'M', 'M', 0, 42}) ||
      StartsWith(bytes, {'I', 'I', 43, 0}) || StartsWith(bytes, {'M', 'M', 0, 43}))
    return TRasterKind::Tiff;
  if (StartsWith(bytes, {'8', 'B', 'P', 'S'})) return TRasterKind::Psd;
  if (StartsWith(bytes, {0x0A}) && bytes.size() >= kPcxHeaderSize && bytes[2] <= 1) return TRasterKind::Pcx;
  if (LowerExtension(path.filename()) == ".tga") return TRasterKind::Tga;
  return TRasterKind::Unknown;
}

bool ReadablePicture(std::span<const std::uint8_t> bytes) {
  return !bytes.empty() && bytes.size() <= kMaxPictureFileSize;
}

// --- Headers ---------------------------------------------------------------

bool BmpInfo(TByteReader r, TPictureInfo& info) {
  r.Seek(14);
  std::uint32_t headerSize = r.U32LE();
  if (headerSize == 12) {  // OS/2 core header
    info.Width = r.U16LE();
    info.Height = r.U16LE();
    r.Skip(2);
    info.BitsPerPixel = r.U16LE();
  } else {
    info.Width = r.S32LE();
    std::int64_t h = r.S32LE();  // negative: rows stored top-down
    info.Height = int(std::min<std::int64_t>(h < 0 ? -h : h, INT32_MAX));
    r.Skip(2);
    info.BitsPerPixel = r.U16LE();
  }
  return !r.Overrun();
}

bool PngInfo(TByteReader r, TPictureInfo& info) {
  r.Seek(12);
  if (r.U32BE() != 0x49484452) return false;  // "IHDR"
  std::uint32_t w = r.U32BE(), h = r.U32BE();
  int depth = r.U8(), colourType = r.U8();
  int channels = 0;
  switch (colourType) {
    case 0: channels = 1; break;  // grey
    case 2: channels = 3; break;  // RGB
    case 3: channels = 1; break;  // palette
    case 4: channels = 2; break;  // grey and alpha
    case 6: channels = 4; break;  // RGBA
    default: return false;
  }
  if (r.Overrun() || w > INT32_MAX || h > INT32_MAX) return false;
  info.Width = int(w);
  info.Height = int(h);
  info.BitsPerPixel = depth * channels;
  return true;
}

// The first start-of-frame of a JPEG: size, precision, components with their
// sampling factors, and whether the scans are progressive.
struct TJpegFrame {
  int Width = 0, Height = 0, Precision = 0, Components = 0;
  bool Progressive = false;
  std::array<int, 4> Id{}, H{}, V{};  // identifiers and sampling factors of the first four components
};

// Walks the marker segments to the first start-of-frame.
bool ReadJpegFrame(TByteReader r, TJpegFrame& frame) {
  r.Seek(2);
  while (!r.Overrun() && !r.AtEnd()) {
    if (r.U8() != 0xFF) return false;
    std::uint8_t marker = r.U8();
    while (marker == 0xFF && !r.AtEnd()) marker = r.U8();                // fill bytes
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue;  // no length
    if (marker == 0xD9 || marker == 0xDA) return false;                  // end or scan before any frame
    std::uint16_t length = r.U16BE();
    if (length < 2) return false;
    bool isFrame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (isFrame) {
      frame.Progressive = (marker & 0x03) == 0x02;  // SOF2, SOF6, SOF10, SOF14
      frame.Precision = r.U8();
      frame.Height = r.U16BE();
      frame.Width = r.U16BE();
      frame.Components = r.U8();
      for (int i = 0; i < std::min(frame.Components, 4); ++i) {
        frame.Id[std::size_t(i)] = r.U8();
        const std::uint8_t sampling = r.U8();
        frame.H[std::size_t(i)] = sampling >> 4;
        frame.V[std::size_t(i)] = sampling & 0x0F;
        r.Skip(1);
      }
      return !r.Overrun();
    }
    r.Skip(length - 2u);
  }
  return false;
}

bool JpegInfo(TByteReader r, TPictureInfo& info) {
  TJpegFrame frame;
  if (!ReadJpegFrame(r, frame)) return false;
  info.Width = frame.Width;
  info.Height = frame.Height;
  info.BitsPerPixel = frame.Precision * frame.Components;
  return true;
}

bool TgaInfo(TByteReader r, TPictureInfo& info) {
  std::uint8_t imageType = r.At(2);
  if (!(imageType == 1 || imageType == 2 || imageType == 3 || imageType == 9 || imageType == 10 || imageType == 11))
    return false;
  r.Seek(12);
  info.Width = r.U16LE();
  info.Height = r.U16LE();
  info.BitsPerPixel = r.U8();
  return !r.Overrun();
}

struct TPcxHeader {
  int Bits = 0, Planes = 0, Width = 0, Height = 0, BytesPerLine = 0;
};

bool ReadPcxHeader(TByteReader r, TPcxHeader& h) {
  if (r.Size() < kPcxHeaderSize || r.At(0) != 0x0A) return false;
  r.Seek(3);
  h.Bits = r.U8();
  int xMin = r.U16LE(), yMin = r.U16LE(), xMax = r.U16LE(), yMax = r.U16LE();
  r.Seek(65);
  h.Planes = r.U8();
  h.BytesPerLine = r.U16LE();
  h.Width = xMax - xMin + 1;
  h.Height = yMax - yMin + 1;
  return h.Width >= 1 && h.Height >= 1 && h.Planes >= 1 && h.Planes <= 4 &&
         (h.Bits == 1 || h.Bits == 2 || h.Bits == 4 || h.Bits == 8);
}

bool PcxInfo(TByteReader r, TPictureInfo& info) {
  TPcxHeader h;
  if (!ReadPcxHeader(r, h)) return false;
  info.Width = h.Width;
  info.Height = h.Height;
  info.BitsPerPixel = h.Bits * h.Planes;
  return true;
}

bool PsdInfo(TByteReader r, TPictureInfo& info) {
  r.Seek(12);
  int channels = r.U16BE();
  std::uint32_t h = r.U32BE(), w = r.U32BE();
  int depth = r.U16BE();
  if (r.Overrun() || w > INT32_MAX || h > INT32_MAX) return false;
  // A PSD has 1 to 56 channels of 1, 8, 16 or 32 bits; anything else is damage.
  if (channels < 1 || channels > 56 || (depth != 1 && depth != 8 && depth != 16 && depth != 32)) return false;
  info.Width = int(w);
  info.Height = int(h);
  info.BitsPerPixel = depth * channels;
  return true;
}

// --- PSD decoder -------------------------------------------------------------

// The merged image of a Photoshop file (version 1, RGB or greyscale, 8 or 16
// bits): channel planes one after the other, raw or in PackBits rows whose
// byte counts precede them. The plane after the colours is transparency;
// further ones (spot colours) are skipped. Photoshop stores the colours of a
// transparent image already laid on white, other writers do not: a pixel is
// shown as its colour, but never darker than white at its transparency, which
// serves both.
constexpr int kPsdRgb = 3, kPsdGrey = 1;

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

// The bytes DecodePsd unpacks: a line of every plane it reads (the colours
// and the transparency) for every row.
std::uint64_t PsdWork(std::span<const std::uint8_t> bytes) {
  TByteReader r(bytes);
  r.Seek(12);
  const std::uint64_t channels = r.U16BE(), h = r.U32BE(), w = r.U32BE(), depth = r.U16BE(), mode = r.U16BE();
  if (r.Overrun()) return UINT64_MAX;
  const std::uint64_t planes = mode == kPsdRgb ? 3 : 1;
  return w * h * ((depth + 7) / 8) * std::min(channels, planes + 1);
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

// What a PCX costs: each line decodes its bytes in every plane, however few
// pixels it has.
TDecodeCost PcxCost(const TPcxHeader& h) {
  const std::uint64_t line = std::uint64_t(h.BytesPerLine) * std::uint64_t(h.Planes);
  return {std::uint64_t(h.Width) * std::uint64_t(h.Height) * 3 + line, line * std::uint64_t(h.Height)};
}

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

// --- Decoder memory ------------------------------------------------------------
//
// What decoding a picture at full size costs in memory, worked out from its
// header the way the decoders allocate, so that a small file claiming a huge
// picture is refused before anything is allocated.

// Hands each marker segment of a JPEG (marker, then the bytes after its
// length) to `onSegment`, in file order. Segments are skipped by their
// lengths, entropy-coded data byte by byte (0xFF is followed there by 0 for a
// stuffed byte, a restart marker, or the next segment's marker): every byte
// is looked at once.
template <typename OnSegment>
void ForEachJpegSegment(std::span<const std::uint8_t> bytes, OnSegment&& onSegment) {
  std::size_t at = 2;
  while (at + 4 <= bytes.size()) {
    if (bytes[at] != 0xFF) {
      ++at;
      continue;
    }
    const std::uint8_t marker = bytes[at + 1];
    if (marker == 0xFF) {
      ++at;
      continue;
    }
    if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
      at += 2;
      continue;
    }
    if (marker == 0xD9) break;
    const std::size_t length = std::max<std::size_t>(std::size_t(bytes[at + 2]) << 8 | bytes[at + 3], 2);
    onSegment(marker, bytes.subspan(at + 4, std::min(length - 2, bytes.size() - (at + 4))));
    at += 2 + length;
  }
}

// True when no Huffman table of the file holds more than 256 codes. Our
// stb_image writes past its code-length table for such a table instead of
// refusing it.
bool JpegHuffmanTablesFit(std::span<const std::uint8_t> bytes) {
  bool fit = true;
  ForEachJpegSegment(bytes, [&](std::uint8_t marker, std::span<const std::uint8_t> body) {
    if (marker != 0xC4) return;
    TByteReader r(body);
    while (fit && r.Remaining() >= 17) {
      r.Skip(1);  // class and number
      unsigned codes = 0;
      for (int i = 0; i < 16; ++i) codes += r.U8();
      fit = codes <= 256;
      r.Skip(codes);
    }
  });
  return fit;
}

// The samples of each component's plane, padded to whole MCUs.
std::array<std::uint64_t, 4> JpegPlaneSamples(const TJpegFrame& f) {
  int hMax = 1, vMax = 1;
  for (int i = 0; i < f.Components; ++i) {
    hMax = std::max(hMax, std::clamp(f.H[std::size_t(i)], 1, 4));
    vMax = std::max(vMax, std::clamp(f.V[std::size_t(i)], 1, 4));
  }
  const std::uint64_t mcuColumns = (std::uint64_t(f.Width) + 8u * unsigned(hMax) - 1) / (8u * unsigned(hMax));
  const std::uint64_t mcuRows = (std::uint64_t(f.Height) + 8u * unsigned(vMax) - 1) / (8u * unsigned(vMax));
  std::array<std::uint64_t, 4> planes{};
  for (int i = 0; i < std::min(f.Components, 4); ++i) {
    planes[std::size_t(i)] = mcuColumns * 8u * unsigned(std::clamp(f.H[std::size_t(i)], 1, 4)) * mcuRows * 8u *
                             unsigned(std::clamp(f.V[std::size_t(i)], 1, 4));
  }
  return planes;
}

// The samples every scan decodes: for each start-of-scan, the planes of the
// components it names. Each scan is a pass over all its blocks however little
// data it holds, and a progressive file may have any number of them.
std::uint64_t JpegScanSamples(std::span<const std::uint8_t> bytes, const TJpegFrame& f) {
  const std::array<std::uint64_t, 4> planes = JpegPlaneSamples(f);
  std::uint64_t total = 0;
  ForEachJpegSegment(bytes, [&](std::uint8_t marker, std::span<const std::uint8_t> body) {
    if (marker != 0xDA || body.empty()) return;
    TByteReader scan(body);
    const int count = scan.U8();
    for (int k = 0; k < count && scan.Has(2); ++k) {
      const int id = scan.U8();
      scan.Skip(1);  // table selectors
      for (int i = 0; i < std::min(f.Components, 4); ++i)
        if (f.Id[std::size_t(i)] == id) {
          total += planes[std::size_t(i)];
          break;
        }
    }
  });
  return total;
}

// stb_image's JPEG decoder. Memory: a plane per component padded to whole
// MCUs, for progressive files 16-bit coefficients of every plane as well, and
// the output of one (grey) or three channels. Work: the samples of every
// scan, and for progressive files a last pass over every plane. libjpeg-turbo
// (the JPEG module) takes less of both: a few rows of each plane, the
// coefficients only for progressive files, and its output at the scale
// decoded; the same weighing bounds both decoders.
TDecodeCost JpegCost(std::span<const std::uint8_t> bytes) {
  TJpegFrame f;
  if (!ReadJpegFrame(TByteReader(bytes), f) || f.Components < 1 || f.Components > 4) return {};
  if (!JpegHuffmanTablesFit(bytes)) return {};
  std::uint64_t planes = 0;
  for (std::uint64_t p : JpegPlaneSamples(f)) planes += p;
  const std::uint64_t output = std::uint64_t(f.Width) * std::uint64_t(f.Height) * (f.Components >= 3 ? 3u : 1u);
  return {planes * (f.Progressive ? 3u : 1u) + output,
          JpegScanSamples(bytes, f) + (f.Progressive ? planes : 0) + output};
}

// One row of PNG image data: the filter byte and the packed samples.
std::uint64_t PngRowBytes(std::uint64_t width, unsigned channels, unsigned depth) {
  return 1 + (width * channels * depth + 7) / 8;
}

// A PNG's header and the data its IDAT chunks hold.
struct TPngLayout {
  std::uint32_t Width = 0, Height = 0;
  unsigned Depth = 0, Channels = 0;  // samples per pixel as stored (1 for palette indices)
  bool Palette = false, Transparency = false, Interlaced = false;
  std::vector<std::span<const std::uint8_t>> Data;
  std::uint64_t DataBytes() const {  // the image data the header promises, filter bytes included
    if (!Interlaced) return std::uint64_t(Height) * PngRowBytes(Width, Channels, Depth);
    // Adam7: seven passes over sub-images, each with its own rows.
    static constexpr int kPass[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                        {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    std::uint64_t total = 0;
    for (const auto& p : kPass) {
      const std::uint64_t w = (std::uint64_t(Width) + unsigned(p[2] - p[0] - 1)) / unsigned(p[2]);
      const std::uint64_t h = (std::uint64_t(Height) + unsigned(p[3] - p[1] - 1)) / unsigned(p[3]);
      if (w > 0 && h > 0) total += h * PngRowBytes(w, Channels, Depth);
    }
    return total;
  }
};

bool ReadPngLayout(std::span<const std::uint8_t> bytes, TPngLayout& png) {
  TByteReader r(bytes);
  r.Seek(8);
  bool header = false;
  while (r.Has(12)) {
    const std::uint32_t length = r.U32BE(), type = r.U32BE();
    // A chunk that runs past the end of the file: stb_image reserves memory
    // for its claimed length before finding the data missing, and fails.
    if (!r.Has(std::uint64_t(length) + 4)) return false;
    const auto body = r.Bytes(length);
    r.Skip(4);                                            // CRC
    if (type == 0x49484452 && length >= 13 && !header) {  // IHDR (a second one is damage stb refuses)
      TByteReader h(body);
      png.Width = h.U32BE();
      png.Height = h.U32BE();
      png.Depth = h.U8();
      const int colourType = h.U8();
      h.Skip(2);
      png.Interlaced = h.U8() != 0;
      png.Palette = colourType == 3;
      png.Channels = colourType == 2 ? 3u : colourType == 4 ? 2u : colourType == 6 ? 4u : 1u;
      header = png.Depth >= 1 && png.Depth <= 16;
    } else if (type == 0x74524E53) {  // tRNS
      png.Transparency = true;
    } else if (type == 0x49444154) {  // IDAT
      png.Data.push_back(body);
    } else if (type == 0x49454E44) {  // IEND
      break;
    }
  }
  return header;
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

// stb_image's PNG decoder: the inflated image data (grown to twice the
// estimate for interlaced files), the unfiltered pixels (an alpha channel
// added for tRNS; for interlaced files a pass at a time beside them), then
// palette expansion beside the indices or 16-to-8-bit conversion beside the
// 16-bit pixels.
std::uint64_t PngDecoderBytes(const TPngLayout& png) {
  const std::uint64_t pixels = std::uint64_t(png.Width) * png.Height;
  const unsigned bytesPerSample = png.Depth == 16 ? 2 : 1;
  const unsigned outChannels = png.Palette ? 1 : png.Channels + (png.Transparency ? 1 : 0);
  const std::uint64_t raw = png.DataBytes() * (png.Interlaced ? 2 : 1);
  const std::uint64_t out = pixels * outChannels * bytesPerSample;
  std::uint64_t peak = raw + out + (png.Interlaced ? out / 2 : 0);
  if (png.Palette) peak = raw + out + pixels * 4;
  if (bytesPerSample == 2) peak = std::max(peak, out + pixels * outChannels);
  return peak;
}

// True when the image data inflates to no more than the header promises.
// stb_image grows its buffer for whatever the stream holds, so a few
// kilobytes of compressed zeros could otherwise take gigabytes.
bool PngDataFits(const TPngLayout& png) {
  const std::uint64_t limit = png.DataBytes();
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  std::array<std::uint8_t, 1 << 16> scratch;
  std::uint64_t total = 0;
  int status = Z_OK;
  for (auto part : png.Data) {
    z.next_in = const_cast<Bytef*>(part.data());
    z.avail_in = uInt(part.size());
    while (z.avail_in > 0 && status == Z_OK && total <= limit) {
      z.next_out = scratch.data();
      z.avail_out = uInt(scratch.size());
      status = inflate(&z, Z_NO_FLUSH);
      total += scratch.size() - z.avail_out;
      if (status == Z_BUF_ERROR && z.avail_in > 0) status = Z_OK;
    }
    if (status != Z_OK || total > limit) break;
  }
  inflateEnd(&z);
  return total <= limit;
}

// What decoding the picture at full size costs: memory besides the file, and
// the bytes decoded (unknown: UINT64_MAX).
TDecodeCost CostOf(std::span<const std::uint8_t> bytes, TRasterKind kind, const TPictureInfo& info) {
  const std::uint64_t pixels = std::uint64_t(info.Width) * std::uint64_t(info.Height);
  switch (kind) {
    case TRasterKind::Jpeg: return JpegCost(bytes);
    case TRasterKind::Png: {
      TPngLayout png;
      if (!ReadPngLayout(bytes, png)) return {};
      const std::uint64_t need = PngDecoderBytes(png);
      if (need > kMaxDecodeBytes || !PngDataFits(png)) return {};
      return {need, png.DataBytes() * (png.Interlaced ? 2u : 1u) + pixels * 4};
    }
    // stb_image: the output only; lines of at most four bytes a pixel.
    case TRasterKind::Bmp:
    case TRasterKind::Tga: return {pixels * 4, pixels * 4};
    case TRasterKind::Psd: return {pixels * 4, PsdWork(bytes)};  // the colours and the transparency
    case TRasterKind::Pcx: {
      TPcxHeader h;
      return ReadPcxHeader(TByteReader(bytes), h) ? PcxCost(h) : TDecodeCost{};
    }
    case TRasterKind::Tiff: return imaging::TiffDecodeCost(bytes);
    case TRasterKind::Unknown: break;
  }
  return {};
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

// The header's information of a picture file's bytes.
bool PictureInfoOf(std::span<const std::uint8_t> bytes, TRasterKind kind, TPictureInfo& info) {
  info = {};
  TPictureInfo found;
  found.FileSize = bytes.size();
  TByteReader r(bytes);
  bool ok = false;
  switch (kind) {
    case TRasterKind::Bmp: ok = BmpInfo(r, found); break;
    case TRasterKind::Png: ok = PngInfo(r, found); break;
    case TRasterKind::Jpeg: ok = JpegInfo(r, found); break;
    case TRasterKind::Tga: ok = TgaInfo(r, found); break;
    case TRasterKind::Pcx: ok = PcxInfo(r, found); break;
    case TRasterKind::Psd: ok = PsdInfo(r, found); break;
    case TRasterKind::Tiff: ok = imaging::ReadTiffInfo(bytes, found); break;
    case TRasterKind::Unknown: break;
  }
  if (!ok || found.Width < 1 || found.Height < 1) return false;
  info = found;
  return true;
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
  return CostOf(bytes, kind, info);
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
