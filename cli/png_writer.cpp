#include "cli/png_writer.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <system_error>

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

// The zlib stream of the filtered rows. libdeflate's fastest level packs
// the rows (mostly runs of zeros) a little smaller than zlib's fastest in
// about two thirds of the time; zlib serves where libdeflate is missing (the
// Windows builds).
bool Deflate(const std::vector<std::uint8_t>& data, std::vector<std::uint8_t>& packed) {
#ifdef THUMBRIX_HAVE_LIBDEFLATE
  struct TFree {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
  };
  std::unique_ptr<libdeflate_compressor, TFree> compressor(libdeflate_alloc_compressor(1));
  if (!compressor) return false;
  packed.resize(libdeflate_zlib_compress_bound(compressor.get(), data.size()));
  packed.resize(libdeflate_zlib_compress(compressor.get(), data.data(), data.size(), packed.data(), packed.size()));
  return !packed.empty();
#else
  z_stream z{};
  if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  packed.resize(deflateBound(&z, uLong(data.size())));
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = uInt(data.size());
  z.next_out = packed.data();
  z.avail_out = uInt(packed.size());
  const int result = deflate(&z, Z_FINISH);
  packed.resize(z.total_out);
  deflateEnd(&z);
  return result == Z_STREAM_END;
#endif
}

// A palette of at most 256 colours (0x00RRGGBB), found by an open-addressed
// table; a design's thumbnail mostly has few (threads, background and their
// blends at the edges).
class TPalette {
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
    Colours_[Count_] = colour;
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

// The rows as palette indices, each filtered "up" (the difference from the
// index above), into `rows`; false when the picture has more than 256 colours.
bool PaletteRows(const TBitmap& bitmap, TPalette& palette, std::vector<std::uint8_t>& rows) {
  const std::size_t width = std::size_t(bitmap.Width);
  rows.resize((width + 1) * std::size_t(bitmap.Height));
  std::vector<std::uint8_t> above(width, 0), current(width);
  std::uint32_t last = 0xFFFFFFFF;  // no colour: the top byte is always zero
  std::uint8_t lastIndex = 0;
  for (int y = 0; y < bitmap.Height; ++y) {
    const std::uint8_t* src = bitmap.Row(y);
    for (std::size_t x = 0; x < width; ++x, src += 3) {
      const std::uint32_t colour = std::uint32_t(src[2]) << 16 | std::uint32_t(src[1]) << 8 | src[0];
      if (colour != last) {
        const int index = palette.IndexOf(colour);
        if (index < 0) return false;
        last = colour;
        lastIndex = std::uint8_t(index);
      }
      current[x] = lastIndex;
    }
    std::uint8_t* out = rows.data() + (width + 1) * std::size_t(y);
    out[0] = 2;
    for (std::size_t x = 0; x < width; ++x) out[1 + x] = std::uint8_t(current[x] - above[x]);
    above.swap(current);
  }
  return true;
}

// The rows as red, green, blue, each filtered "up" (the difference from the
// row above, which turns the white background and long runs of thread into
// zeros); the bitmap holds blue, green, red in padded rows.
void TrueColourRows(const TBitmap& bitmap, std::vector<std::uint8_t>& rows) {
  const std::size_t rowBytes = std::size_t(bitmap.Width) * 3;
  rows.resize((rowBytes + 1) * std::size_t(bitmap.Height));
  std::vector<std::uint8_t> zeros(bitmap.Stride, 0);
  for (int y = 0; y < bitmap.Height; ++y) {
    const std::uint8_t* src = bitmap.Row(y);
    const std::uint8_t* above = y > 0 ? bitmap.Row(y - 1) : zeros.data();
    std::uint8_t* out = rows.data() + (rowBytes + 1) * std::size_t(y);
    out[0] = 2;
    ++out;
    for (std::size_t x = 0; x < rowBytes; x += 3) {
      out[x] = std::uint8_t(src[x + 2] - above[x + 2]);
      out[x + 1] = std::uint8_t(src[x + 1] - above[x + 1]);
      out[x + 2] = std::uint8_t(src[x] - above[x]);
    }
  }
}

}  // namespace

std::vector<std::uint8_t> EncodePng(const TBitmap& bitmap) {
  std::vector<std::uint8_t> png;
  if (bitmap.Width <= 0 || bitmap.Height <= 0 || bitmap.Stride < RowStride(bitmap.Width) ||
      bitmap.Pixels.size() < bitmap.Stride * std::size_t(bitmap.Height))
    return png;
  // A picture of at most 256 colours is stored as palette indices: a third
  // of the bytes to pack, and a smaller file.
  std::vector<std::uint8_t> rows;
  TPalette palette;
  const bool indexed = PaletteRows(bitmap, palette, rows);
  if (!indexed) TrueColourRows(bitmap, rows);
  std::vector<std::uint8_t> packed;
  if (!Deflate(rows, packed)) return png;

  static const std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  png.reserve(sizeof kSignature + 3 * 12 + 13 + 3 * TPalette::kMaxColours + 12 + packed.size());
  png.assign(std::begin(kSignature), std::end(kSignature));
  std::vector<std::uint8_t> header;
  PutBigEndian32(header, std::uint32_t(bitmap.Width));
  PutBigEndian32(header, std::uint32_t(bitmap.Height));
  // 8 bits, palette or RGB, deflate, adaptive filters, no interlace
  header.insert(header.end(), {8, std::uint8_t(indexed ? 3 : 2), 0, 0, 0});
  PutChunk(png, "IHDR", header.data(), header.size());
  if (indexed) {
    std::vector<std::uint8_t> colours;
    for (int k = 0; k < palette.Count(); ++k) {
      const std::uint32_t c = palette.Colour(k);
      colours.insert(colours.end(), {std::uint8_t(c >> 16), std::uint8_t(c >> 8), std::uint8_t(c)});
    }
    PutChunk(png, "PLTE", colours.data(), colours.size());
  }
  PutChunk(png, "IDAT", packed.data(), packed.size());
  PutChunk(png, "IEND", nullptr, 0);
  return png;
}

bool WriteWholeFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes, std::string& error) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) {
    error = std::strerror(errno);
    return false;
  }
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  out.close();
  if (out) return true;
  // A half-written picture is worse than none.
  error = std::strerror(errno);
  std::error_code ec;
  std::filesystem::remove(path, ec);
  return false;
}

bool ReplaceWholeFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes, std::string& error) {
  std::filesystem::path partial = path;
  partial += ".part" + std::to_string(std::random_device{}());
  if (!WriteWholeFile(partial, bytes, error)) return false;
  std::error_code ec;
  std::filesystem::rename(partial, path, ec);
  if (!ec) return true;
  error = ec.message();
  std::filesystem::remove(partial, ec);
  return false;
}

}  // namespace thumbrix::cli
