#include "imaging/decode_cost.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <vector>

#include "core/byte_reader.h"

namespace thumbrix::imaging {

namespace {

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

}  // namespace

TDecodeCost PcxCost(const TPcxHeader& h) {
  const std::uint64_t line = std::uint64_t(h.BytesPerLine) * std::uint64_t(h.Planes);
  return {std::uint64_t(h.Width) * std::uint64_t(h.Height) * 3 + line, line * std::uint64_t(h.Height)};
}

TDecodeCost RasterDecodeCost(std::span<const std::uint8_t> bytes, TRasterKind kind, const TPictureInfo& info) {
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
    case TRasterKind::Tiff: return TiffDecodeCost(bytes);
    case TRasterKind::Unknown: break;
  }
  return {};
}

}  // namespace thumbrix::imaging
