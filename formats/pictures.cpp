// The registry rows of the files drawn as they are: raster and vector
// pictures, the host application's outline and cross-stitch files, archives,
// and the colour file listed for its icon.
#include "formats/families.h"

namespace thumbrix {
namespace {

constexpr TFormatRow Picture(std::string_view extension, std::uint8_t code, TFormatKind kind, std::uint8_t icon) {
  // Raster pictures and archives are never drawn with a hoop.
  const bool noHoop = kind == TFormatKind::Raster || kind == TFormatKind::Archive;
  return {extension,
          code,
          kind,
          icon,
          nullptr,
          variant::None,
          TDrawFrom::Source,
          nullptr,
          noHoop ? &kNoHoopTable : nullptr};
}

constexpr auto kRaster = TFormatKind::Raster;
constexpr auto kVector = TFormatKind::Vector;
constexpr auto kArchive = TFormatKind::Archive;

constexpr TFormatRow kRows[] = {
    Picture(".jpg", fmt::Jpg, kRaster, 38),
    Picture(".jpe", fmt::Jpg, kRaster, 38),
    Picture(".jpeg", fmt::Jpg, kRaster, 38),
    Picture(".jfif", fmt::Jpg, kRaster, 38),
    Picture(".jif", fmt::Jpg, kRaster, 0),  // recognised, not in the accepted-extension list
    Picture(".jfi", 0, kRaster, 38),        // in the list, not recognised
    Picture(".bmp", fmt::Bmp, kRaster, 37),
    Picture(".png", fmt::Png, kRaster, 41),
    Picture(".tif", fmt::Tif, kRaster, 44),
    Picture(".tiff", fmt::Tif, kRaster, 44),
    Picture(".pcx", fmt::Pcx, kRaster, 40),
    Picture(".tga", fmt::Tga, kRaster, 43),
    Picture(".psd", fmt::Psd, kRaster, 42),
    Picture(".wmf", fmt::Wmf, kVector, 56),
    Picture(".emf", fmt::Emf, kVector, 55),
    Picture(".cmx", fmt::Cmx, kVector, 57),
    Picture(".vof", fmt::Vof, TFormatKind::Outline, 32),
    Picture(".vxf", fmt::Vxf, TFormatKind::CrossStitch, 45),
    Picture(".cnd", fmt::Cnd, kArchive, 0),
    Picture(".zip", fmt::Zip, kArchive, 0),
    Picture(".rar", fmt::Rar, kArchive, 0),
    Picture(".vdr", 0, TFormatKind::Design, kIconListedNotAccepted),
};

}  // namespace

std::span<const TFormatRow> PictureRows() { return kRows; }

}  // namespace thumbrix
