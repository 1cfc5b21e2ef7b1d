#include "shellext/common/preview_call.h"

#include <shellapi.h>

#include "preview/preview.h"

namespace thumbrix::shell {
namespace {

// Releases a storage medium on scope exit.
struct TMedium {
  STGMEDIUM Medium = {};
  bool Held = false;
  ~TMedium() {
    if (Held) ReleaseStgMedium(&Medium);
  }
};

// Lines 2 and 3 come from the core; line 1 is made here from the UTF-16 name so
// that names outside the ANSI code page survive.
std::vector<std::wstring> WithFileName(const std::vector<std::string>& lines, const std::filesystem::path& fileName) {
  std::vector<std::wstring> result;
  result.push_back(FileNameOnly(fileName));
  for (std::size_t i = 1; i < lines.size(); ++i) result.push_back(Widen(lines[i]));
  return result;
}

}  // namespace

HRESULT ReadSingleSelectedFile(IDataObject* data, std::wstring& fileName) {
  if (!data) return E_FAIL;
  FORMATETC format = {CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  TMedium medium;
  const HRESULT got = data->GetData(&format, &medium.Medium);
  if (FAILED(got)) return got;
  medium.Held = true;
  auto* drop = static_cast<HDROP>(medium.Medium.hGlobal);
  if (!drop || DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0) != 1) return E_FAIL;
  // Explorer never hands an empty or over-long name, but some hosts count one
  // empty name in an empty list: there is no file to preview then.
  const UINT needed = DragQueryFileW(drop, 0, nullptr, 0);
  if (needed == 0 || needed > kMaxFileName) return E_FAIL;
  wchar_t name[kMaxFileName + 1] = {};
  const UINT length = DragQueryFileW(drop, 0, name, UINT(kMaxFileName + 1));
  if (length == 0 || length != needed) return E_FAIL;
  fileName.assign(name, length);
  return S_OK;
}

void RunPreview(PreviewRequest& req, const std::filesystem::path& fileName, int width, int height, bool framed,
                const THostSettings& settings) {
  req.FileName = fileName;
  req.Width = width;
  req.Height = height;
  req.ScaleX = settings.ScaleX();
  req.ScaleY = settings.ScaleY();
  req.Framed = framed;
  try {
    PreviewFile(req);
  } catch (...) {
    req.Failed = true;
  }
}

void RunPreview(PreviewRequest& req, const TStreamContents& contents, int width, int height, bool framed,
                const THostSettings& settings) {
  req.Contents = contents.Bytes;
  req.UseColourFiles = false;
  if (!req.Contents) {
    // Nothing was read: the bare name must not be opened as a file.
    req.FileName = contents.Name;
    req.Failed = true;
    return;
  }
  RunPreview(req, contents.Name, width, height, framed, settings);
}

std::wstring FileNameOnly(const std::filesystem::path& fileName) { return fileName.filename().wstring(); }

std::vector<std::wstring> SummaryLines(const PreviewRequest& req, bool millimetres) {
  PreviewRequest statistics;  // the statistics alone, without the (possibly non-ANSI) name
  statistics.ColourCount = req.ColourCount;
  statistics.ThreadChanges = req.ThreadChanges;
  statistics.ColoursUsed = req.ColoursUsed;
  statistics.MinX = req.MinX;
  statistics.MaxX = req.MaxX;
  statistics.MinY = req.MinY;
  statistics.MaxY = req.MaxY;
  statistics.StitchCount = req.StitchCount;
  return WithFileName(FormatSummary(statistics, millimetres), req.FileName);
}

std::vector<std::wstring> FailureTextLines(const std::filesystem::path& fileName) {
  return WithFileName(FailureLines(std::filesystem::path()), fileName);
}

std::wstring Widen(const std::string& text) {
  if (text.empty()) return {};
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
  std::wstring wide(std::size_t(length > 0 ? length : 0), L'\0');
  if (length > 0) {
    MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), wide.data(), length);
  }
  return wide;
}

}  // namespace thumbrix::shell
