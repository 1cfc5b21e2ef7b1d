// stb's decoders and resampler are compiled here, once, with their own
// warnings silenced.
#include "imaging/imaging.h"

#include <cstdlib>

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
// malloc and free, so that a decoded image's pixels can be handed over as they are.
#define STBI_MALLOC(size) std::malloc(size)
#define STBI_REALLOC(p, size) std::realloc(p, size)
#define STBI_FREE(p) std::free(p)
#define STBI_NO_STDIO
#define STBI_NO_HDR
#define STBI_NO_LINEAR
#define STBI_ONLY_JPEG
#define STBI_ONLY_PNG
#define STBI_ONLY_BMP
#define STBI_ONLY_TGA
#define STBI_MAX_DIMENSIONS (1 << 16)
#include "stb_image.h"
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#define STB_IMAGE_RESIZE_STATIC
#include "stb_image_resize.h"
#pragma GCC diagnostic pop

namespace thumbrix::imaging {

bool DecodeWithStb(std::span<const std::uint8_t> bytes, TDecodedImage& image) {
  if (bytes.empty() || bytes.size() > std::size_t(INT32_MAX)) return false;
  const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
  const int length = int(bytes.size());
  // The header first: a picture too large to decode is refused before any
  // pixel memory is taken. (Callers weigh the decoder's working memory from
  // the header beforehand; here only the decoded pixels are.)
  int w = 0, h = 0, comp = 0;
  if (!stbi_info_from_memory(data, length, &w, &h, &comp) || comp < 1 || comp > 4 || !DecodableSize(w, h, comp))
    return false;
  // The picture's own channels: no converted copy is made, and stb's buffer
  // becomes the image's.
  int channels = 0;
  TDecodedImage decoded;
  decoded.Pixels.reset(stbi_load_from_memory(data, length, &w, &h, &channels, 0));
  if (!decoded.Pixels || channels < 1 || channels > 4 || !DecodableSize(w, h, channels)) return false;
  decoded.Width = w;
  decoded.Height = h;
  decoded.Channels = channels;
  image = std::move(decoded);
  return true;
}

#ifdef _WIN32
// Windows keeps stb_image for JPEG: the Explorer previews keep their pixels.
bool DecodeJpeg(std::span<const std::uint8_t> bytes, int, int, TDecodedImage& image) {
  return DecodeWithStb(bytes, image);
}
#endif

bool ResizeImage(const TDecodedImage& image, int width, int height, std::vector<std::uint8_t>& out) {
  out.assign(std::size_t(width) * std::size_t(height) * std::size_t(image.Channels), 0);
  return stbir_resize_uint8(image.Pixels.get(), image.Width, image.Height, 0, out.data(), width, height, 0,
                            image.Channels) != 0;
}

}  // namespace thumbrix::imaging
