// Vector pictures on every target but Windows: the drawing libraries live in
// the vector-picture module (imaging/vector_module/), which only the picture
// helper opens: every WMF, EMF and CMX is measured and drawn in the cage
// (imaging/picture_cage.h).
#ifndef _WIN32

#include "imaging/imaging.h"
#include "imaging/picture_cage.h"

namespace thumbrix::imaging {

bool MeasureVector(TVectorDrawing& drawing) {
  TPictureCage* cage = ThreadPictureCage();
  return cage && cage->MeasureVector(drawing);
}

bool RenderVector(const TVectorDrawing& drawing, TRaster& raster) {
  TPictureCage* cage = ThreadPictureCage();
  return cage && cage->RenderVector(drawing, raster);
}

}  // namespace thumbrix::imaging

#endif  // !_WIN32
