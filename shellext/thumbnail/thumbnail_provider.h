// VorlenTp: the thumbnail provider that Windows' thumbnail cache runs in its
// isolated surrogate process. It sees the file only as a stream, which it
// reads into memory (that process may write nowhere), so companion colour
// files beside a design are out of its reach.
#pragma once

#include <windows.h>
#include <propsys.h>
#include <thumbcache.h>

#include "shellext/common/com_object.h"

namespace thumbrix::shell {

// {7C3E2A91-54D6-4B0F-9E21-6A8D3F5B1C47}
extern const CLSID CLSID_VorlenThumbnailProvider;

class TVorlenThumbnailProvider final : public TComObject<IInitializeWithStream, IThumbnailProvider> {
 public:
  // IInitializeWithStream: keeps the stream; a second call is refused.
  STDMETHODIMP Initialize(IStream* stream, DWORD mode) override;

  // IThumbnailProvider: the design drawn as large as fits in cx x cx, in the
  // shape of what is drawn, as an opaque 32-bit top-down DIB section
  // (WTSAT_RGB); a failure HRESULT when the stream cannot be previewed.
  STDMETHODIMP GetThumbnail(UINT cx, HBITMAP* bitmap, WTS_ALPHATYPE* alpha) override;

 protected:
  void* FindInterface(REFIID iid) override;

 private:
  TComPtr<IStream> Stream_;
};

}  // namespace thumbrix::shell
