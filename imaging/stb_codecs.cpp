// stb's decoders and resampler are compiled here, once, with their own
// warnings silenced.
#include "imaging/imaging.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wdouble-promotion"
#pragma GCC diagnostic ignored "-Wshadow"
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_NO_STDIO
#define STBI_NO_HDR
#define STBI_NO_LINEAR
#define STBI_ONLY_JPEG
#define STBI_ONLY_PNG
#define STBI_ONLY_BMP
#define STBI_ONLY_TGA
#define STBI_ONLY_PSD
#define STBI_MAX_DIMENSIONS (1 << 16)
#include "stb_image.h"
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#define STB_IMAGE_RESIZE_STATIC
#include "stb_image_resize.h"
#pragma GCC diagnostic pop

#include <memory>

namespace thumbrix::imaging {

namespace {

struct TStbFree {
  void operator()(stbi_uc* p) const { stbi_image_free(p); }
};

}  // namespace

bool DecodeWithStb(std::span<const std::uint8_t> bytes, TDecodedImage& image) {
  if (bytes.empty() || bytes.size() > std::size_t(INT32_MAX)) return false;
  const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
  const int length = int(bytes.size());
  // The header first: a picture too large to decode is refused before any
  // pixel memory is taken.
  int w = 0, h = 0, comp = 0;
  if (!stbi_info_from_memory(data, length, &w, &h, &comp) || !DecodableSize(w, h)) return false;
  const int channels = (comp == 2 || comp == 4) ? 4 : 3;
  std::unique_ptr<stbi_uc, TStbFree> pixels(stbi_load_from_memory(data, length, &w, &h, &comp, channels));
  if (!pixels || !DecodableSize(w, h)) return false;
  image.Width = w;
  image.Height = h;
  image.Channels = channels;
  image.Pixels.assign(pixels.get(), pixels.get() + std::size_t(w) * std::size_t(h) * std::size_t(channels));
  return true;
}

bool ResizeImage(const TDecodedImage& image, int width, int height, std::vector<std::uint8_t>& out) {
  out.assign(std::size_t(width) * std::size_t(height) * std::size_t(image.Channels), 0);
  return stbir_resize_uint8(image.Pixels.data(), image.Width, image.Height, 0, out.data(), width, height, 0,
                            image.Channels) != 0;
}

}  // namespace thumbrix::imaging
