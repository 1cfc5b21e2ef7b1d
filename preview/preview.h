// The preview call: recognise, translate, colour and draw one file.
#pragma once

#include "core/preview_request.h"

namespace thumbrix {

// Previews req.FileName into req.Bitmap and fills the statistics; success is
// req.Failed == false. Deletes both temporary files (and lets go of
// req.TempFiles, removing their folder) before it returns. An
// input/output error other than a short write throws FileError (after the
// temporary files are gone); callers treat it as a failed preview.
void PreviewFile(PreviewRequest& req);

}  // namespace thumbrix
