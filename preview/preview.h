// The preview call: recognise, translate, colour and draw one file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/format_codes.h"
#include "core/preview_request.h"
#include "core/translate.h"
#include "core/work_buffer.h"
#include "render/render_stage.h"

namespace thumbrix {

// Previews req.FileName (its bytes: req.Contents, else the file's own) into
// req.Bitmap and fills the statistics; success is req.Failed == false. No file
// is created anywhere. A read error throws TFileError; callers treat it as a
// failed preview.
void PreviewFile(PreviewRequest& req);

// The most bytes of a file of this kind read for a preview; a larger file is
// refused unread, whatever its contents.
std::uint64_t ReadCap(TFormatKind kind);

// What the dispatcher hands back: the file's bytes and the stitch data it
// made, which `Drawn` points into (so it stays where it was filled).
struct TDispatchResult {
  TDispatchResult() = default;
  TDispatchResult(const TDispatchResult&) = delete;
  TDispatchResult& operator=(const TDispatchResult&) = delete;

  std::uint8_t FormatCode = 0;
  std::string ThreadList;
  std::shared_ptr<const std::vector<std::uint8_t>> Input;
  TStitchData Stitches;  // the translator's output
  TStitchData Stage;     // the second stage's, for the two-stage formats
  TDrawnFile Drawn;      // what the render stage draws
};

// Recognises req.FileName, reads it (or takes req.Contents), runs its
// translator (for designs) and the colour stage, and says in `result` what to
// draw.
void DispatchFormat(PreviewRequest& req, TWorkBuffer& buffer, TDispatchResult& result);

}  // namespace thumbrix
