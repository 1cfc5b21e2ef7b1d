#include "cli/png_writer.h"

#include <array>
#include <bit>
#include <cstring>
#include <memory>

#include <zlib.h>
#ifdef THUMBRIX_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

namespace thumbrix::cli {

namespace {

void PutBigEndian32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(std::uint8_t(value >> shift));
}

// A chunk: length, type, data, and the CRC of type and data.
void PutChunk(std::vector<std::uint8_t>& out, const char (&type)[5], const std::uint8_t* data, std::size_t size) {
  PutBigEndian32(out, std::uint32_t(size));
  const std::size_t typeAt = out.size();
  out.insert(out.end(), type, type + 4);
  if (size) out.insert(out.end(), data, data + size);
#ifdef THUMBRIX_HAVE_LIBDEFLATE
  PutBigEndian32(out, libdeflate_crc32(0, out.data() + typeAt, 4 + size));
#else
  PutBigEndian32(out, std::uint32_t(crc32(0, out.data() + typeAt, uInt(4 + size))));
#endif
}

// Packs the rows into a zlib stream, keeping its compressor between
// pictures: making one costs as much as packing a small thumbnail.
// libdeflate's fastest level packs the rows (mostly runs of zeros) a little
// smaller than zlib's fastest in about two thirds of the time; zlib serves
// where libdeflate is missing (the Windows builds).
class TDeflater {
 public:
  TDeflater() = default;
  ~TDeflater() {
#ifndef THUMBRIX_HAVE_LIBDEFLATE
    if (Ready_) deflateEnd(&Stream_);
#endif
  }
  TDeflater(const TDeflater&) = delete;
  TDeflater& operator=(const TDeflater&) = delete;

