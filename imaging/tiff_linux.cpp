// TIFF on every target but Windows (where tiff_wic.cpp serves): libtiff and
// its compression libraries live in the TIFF module (imaging/tiff_module/),
// which only the picture helper opens: every TIFF is decoded in the cage
// (imaging/picture_cage.h).
#ifndef _WIN32

#include "imaging/imaging.h"
#include "imaging/picture_cage.h"

namespace thumbrix::imaging {

bool ReadTiffInfo(std::span<const std::uint8_t> bytes, TPictureInfo& info) {
  TPictureCage* cage = ThreadPictureCage();
  return cage && cage->ReadTiffInfo(bytes, info);
}

TDecodeCost TiffDecodeCost(std::span<const std::uint8_t> bytes) {
  TPictureCage* cage = ThreadPictureCage();
  return cage ? cage->TiffDecodeCost(bytes) : TDecodeCost{};
}

bool DecodeTiff(std::span<const std::uint8_t> bytes, TDecodedImage& image) {
  TPictureCage* cage = ThreadPictureCage();
  return cage && cage->DecodeTiff(bytes, image);
}

}  // namespace thumbrix::imaging

#endif  // !_WIN32
