// The preview call: recognise, translate, colour and draw one file.
#pragma once

#include "core/preview_request.h"

namespace thumbrix {

// Previews req.FileName (its bytes: req.Contents, else the file's own) into
// req.Bitmap and fills the statistics; success is req.Failed == false. No file
// is created anywhere. A read error throws FileError; callers treat it as a
// failed preview.
void PreviewFile(PreviewRequest& req);

}  // namespace thumbrix
