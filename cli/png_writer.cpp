#include "cli/png_writer.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <system_error>

// stb's encoder is compiled here, once, with its own warnings silenced.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wunused-function"
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#define STBI_WRITE_NO_STDIO
#include "stb_image_write.h"
#pragma GCC diagnostic pop

namespace thumbrix::cli {

namespace {

void AppendBytes(void* context, void* data, int size) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(context);
  auto* bytes = static_cast<const std::uint8_t*>(data);
  out->insert(out->end(), bytes, bytes + size);
}

}  // namespace

std::vector<std::uint8_t> EncodePng(const TBitmap& bitmap) {
  std::vector<std::uint8_t> png;
  if (bitmap.Width <= 0 || bitmap.Height <= 0 || bitmap.Stride < RowStride(bitmap.Width) ||
      bitmap.Pixels.size() < bitmap.Stride * std::size_t(bitmap.Height))
    return png;
  // The bitmap holds blue, green, red in padded rows; PNG wants red first.
  std::size_t rowBytes = std::size_t(bitmap.Width) * 3;
  std::vector<std::uint8_t> rgb(rowBytes * std::size_t(bitmap.Height));
  for (int y = 0; y < bitmap.Height; ++y) {
    const std::uint8_t* src = bitmap.Row(y);
    std::uint8_t* dst = rgb.data() + rowBytes * std::size_t(y);
    for (int x = 0; x < bitmap.Width; ++x) {
      dst[3 * x] = src[3 * x + 2];
      dst[3 * x + 1] = src[3 * x + 1];
      dst[3 * x + 2] = src[3 * x];
    }
  }
  if (!stbi_write_png_to_func(AppendBytes, &png, bitmap.Width, bitmap.Height, 3, rgb.data(), int(rowBytes)))
    png.clear();
  return png;
}

bool WriteWholeFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes, std::string& error) {
  // Written beside the target under a passing name and renamed over it when
  // complete: a reader never sees half a picture, and an interrupted write
  // leaves the old file (or none).
  std::random_device random;
  std::filesystem::path partial = path;
  partial += ".part" + std::to_string(random());
  std::ofstream out(partial, std::ios::binary | std::ios::trunc);
  if (!out) {
    error = std::strerror(errno);
    return false;
  }
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  out.close();
  std::error_code ec;
  if (!out) {
    error = std::strerror(errno);
  } else {
    std::filesystem::rename(partial, path, ec);
    if (!ec) return true;
    error = ec.message();
  }
  std::filesystem::remove(partial, ec);
  return false;
}

}  // namespace thumbrix::cli
