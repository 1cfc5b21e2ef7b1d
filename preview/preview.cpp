// The conductor: the registry row of a file says which translator runs, where
// its colours come from and what the render stage draws.
#include "preview/preview.h"

#include "core/file_access.h"
#include "preview/format_registry.h"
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

const std::filesystem::path& DrawnPath(const TFormatRow& row, const PreviewRequest& req) {
  switch (row.Draw) {
    case TDrawFrom::StitchTemp: return req.StitchTemp;
    case TDrawFrom::StageTemp: return req.StageTemp;
    case TDrawFrom::Source: break;
  }
  return req.FileName;
}

}  // namespace

TDispatchResult DispatchFormat(PreviewRequest& req, TWorkBuffer& buffer) {
  TDispatchResult result;
  result.FormatCode = LookupFormat(req.FileName, req.Failed);
  if (req.Failed) return result;
  // A missing file (or a folder) has nothing to show; without this check the
  // untouched, empty stitch temp would be drawn as an empty design.
  if (!FileExistsQuiet(req.FileName)) {
    req.Failed = true;
    return result;
  }
  const TFormatRow& row = *RowOfCode(result.FormatCode);
  result.Drawn.Kind = row.Kind;
  result.Drawn.Hoops = row.Hoops;
  if (row.Translate) {
    TTranslateCall call(req.FileName, req.StitchTemp, buffer, req.Failed);
    call.StageTemp = req.StageTemp;
    call.Variant = row.Variant;
    if (row.Prepare) {
      // Two stages: the first into the stitch temp, the second from there
      // into the stage temp.
      row.Prepare(call);
      call.Source = req.StitchTemp;
      call.Target = req.StageTemp;
    }
    row.Translate(call);
    result.Drawn.HoopCode = call.HoopCode;
    result.ThreadList = std::move(call.ThreadList);
  }
  result.Drawn.Path = DrawnPath(row, req);
  if (!req.Failed) {
    if (req.ResetPalette) req.PaletteSource.clear();
    LoadDesignColours(req, row.Kind, row.Colours, result.ThreadList);
    if (req.ResetPalette) req.PaletteSource.clear();
  }
  return result;
}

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
    if (!RenderPreview(dispatched.Drawn, req, buffer)) req.Failed = true;
  }
}

}  // namespace thumbrix
