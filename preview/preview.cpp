// The conductor: the registry row of a file says which translator runs, where
// its colours come from and what the render stage draws.
#include "preview/preview.h"

#include "core/byte_reader.h"
#include "core/file_access.h"
#include "core/file_names.h"
#include "imaging/imaging.h"
#include "preview/format_registry.h"
#include "render/colours.h"
#include "render/render_stage.h"

namespace thumbrix {

namespace {

// The file's bytes: the ones handed over with the request, else the file's
// own, read once. Null (and `failed` set) for a missing file, a folder, or
// one beyond the cap.
std::shared_ptr<const std::vector<std::uint8_t>> InputOf(const PreviewRequest& req, std::uint64_t cap, bool& failed) {
  if (req.Contents) {
    if (req.Contents->size() <= cap) return req.Contents;
  } else if (FileExistsQuiet(req.FileName)) {
    auto bytes = std::make_shared<std::vector<std::uint8_t>>();
    if (ReadWholeFile(req.FileName, *bytes, cap)) return bytes;
  }
  failed = true;
  return nullptr;
}

}  // namespace

std::uint64_t ReadCap(TFormatKind kind) {
  return kind == TFormatKind::Raster ? kMaxPictureFileSize : kMaxDesignFileSize;
}

void DispatchFormat(PreviewRequest& req, TWorkBuffer& buffer, TDispatchResult& result) {
  result.FormatCode = LookupFormat(req.FileName, req.Failed);
  if (req.Failed) return;
  const TFormatRow& row = *RowOfCode(result.FormatCode);
  result.Input = InputOf(req, ReadCap(row.Kind), req.Failed);
  if (req.Failed) return;
  const std::span<const std::uint8_t> source(*result.Input);
  result.Drawn.Kind = row.Kind;
  result.Drawn.Hoops = row.Hoops;
  if (row.Translate) {
    TTranslateCall call(source, result.Stitches, buffer, req.Failed);
    call.Stage = &result.Stage;
    call.Variant = row.Variant;
    if (row.Prepare) {
      // Two stages: the first into the stitch data, the second from there
      // into the stage data.
      row.Prepare(call);
      call.Source = result.Stitches;
      call.Target = &result.Stage;
    }
    row.Translate(call);
    result.Drawn.HoopCode = call.HoopCode;
    result.ThreadList = std::move(call.ThreadList);
  }
  switch (row.Draw) {
    case TDrawFrom::StitchTemp: result.Drawn.Stitches = &result.Stitches; break;
    case TDrawFrom::StageTemp: result.Drawn.Stitches = &result.Stage; break;
    case TDrawFrom::Source: result.Drawn.Source = source; break;
  }
  if (!req.Failed) {
    if (req.ResetPalette) req.PaletteSource.clear();
    LoadDesignColours(req, row.Kind, row.Colours, source, result.ThreadList);
    if (req.ResetPalette) req.PaletteSource.clear();
  }
}

// Everything a call changes lives in the call: its work buffer, the file's
// bytes, the stitch data and its colour tables; nothing is written anywhere
// but req. No lock is needed; previews may run on many threads at once.
void PreviewFile(PreviewRequest& req) {
  TWorkBuffer buffer;
  if (req.ResetPalette) {
    FillDefaultPalette(req.DefaultPalette);
    FillDefaultPalette(req.Palette);
  }
  TDispatchResult dispatched;
  DispatchFormat(req, buffer, dispatched);
  if (!req.Failed && !IsAcceptedExtension(LowerExtension(req.FileName))) req.Failed = true;
  if (!req.Failed) {
    if (!RenderPreview(dispatched.Drawn, req, buffer)) req.Failed = true;
  }
}

}  // namespace thumbrix
