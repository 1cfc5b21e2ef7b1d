// The one preview call of the core and its request record.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>

#include "core/raster.h"

namespace thumbrix {

// Thread colours by entry number: entries 1 to 254 are used; entry 0 is not a
// thread colour (colour slot 0 stands for the background).
using TPalette = std::array<TColour, 255>;

struct PreviewRequest {
  // Inputs.
  std::filesystem::path FileName;
  std::filesystem::path StitchTemp;  // existing empty file: the intermediate stitch file
  std::filesystem::path StageTemp;   // existing empty file: second stage of .dsz, .art, .emb
  TBitmap Bitmap;                    // receives the picture
  std::int32_t Width = 0;            // picture size in pixels
  std::int32_t Height = 0;
  double ScaleX = 200.0 / 60;  // pixels per millimetre
  double ScaleY = 200.0 / 60;
  bool Framed = false;
  bool UseDesignBackground = false;
  bool ShowHoop = false;
  bool UseColourFiles = true;
  bool ResetPalette = true;
  // Thumbnails: the picture takes the shape of what is drawn, at most Width x
  // Height (Width and Height are reduced to the size stored), and a stitch
  // design is drawn as large as that allows: ScaleX and ScaleY then only give
  // the proportion of a millimetre across to one down.
  bool FitToPicture = false;
  TColour DesignBackground = kWhite;
  TColour DefaultBackground = kWhite;
  TPalette DefaultPalette{};

  // In and out: the colours actually used.
  TColour Background = kWhite;
  TPalette Palette{};
  std::filesystem::path PaletteSource;

  // Outputs. For a raster picture: StitchCount = size in bytes, ThreadChanges =
  // bits per pixel, MinX = 1, MaxX = width, MinY = 0, MaxY = height. For vector,
  // outline and cross-stitch files StitchCount = -1.
  bool Failed = false;
  std::int16_t ColourCount = 0;
  std::int16_t ThreadChanges = 0;
  std::uint16_t ColoursUsed = 0;
  std::int32_t MinX = 0;
  std::int32_t MaxX = 0;
  std::int32_t MinY = 0;  // y grows downwards here
  std::int32_t MaxY = 0;
  std::int32_t StitchCount = 0;
};

// Creates a new, empty, uniquely named file with the prefix "tmp" in `folder`
// and returns its path. Falls back to the system's temporary folder when
// `folder` is not writable. Throws FileError when neither works.
std::filesystem::path MakeTempFile(const std::filesystem::path& folder);

}  // namespace thumbrix
