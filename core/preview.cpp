#include "core/file_access.h"
#include "core/format_registry.h"
#include "core/preview_request.h"
#include "render/colours.h"
#include "render/render_stage.h"

namespace thumbrix {

namespace {

// Deletes the request's temporary files when the call ends, however it ends,
// and lets go of their private folder.
struct TTempFileCleanup {
  PreviewRequest& Req;
  ~TTempFileCleanup() {
    DeleteFileForce(Req.StageTemp);
    DeleteFileForce(Req.StitchTemp);
    Req.TempFiles.reset();
  }
};

}  // namespace

// Everything a call changes lives in the call: its work buffer, its open files
// (opened with an explicit mode, not a process-wide one) and its colour tables.
// No lock is needed; previews may run on many threads at once.
void PreviewFile(PreviewRequest& req) {
  TTempFileCleanup cleanup{req};
  TWorkBuffer buffer;
  if (req.ResetPalette) {
    FillDefaultPalette(req.DefaultPalette);
    FillDefaultPalette(req.Palette);
  }
  TDispatchResult dispatched = DispatchFormat(req, buffer);
  if (!req.Failed && !IsAcceptedExtension(LowerExtension(req.FileName))) req.Failed = true;
  if (!req.Failed) {
    if (!RenderPreview(dispatched.DrawPath, dispatched.FormatCode, dispatched.HoopCode, req, buffer))
      req.Failed = true;
  }
}

}  // namespace thumbrix
