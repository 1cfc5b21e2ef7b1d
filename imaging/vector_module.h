// The entry of the vector-picture module (WMF, EMF and CMX on every target but
// Windows). The drawing libraries it needs (libwmf, libemf2svg, libcdr,
// librsvg, cairo, glib) are many and slow to load, so they live in a module of
// their own that is opened on the first vector picture; designs and raster
// pictures never load them.
#pragma once

#include <cstddef>

#include "core/raster.h"
#include "imaging/imaging.h"

namespace thumbrix::imaging {

// Raised whenever the entry or the structures it passes change: the module
// and the program are built together, and a stale module is refused.
constexpr int kVectorModuleVersion = 2;

struct TVectorModuleEntry {
  int Version;
  std::size_t DrawingSize;  // sizeof(TVectorDrawing) and sizeof(TRaster) as the module sees them
  std::size_t RasterSize;
  bool (*Measure)(TVectorDrawing& drawing);
  bool (*Render)(const TVectorDrawing& drawing, TRaster& raster);
};

// The module's file name, and the name of the function it exports.
constexpr const char* kVectorModuleFile = "thumbrix-vector.so";
constexpr const char* kVectorModuleEntryName = "thumbrix_vector_module";

}  // namespace thumbrix::imaging

extern "C" {
using TVectorModuleEntryFunction = const thumbrix::imaging::TVectorModuleEntry* (*)();
}
