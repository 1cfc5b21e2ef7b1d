// What the three extensions share around the preview call: the selected file,
// the request with its fixed values, and the texts shown with a preview.
#pragma once

#include <windows.h>
#include <objidl.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/host_settings.h"
#include "core/preview_request.h"
#include "shellext/common/stream_contents.h"

namespace thumbrix::shell {

// The longest selected file name kept, in characters (MAX_PATH).
constexpr std::size_t kMaxFileName = 260;

// Takes the one file of a CF_HDROP selection from `data`. E_FAIL for no data
// object or a selection of more or fewer than one file; the data object's own
// error when it has no file list.
HRESULT ReadSingleSelectedFile(IDataObject* data, std::wstring& fileName);

// Renders `fileName` into req.Bitmap at width x height with the values every
// extension passes; the core reads the file into memory and writes nothing
// anywhere. An error raised on the way counts as a failed preview. `req` is a
// fresh request: the fields not set here keep their defaults (colour files
// on, palette reset, white backgrounds, no hoop, no design background).
void RunPreview(PreviewRequest& req, const std::filesystem::path& fileName, int width, int height, bool framed,
                const THostSettings& settings);

// The same for the bytes read from a stream, previewed as a file of the
// stream's name; no companion colour files (a stream has no folder).
void RunPreview(PreviewRequest& req, const TStreamContents& contents, int width, int height, bool framed,
                const THostSettings& settings);

// The file name without its folder.
std::wstring FileNameOnly(const std::filesystem::path& fileName);

// The summary lines of a finished preview (one or three) and the three lines of
// a failed one; the first line is always the file name.
std::vector<std::wstring> SummaryLines(const PreviewRequest& req, bool millimetres);
std::vector<std::wstring> FailureTextLines(const std::filesystem::path& fileName);

// UTF-8 text as UTF-16.
std::wstring Widen(const std::string& text);

}  // namespace thumbrix::shell
