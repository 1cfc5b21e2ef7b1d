// Placeholder picture sources: no picture kind but stitch designs is drawn yet.
#include "render/picture_sources.h"

namespace thumbrix {

namespace {

bool NotDrawn(PreviewRequest& req) {
  req.Failed = true;
  return false;
}

}  // namespace

bool RenderRasterPicture(const std::filesystem::path&, PreviewRequest& req, TWorkBuffer&) { return NotDrawn(req); }
bool RenderVectorPicture(const std::filesystem::path&, PreviewRequest& req, TWorkBuffer&) { return NotDrawn(req); }
bool RenderOutlineFile(const std::filesystem::path&, PreviewRequest& req, TWorkBuffer&) { return NotDrawn(req); }
bool RenderCrossStitchFile(const std::filesystem::path&, PreviewRequest& req, TWorkBuffer&) { return NotDrawn(req); }

}  // namespace thumbrix