  bool Pack(const std::vector<std::uint8_t>& data, std::vector<std::uint8_t>& packed) {
#ifdef THUMBRIX_HAVE_LIBDEFLATE
    if (!Compressor_) Compressor_.reset(libdeflate_alloc_compressor(1));
    if (!Compressor_) return false;
    packed.resize(libdeflate_zlib_compress_bound(Compressor_.get(), data.size()));
    packed.resize(libdeflate_zlib_compress(Compressor_.get(), data.data(), data.size(), packed.data(), packed.size()));
    return !packed.empty();
#else
    if (!Ready_) {
      if (deflateInit2(&Stream_, Z_BEST_SPEED, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
      Ready_ = true;
    } else if (deflateReset(&Stream_) != Z_OK) {
      return false;
    }
    packed.resize(deflateBound(&Stream_, uLong(data.size())));
    Stream_.next_in = const_cast<Bytef*>(data.data());
    Stream_.avail_in = uInt(data.size());
    Stream_.next_out = packed.data();
    Stream_.avail_out = uInt(packed.size());
    const int result = deflate(&Stream_, Z_FINISH);
    packed.resize(Stream_.total_out);
    return result == Z_STREAM_END;
#endif
  }

 private:
#ifdef THUMBRIX_HAVE_LIBDEFLATE
  struct TFree {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
  };
  std::unique_ptr<libdeflate_compressor, TFree> Compressor_;
#else
  z_stream Stream_{};
  bool Ready_ = false;
#endif
};

// A palette of at most 256 colours (0x00RRGGBB), found by an open-addressed
// table; a design's thumbnail mostly has few (threads, background and their
// blends at the edges).
class TColourTable {
 public:
  static constexpr int kMaxColours = 256;

  // The colour's index, added when new; -1 once the palette is full.
  int IndexOf(std::uint32_t colour) {
    std::uint32_t slot = (colour * 0x9E3779B1u) >> (32 - kSlotBits);
    for (;; slot = (slot + 1) & (kSlots - 1)) {
      if (Slots_[slot] == kEmpty) break;
      if (Colours_[Slots_[slot]] == colour) return Slots_[slot];
    }
    if (Count_ == kMaxColours) return -1;
    Colours_[std::size_t(Count_)] = colour;
    Slots_[slot] = std::uint16_t(Count_);
    return Count_++;
  }
  int Count() const { return Count_; }
  std::uint32_t Colour(int index) const { return Colours_[std::size_t(index)]; }

 private:
  static constexpr int kSlotBits = 10;  // four slots per colour: short probes
  static constexpr std::uint32_t kSlots = 1u << kSlotBits;
  static constexpr std::uint16_t kEmpty = 0xFFFF;
  std::array<std::uint16_t, kSlots> Slots_ = MakeEmptySlots();
  std::array<std::uint32_t, kMaxColours> Colours_{};
  int Count_ = 0;
  static constexpr std::array<std::uint16_t, kSlots> MakeEmptySlots() {
    std::array<std::uint16_t, kSlots> slots{};
    slots.fill(kEmpty);
    return slots;
  }
};

// The pixel at `p` (blue, green, red) as 0x00RRGGBB.
std::uint32_t ColourAt(const std::uint8_t* p) { return std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0]; }

// The same from one 4-byte load (blue, green, red in memory are the low three
// bytes on a little-endian machine); the byte after the pixel must be readable.
std::uint32_t ColourBefore(const std::uint8_t* p) {
  if constexpr (std::endian::native != std::endian::little) return ColourAt(p);
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v & 0xFFFFFF;
}

bool SameRow(const TBitmap& bitmap, int y) {
  return y > 0 && std::memcmp(bitmap.Row(y), bitmap.Row(y - 1), std::size_t(bitmap.Width) * 3) == 0;
}

// Rows go unfiltered (filter type 0): on thumbnails, long runs of one colour
// along a row pack smaller and faster than the differences from the row above
// (bench/bench_png.cpp).
constexpr std::uint8_t kNoFilter = 0;

// The rows as palette indices into `rows`; false when the picture has more
// than 256 colours. A row equal to the one above is copied; in others a
// colour is looked up only where it changes along the row.
bool PaletteRows(const TBitmap& bitmap, TColourTable& palette, std::vector<std::uint8_t>& rows) {
  const std::size_t width = std::size_t(bitmap.Width);
  rows.resize((width + 1) * std::size_t(bitmap.Height));
  std::uint32_t last = 0xFFFFFFFF;  // no colour: the top byte is always zero
  std::uint8_t lastIndex = 0;
  for (int y = 0; y < bitmap.Height; ++y) {
    std::uint8_t* out = rows.data() + (width + 1) * std::size_t(y);
    *out++ = kNoFilter;
    if (SameRow(bitmap, y)) {
      std::memcpy(out, out - (width + 1), width);
      continue;
    }
    const std::uint8_t* src = bitmap.Row(y);
    for (std::size_t x = 0; x < width; ++x) {
      const std::uint32_t colour = x + 1 < width ? ColourBefore(src + 3 * x) : ColourAt(src + 3 * x);
      if (colour != last) {
        const int index = palette.IndexOf(colour);
        if (index < 0) return false;
        last = colour;
        lastIndex = std::uint8_t(index);
      }
      out[x] = lastIndex;
    }
  }
  return true;
}

// Bits per palette index: the fewest PNG allows for `colours`.
int IndexBits(int colours) { return colours <= 2 ? 1 : colours <= 4 ? 2 : colours <= 16 ? 4 : 8; }

// One row of one-byte indices packed to `Bits` per index, leftmost in the
// high bits; the last byte is filled up with zero bits.
template <int Bits>
void PackRow(const std::uint8_t* in, std::uint8_t* out, std::size_t width) {
  constexpr std::size_t kPerByte = 8 / Bits;
  std::size_t x = 0;
  for (; x + kPerByte <= width; x += kPerByte) {
    unsigned byte = 0;
    for (std::size_t k = 0; k < kPerByte; ++k) byte = byte << Bits | in[x + k];
    *out++ = std::uint8_t(byte);
  }
  if (x == width) return;
  unsigned byte = 0;
  for (std::size_t k = 0; k < kPerByte; ++k) byte = byte << Bits | (x + k < width ? in[x + k] : 0u);
  *out = std::uint8_t(byte);
}

// Packs rows of one-byte indices (as PaletteRows makes them) to `bits` per
// index, each row starting on a byte: a picture of a few threads on a
// background packs from half or less of the bytes. In place: a packed row
// never reaches past the part of the rows not yet read.
void PackIndices(std::vector<std::uint8_t>& rows, std::size_t width, std::size_t height, int bits) {
  if (bits == 8) return;
  const std::size_t packedLine = (width * std::size_t(bits) + 7) / 8 + 1;
  for (std::size_t y = 0; y < height; ++y) {
    const std::uint8_t* in = rows.data() + (width + 1) * y;
    std::uint8_t* out = rows.data() + packedLine * y;
    out[0] = in[0];  // the filter type
    if (bits == 1)
      PackRow<1>(in + 1, out + 1, width);
    else if (bits == 2)
      PackRow<2>(in + 1, out + 1, width);
    else
      PackRow<4>(in + 1, out + 1, width);
  }
  rows.resize(packedLine * height);
}

// The rows as red, green, blue; the bitmap holds blue, green, red in padded
// rows.
void TrueColourRows(const TBitmap& bitmap, std::vector<std::uint8_t>& rows) {
  const std::size_t rowBytes = std::size_t(bitmap.Width) * 3;
  rows.resize((rowBytes + 1) * std::size_t(bitmap.Height));
  for (int y = 0; y < bitmap.Height; ++y) {
    std::uint8_t* out = rows.data() + (rowBytes + 1) * std::size_t(y);
    *out++ = kNoFilter;
    const std::uint8_t* src = bitmap.Row(y);
    for (std::size_t x = 0; x < rowBytes; x += 3) {
      out[x] = src[x + 2];
      out[x + 1] = src[x + 1];
      out[x + 2] = src[x];
    }
  }
}

bool IsConsistent(const TBitmap& bitmap) {
  return bitmap.Width > 0 && bitmap.Height > 0 && bitmap.Stride >= RowStride(bitmap.Width) &&
         bitmap.Pixels.size() >= bitmap.Stride * std::size_t(bitmap.Height);
}

}  // namespace

struct TPngEncoder::TState {
  TDeflater Deflater;
  std::vector<std::uint8_t> Rows, Packed, Png;
};

TPngEncoder::TPngEncoder() : State_(std::make_unique<TState>()) {}
TPngEncoder::~TPngEncoder() = default;

const std::vector<std::uint8_t>& TPngEncoder::Encode(const TBitmap& bitmap) {
  std::vector<std::uint8_t>& png = State_->Png;
  png.clear();
  if (!IsConsistent(bitmap)) return png;
  // A picture of at most 256 colours is stored as palette indices: a third
  // of the bytes to pack, and a smaller file.
  TColourTable palette;
  const bool indexed = PaletteRows(bitmap, palette, State_->Rows);
  const int bits = indexed ? IndexBits(palette.Count()) : 8;
  if (indexed)
    PackIndices(State_->Rows, std::size_t(bitmap.Width), std::size_t(bitmap.Height), bits);
  else
    TrueColourRows(bitmap, State_->Rows);
  std::vector<std::uint8_t>& packed = State_->Packed;
  if (!State_->Deflater.Pack(State_->Rows, packed)) return png;

  static const std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  png.reserve(sizeof kSignature + 4 * 12 + 13 + 3 * TColourTable::kMaxColours + packed.size());
  png.assign(std::begin(kSignature), std::end(kSignature));
  std::uint8_t header[13] = {};
  for (int k = 0; k < 4; ++k) {
    header[k] = std::uint8_t(std::uint32_t(bitmap.Width) >> (24 - 8 * k));
    header[4 + k] = std::uint8_t(std::uint32_t(bitmap.Height) >> (24 - 8 * k));
  }
  // bits per sample, palette or RGB, deflate, adaptive filters, no interlace
  header[8] = std::uint8_t(bits);
  header[9] = indexed ? 3 : 2;
  PutChunk(png, "IHDR", header, sizeof header);
  if (indexed) {
    std::uint8_t colours[3 * TColourTable::kMaxColours];
    for (int k = 0; k < palette.Count(); ++k) {
      const std::uint32_t c = palette.Colour(k);
      colours[3 * k] = std::uint8_t(c >> 16);
      colours[3 * k + 1] = std::uint8_t(c >> 8);
      colours[3 * k + 2] = std::uint8_t(c);
    }
    PutChunk(png, "PLTE", colours, 3 * std::size_t(palette.Count()));
  }
  PutChunk(png, "IDAT", packed.data(), packed.size());
  PutChunk(png, "IEND", nullptr, 0);
  return png;
}

bool FilteredPngRows(const TBitmap& bitmap, std::vector<std::uint8_t>& rows, std::vector<std::uint32_t>& palette) {
  palette.clear();
  rows.clear();
  if (!IsConsistent(bitmap)) return false;
  TColourTable table;
  if (!PaletteRows(bitmap, table, rows)) {
    TrueColourRows(bitmap, rows);
    return true;
  }
  PackIndices(rows, std::size_t(bitmap.Width), std::size_t(bitmap.Height), IndexBits(table.Count()));
  for (int k = 0; k < table.Count(); ++k) palette.push_back(table.Colour(k));
  return true;
}

std::vector<std::uint8_t> EncodePng(const TBitmap& bitmap) {
  TPngEncoder encoder;
  return encoder.Encode(bitmap);
}

}  // namespace thumbrix::cli
