/*
 * Identifies a raster format from its leading bytes and reads the picture's size and bits per
 * pixel from its header without decoding any pixels. SniffRasterKind picks the format, and
 * PictureInfoOf sends the bytes to that format's header reader. Each reader gets its own
 * TByteReader copy, so seeks in one never move another. Results are kept only when width and
 * height are both at least 1. ReadJpegFrame and ReadPcxHeader are also used by the decoders in
 * raster_picture.cpp.
 */
#include "imaging/raster_headers.h"

#include <algorithm>
#include <climits>
#include <initializer_list>

#include "core/file_names.h"

namespace thumbrix::imaging {
namespace fs = std::filesystem;

namespace {

constexpr std::array<std::uint8_t, 8> kPngSignature{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

bool StartsWith(std::span<const std::uint8_t> bytes, std::initializer_list<std::uint8_t> prefix) {
  return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

// The 14-byte file header comes first, then an info header. A size of 12 means 16-bit width and
// height; any other size is read as signed 32-bit fields. The skipped 2 bytes are the plane count.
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
    // The magnitude is taken in 64 bits so that -2147483648 does not overflow. It becomes
    // 2147483648 and is then clamped to INT32_MAX.
    std::int64_t h = r.S32LE();  // negative: rows stored top-down
    info.Height = int(std::min<std::int64_t>(h < 0 ? -h : h, INT32_MAX));
    r.Skip(2);
    info.BitsPerPixel = r.U16LE();
  }
  return !r.Overrun();
}

bool PngInfo(TByteReader r, TPictureInfo& info) {
  r.Seek(12);
  // IHDR sits at offset 12: the 8-byte signature, then the chunk's 4-byte length.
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
  // Bit depth is per channel, so 16-bit RGBA gives 16 × 4 = 64.
  info.BitsPerPixel = depth * channels;
  return true;
}

bool JpegInfo(TByteReader r, TPictureInfo& info) {
  TJpegFrame frame;
  if (!ReadJpegFrame(r, frame)) return false;
  info.Width = frame.Width;
  info.Height = frame.Height;
  // For example, 8-bit precision with 3 components gives 24.
  info.BitsPerPixel = frame.Precision * frame.Components;
  return true;
}

bool TgaInfo(TByteReader r, TPictureInfo& info) {
  // Only types 1, 2 and 3 and their run-length forms 9, 10 and 11 are accepted, because TGA has no
  // signature to confirm the guess made from the extension.
  std::uint8_t imageType = r.At(2);
  if (!(imageType == 1 || imageType == 2 || imageType == 3 || imageType == 9 || imageType == 10 || imageType == 11))
    return false;
  r.Seek(12);
  info.Width = r.U16LE();
  info.Height = r.U16LE();
  info.BitsPerPixel = r.U8();
  return !r.Overrun();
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
  // PSD stores the height before the width.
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

}  // namespace

TRasterKind SniffRasterKind(std::span<const std::uint8_t> bytes, const fs::path& path) {
  if (bytes.size() >= 8 && std::equal(kPngSignature.begin(), kPngSignature.end(), bytes.begin()))
    return TRasterKind::Png;
  if (StartsWith(bytes, {0xFF, 0xD8})) return TRasterKind::Jpeg;
  if (StartsWith(bytes, {'B', 'M'})) return TRasterKind::Bmp;
  if (StartsWith(bytes, {'I', 'I', 42, 0}) || StartsWith(bytes, {'M', 'M', 0, 42}) ||
      StartsWith(bytes, {'I', 'I', 43, 0}) || StartsWith(bytes, {'M', 'M', 0, 43}))
    return TRasterKind::Tiff;
  if (StartsWith(bytes, {'8', 'B', 'P', 'S'})) return TRasterKind::Psd;
  // A single 0x0A byte is a weak signature, so the full 128-byte header must also be present and
  // byte 2 must be at most 1.
  if (StartsWith(bytes, {0x0A}) && bytes.size() >= kPcxHeaderSize && bytes[2] <= 1) return TRasterKind::Pcx;
  // TGA is tested last because it matches on the file name alone.
  if (LowerExtension(path.filename()) == ".tga") return TRasterKind::Tga;
  return TRasterKind::Unknown;
}

bool ReadJpegFrame(TByteReader r, TJpegFrame& frame) {
  r.Seek(2);
  // Starts just after the two-byte start marker. Every segment must open with 0xFF; otherwise the
  // walk fails.
  while (!r.Overrun() && !r.AtEnd()) {
    if (r.U8() != 0xFF) return false;
    std::uint8_t marker = r.U8();
    while (marker == 0xFF && !r.AtEnd()) marker = r.U8();                // fill bytes
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue;  // no length
    // Reaching end-of-image or start-of-scan means no frame header came first.
    if (marker == 0xD9 || marker == 0xDA) return false;                  // end or scan before any frame
    std::uint16_t length = r.U16BE();
    // The length counts its own two bytes, hence the skip of length - 2 below.
    if (length < 2) return false;
    // C4, C8 and CC lie in the C0–CF range but are not frame markers.
    bool isFrame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (isFrame) {
      frame.Progressive = (marker & 0x03) == 0x02;  // SOF2, SOF6, SOF10, SOF14
      frame.Precision = r.U8();
      frame.Height = r.U16BE();
      frame.Width = r.U16BE();
      frame.Components = r.U8();
      // Only four components fit the arrays; Components still holds the full count.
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

bool ReadPcxHeader(TByteReader r, TPcxHeader& h) {
  if (r.Size() < kPcxHeaderSize || r.At(0) != 0x0A) return false;
  r.Seek(3);
  h.Bits = r.U8();
  int xMin = r.U16LE(), yMin = r.U16LE(), xMax = r.U16LE(), yMax = r.U16LE();
  r.Seek(65);
  h.Planes = r.U8();
  h.BytesPerLine = r.U16LE();
  // The window's bounds are inclusive, so 0..639 gives 640. When xMax is below xMin the width is 0
  // or less, and the check below rejects it.
  h.Width = xMax - xMin + 1;
  h.Height = yMax - yMin + 1;
  return h.Width >= 1 && h.Height >= 1 && h.Planes >= 1 && h.Planes <= 4 &&
         (h.Bits == 1 || h.Bits == 2 || h.Bits == 4 || h.Bits == 8);
}

bool PictureInfoOf(std::span<const std::uint8_t> bytes, TRasterKind kind, TPictureInfo& info) {
  // info is cleared first and filled only on success, so a failure never leaves a half-read header
  // in it.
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
  // This also rejects a negative BMP width and any zero dimension a reader let through.
  if (!ok || found.Width < 1 || found.Height < 1) return false;
  info = found;
  return true;
}

}  // namespace thumbrix::imaging
