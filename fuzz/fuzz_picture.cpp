// The picture layer on its own: the first input byte chooses the picture
// extension, the rest is the file. Raster pictures are measured and loaded at
// a small size, vector pictures read, measured and drawn.
#include <string>
#include <string_view>

#include "fuzz/harness.h"
#include "imaging/imaging.h"

namespace {
constexpr std::string_view kPictures[] = {".jpg", ".bmp", ".png", ".tif", ".pcx",
                                          ".tga", ".psd", ".wmf", ".emf", ".cmx"};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace thumbrix;
  if (size == 0) return 0;
  std::string_view ext = kPictures[data[0] % std::size(kPictures)];
  const std::span<const std::uint8_t> bytes(data + 1, size - 1);
  const std::filesystem::path name = "picture" + std::string(ext);
  fuzz::TCostGuard cost(size - 1, fuzz::kPictureBudget);
  if (ext == ".wmf" || ext == ".emf" || ext == ".cmx") {
    TVectorDrawing drawing;
    if (LoadVectorDrawing(bytes, name, drawing)) {
      TRaster raster(64, 48);
      (void)DrawVectorDrawing(drawing, raster);
    }
    return 0;
  }
  TPictureInfo info;
  if (ReadPictureInfo(bytes, name, info)) {
    TRaster raster(64, 48);
    (void)LoadRasterPicture(bytes, name, raster);
  }
  return 0;
}
