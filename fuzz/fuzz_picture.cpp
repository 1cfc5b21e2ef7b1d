// The picture layer on its own: the first input byte chooses the picture
// extension, the rest is the file. Raster pictures are measured and loaded at
// a small size, vector pictures read, measured and drawn.
#include <string>
#include <string_view>

#include "fuzz/harness.h"
#include "imaging/imaging.h"

namespace {
constexpr std::string_view kPictures[] = {".jpg", ".bmp", ".png", ".tif", ".pcx", ".tga",
                                          ".psd", ".wmf", ".emf", ".cmx"};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace thumbrix;
  if (size == 0) return 0;
  std::string_view ext = kPictures[data[0] % std::size(kPictures)];
  auto path = fuzz::WriteScratch("picture" + std::string(ext), std::span(data + 1, size - 1));
  fuzz::TCostGuard cost(size - 1, fuzz::kPictureBudget);
  if (ext == ".wmf" || ext == ".emf" || ext == ".cmx") {
    TVectorDrawing drawing;
    if (LoadVectorDrawing(path, drawing)) {
      TRaster raster(64, 48);
      (void)DrawVectorDrawing(drawing, raster);
    }
    return 0;
  }
  TPictureInfo info;
  if (ReadPictureInfo(path, info)) {
    TRaster raster(64, 48);
    (void)LoadRasterPicture(path, raster);
  }
  return 0;
}
