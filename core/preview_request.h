// The one preview call of the core and its request record.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/raster.h"

namespace thumbrix {

// Thread colours by entry number: entries 1 to 254 are used; entry 0 is not a
// thread colour (colour slot 0 stands for the background).
using TPalette = std::array<TColour, 255>;

// A thread maker's numbered colour chart that a format names its threads by.
enum class TThreadChart : std::uint8_t { None, Brother, Janome };

// A thread as the design file records it; any part may be empty.
struct TStoredThread {
  std::string Brand;   // the thread maker or chart
  std::string Number;  // the thread's number or code in that chart
  std::string Name;    // the colour's name
  bool operator==(const TStoredThread&) const = default;
};

// Per palette entry: its number in `Chart`, when the format's own colour data
// chose the entry from that chart (0: not from the chart), and the thread
// records the file stores for it (index 0 unused; empty when none are stored).
struct TThreadNumbers {
  TThreadChart Chart = TThreadChart::None;
  std::array<std::uint8_t, 255> Number{};
  std::vector<TStoredThread> Stored;
};

// What one colour block (or the whole design) sews: stitch, jump and trim
// records of the intermediate stitch data and the length of its stitches.
struct TSewnFigures {
  std::int32_t Stitches = 0;
  std::int32_t Jumps = 0;
  std::int32_t Trims = 0;
  double StitchPath = 0;  // 0.1 mm, the stitches' lengths added up
};

struct TSewingFigures {
  TSewnFigures Total;
  std::int32_t ColourStops = 0;  // the machine stops for a new thread this often
  // One per colour block, parallel to ColourOrder; the figures of blocks
  // beyond it count in Total only.
  std::array<TSewnFigures, 254> Blocks{};
};

struct PreviewRequest {
  // Inputs.
  std::filesystem::path FileName;  // the file: its extension says what it holds
  // The file's bytes, when the caller has them (a stream's contents): then
  // nothing is read from FileName, which need name no existing file. Without
  // them PreviewFile reads FileName itself, within the size caps.
  std::shared_ptr<const std::vector<std::uint8_t>> Contents;
  TBitmap Bitmap;          // receives the picture
  std::int32_t Width = 0;  // picture size in pixels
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
  TThreadNumbers Threads;  // chart numbers of the palette entries, where the format gives them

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
  // The palette entries in sewing order, one per colour block: the first
  // ColourOrderLength entries (at most 254; ColoursUsed counts every block).
  std::array<std::uint8_t, 254> ColourOrder{};
  std::uint16_t ColourOrderLength = 0;
  TSewingFigures Sewing;  // a design's stitches, jumps, trims and stitch path, per block and in total
};

// Whether companion files may be looked up beside req.FileName: a file read
// by its name, or bytes handed over with the name of a file in a folder (not
// a bare name, which would point into the current folder).
inline bool CompanionsAllowed(const PreviewRequest& req) { return !req.Contents || req.FileName.has_parent_path(); }

}  // namespace thumbrix
