/*
 * Serves Explorer's older thumbnail interface for one file path: Load stores the path, GetLocation
 * reports it back and keeps the requested size, Extract draws the picture at that size, and
 * GetDateStamp gives the file's last write time. FileName_, Width_ and Height_ are the state these
 * calls share, so Load and GetLocation must come before Extract, which otherwise draws for an
 * empty name or a 0 x 0 size. Every method catches all exceptions and returns an HRESULT instead,
 * because an exception must not leave a COM method.
 */
#include "shellext/thumbnail/thumbnail_extractor.h"

#include <algorithm>
#include <cwchar>

#include "shellext/common/file_type_icon.h"
#include "shellext/common/gdi.h"
#include "shellext/common/preview_call.h"

namespace thumbrix::shell {

const CLSID CLSID_VorlenThumbnailsHandler = {
    0x1D8FB111, 0xF9FF, 0x4362, {0xB3, 0xB8, 0xE7, 0xD8, 0x97, 0xC1, 0xA8, 0x37}};

// Pairs the class id with its description and the function that creates instances, for the
// module's class registration and factory.
const TServerClass kServerClass = {CLSID_VorlenThumbnailsHandler, L"Vorlen Thumbnails Handler Interface",
                                   &CreateComObject<TVorlenThumbnailsHandler>};

void* TVorlenThumbnailsHandler::FindInterface(REFIID iid) {
  // IUnknown, IPersist and IPersistFile all resolve through the IPersistFile base, so every query
  // for IUnknown returns the same pointer.
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IPersist) || IsEqualIID(iid, IID_IPersistFile)) {
    return static_cast<IPersistFile*>(this);
  }
  // IExtractImage2 derives from IExtractImage, so one cast serves both interfaces.
  if (IsEqualIID(iid, IID_IExtractImage) || IsEqualIID(iid, IID_IExtractImage2)) {
    return static_cast<IExtractImage2*>(this);
  }
  return nullptr;
}

STDMETHODIMP TVorlenThumbnailsHandler::GetClassID(CLSID*) { return E_NOTIMPL; }
STDMETHODIMP TVorlenThumbnailsHandler::IsDirty() { return S_FALSE; }

// A null name is stored as an empty string; the access mode is not used.
STDMETHODIMP TVorlenThumbnailsHandler::Load(LPCOLESTR fileName, DWORD) {
  try {
    FileName_ = fileName ? fileName : L"";
    return S_OK;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

STDMETHODIMP TVorlenThumbnailsHandler::Save(LPCOLESTR, BOOL) { return E_NOTIMPL; }
STDMETHODIMP TVorlenThumbnailsHandler::SaveCompleted(LPCOLESTR) { return E_NOTIMPL; }
STDMETHODIMP TVorlenThumbnailsHandler::GetCurFile(LPOLESTR*) { return E_NOTIMPL; }

STDMETHODIMP TVorlenThumbnailsHandler::GetLocation(LPWSTR pathBuffer, DWORD bufferLength, DWORD* priority,
                                                   const SIZE* size, DWORD, DWORD* flags) {
  try {
    if (priority) *priority = 0;
    // Copies at most bufferLength - 1 characters and always terminates; a longer path arrives cut
    // off, while Extract still uses the full FileName_.
    if (pathBuffer && bufferLength > 0) {
      const std::size_t count = std::min<std::size_t>(FileName_.size(), bufferLength - 1);
      std::wmemcpy(pathBuffer, FileName_.data(), count);
      pathBuffer[count] = L'\0';
    }
    if (size) {
      Width_ = size->cx;
      Height_ = size->cy;
    }
    // Clears the asynchronous flag in what is reported back and returns S_OK rather than
    // E_PENDING, so the work happens in the later Extract call.
    if (flags) *flags &= ~DWORD(IEIFLAG_ASYNC);
    return S_OK;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

STDMETHODIMP TVorlenThumbnailsHandler::Extract(HBITMAP* bitmap) {
  try {
    // Settings are read from beside this DLL on each call, so a change to them applies to the next
    // thumbnail without a restart.
    const THostSettings settings = ReadHostSettings(ModuleFile());
    PreviewRequest req;
    RunPreview(req, FileName_, Width_, Height_, false, settings);
    // When the preview fails, the file type's icon is drawn into the same bitmap; S_FALSE, and no
    // bitmap, comes back only when both fail.
    if (req.Failed && !DrawFileTypeIcon(ModuleHandle(), FileName_, req.Bitmap, false, Height_, Width_)) {
      return S_FALSE;
    }
    // The caller receives a copy rather than the request's own bitmap, which belongs to req.
    HBITMAP copy = CreateDibCopy(req.Bitmap);
    if (!copy) return S_FALSE;
    // The copy is made before the pointer is checked, so it is deleted here to avoid handing
    // nothing a bitmap it would never free.
    if (!bitmap) {
      DeleteObject(copy);
      return E_POINTER;
    }
    *bitmap = copy;  // Explorer owns the copy
    return S_OK;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

// Leaves the time unwritten for a missing file or a directory, yet still returns S_OK.
STDMETHODIMP TVorlenThumbnailsHandler::GetDateStamp(FILETIME* time) {
  try {
    WIN32_FIND_DATAW found = {};
    HANDLE search = FindFirstFileW(FileName_.c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
      FindClose(search);
      if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && time) {
        *time = found.ftLastWriteTime;
      }
    }
    return S_OK;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

}  // namespace thumbrix::shell
