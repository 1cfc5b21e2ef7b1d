#include "shellext/thumbnail/thumbnail_provider.h"

#include "shellext/common/gdi.h"
#include "shellext/common/preview_call.h"
#include "shellext/common/stream_contents.h"

namespace thumbrix::shell {

const CLSID CLSID_VorlenThumbnailProvider = {
    0x7C3E2A91, 0x54D6, 0x4B0F, {0x9E, 0x21, 0x6A, 0x8D, 0x3F, 0x5B, 0x1C, 0x47}};

const TServerClass kServerClass = {CLSID_VorlenThumbnailProvider, L"Vorlen Thumbnail Provider",
                                   &CreateComObject<TVorlenThumbnailProvider>};

// The largest thumbnail drawn, in pixels across and down (the cache asks for
// at most 2560 on the largest screens).
constexpr UINT kMaxThumbnailSize = 4096;

void* TVorlenThumbnailProvider::FindInterface(REFIID iid) {
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IInitializeWithStream)) {
    return static_cast<IInitializeWithStream*>(this);
  }
  if (IsEqualIID(iid, __uuidof(IThumbnailProvider))) return static_cast<IThumbnailProvider*>(this);
  return nullptr;
}

STDMETHODIMP TVorlenThumbnailProvider::Initialize(IStream* stream, DWORD) {
  if (!stream) return E_INVALIDARG;
  if (Stream_) return HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED);
  Stream_.Reset(stream);
  return S_OK;
}

STDMETHODIMP TVorlenThumbnailProvider::GetThumbnail(UINT cx, HBITMAP* bitmap, WTS_ALPHATYPE* alpha) {
  if (!bitmap) return E_POINTER;
  *bitmap = nullptr;
  if (alpha) *alpha = WTSAT_UNKNOWN;
  if (!Stream_) return E_UNEXPECTED;
  if (cx == 0 || cx > kMaxThumbnailSize) return E_INVALIDARG;
  try {
    TStreamContents contents;
    const HRESULT read = ReadStreamContents(Stream_.Get(), contents);
    if (FAILED(read)) return read;
    PreviewRequest req;
    req.FitToPicture = true;
    RunPreview(req, contents, int(cx), int(cx), false, ReadHostSettings(ModuleFile()));
    // No picture of the type's icon: the cache would keep it as this file's
    // thumbnail. Failing lets Explorer show the icon itself.
    if (req.Failed) return E_FAIL;
    HBITMAP result = CreateOpaqueDib32(req.Bitmap);
    if (!result) return E_OUTOFMEMORY;
    *bitmap = result;  // the caller owns it
    if (alpha) *alpha = WTSAT_RGB;
    return S_OK;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

}  // namespace thumbrix::shell
