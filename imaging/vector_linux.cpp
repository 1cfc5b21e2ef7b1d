// Vector pictures on every target but Windows: the drawing libraries live in
// the vector-picture module (imaging/vector_module/), opened here on the first
// vector picture so that designs and raster pictures never pay for loading
// them.
#ifndef _WIN32

#include "imaging/imaging.h"
#include "imaging/picture_module.h"
#include "imaging/vector_module.h"

namespace thumbrix::imaging {

namespace {

const void* AcceptVectorModule(void* entryFunction) {
  const TVectorModuleEntry* entry = reinterpret_cast<TVectorModuleEntryFunction>(entryFunction)();
  const bool ours = entry && entry->Version == kVectorModuleVersion && entry->DrawingSize == sizeof(TVectorDrawing) &&
                    entry->RasterSize == sizeof(TRaster);
  return ours ? entry : nullptr;
}

const TVectorModuleEntry* VectorModule() {
  static const auto* const entry = static_cast<const TVectorModuleEntry*>(OpenPictureModule(
      {kVectorModuleFile, kVectorModuleEntryName, "WMF, EMF and CMX pictures",
       &AcceptVectorModule}));  // opened once, by the first caller
  return entry;
}

}  // namespace

bool MeasureVector(TVectorDrawing& drawing) {
  const TVectorModuleEntry* module = VectorModule();
  return module && module->Measure(drawing);
}

bool RenderVector(const TVectorDrawing& drawing, TRaster& raster) {
  const TVectorModuleEntry* module = VectorModule();
  return module && module->Render(drawing, raster);
}

}  // namespace thumbrix::imaging

#endif  // !_WIN32
