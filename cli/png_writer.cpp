#include "cli/png_writer.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <system_error>

#include <zlib.h>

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
  PutBigEndian32(out, std::uint32_t(crc32(0, out.data() + typeAt, uInt(4 + size))));
}

// The zlib stream of the filtered rows, at zlib's fastest level: the
// filtered rows are mostly runs of zeros, which it packs within a few per cent
// of the default level in a third of the time.
bool Deflate(const std::vector<std::uint8_t>& data, std::vector<std::uint8_t>& packed) {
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
}

}  // namespace

std::vector<std::uint8_t> EncodePng(const TBitmap& bitmap) {
  std::vector<std::uint8_t> png;
  if (bitmap.Width <= 0 || bitmap.Height <= 0 || bitmap.Stride < RowStride(bitmap.Width) ||
      bitmap.Pixels.size() < bitmap.Stride * std::size_t(bitmap.Height))
    return png;
  // Each row: the filter byte "up" (the difference from the row above, which
  // turns the white background and long runs of thread into zeros), then red,
  // green, blue; the bitmap holds blue, green, red in padded rows.
  const std::size_t rowBytes = std::size_t(bitmap.Width) * 3;
  std::vector<std::uint8_t> rows((rowBytes + 1) * std::size_t(bitmap.Height));
  std::vector<std::uint8_t> above(rowBytes, 0), current(rowBytes);
  for (int y = 0; y < bitmap.Height; ++y) {
    const std::uint8_t* src = bitmap.Row(y);
    for (std::size_t x = 0; x < rowBytes; x += 3) {
      current[x] = src[x + 2];
      current[x + 1] = src[x + 1];
      current[x + 2] = src[x];
    }
    std::uint8_t* out = rows.data() + (rowBytes + 1) * std::size_t(y);
    out[0] = 2;
    for (std::size_t k = 0; k < rowBytes; ++k) out[1 + k] = std::uint8_t(current[k] - above[k]);
    above.swap(current);
  }
  std::vector<std::uint8_t> packed;
  if (!Deflate(rows, packed)) return png;

  static const std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  png.assign(std::begin(kSignature), std::end(kSignature));
  std::vector<std::uint8_t> header;
  PutBigEndian32(header, std::uint32_t(bitmap.Width));
  PutBigEndian32(header, std::uint32_t(bitmap.Height));
  header.insert(header.end(), {8, 2, 0, 0, 0});  // 8 bits, RGB, deflate, adaptive filters, no interlace
  PutChunk(png, "IHDR", header.data(), header.size());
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
