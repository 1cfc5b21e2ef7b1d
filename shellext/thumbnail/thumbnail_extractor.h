// VorlenTh: the thumbnail extractor that Explorer's thumbnail view asks for pictures.
#pragma once

#include <windows.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <string>

#include "shellext/common/com_object.h"

namespace thumbrix::shell {

// {1D8FB111-F9FF-4362-B3B8-E7D897C1A837}
extern const CLSID CLSID_VorlenThumbnailsHandler;

class TVorlenThumbnailsHandler final : public TComObject<IPersistFile, IExtractImage2> {
 public:
  // IPersist / IPersistFile
  STDMETHODIMP GetClassID(CLSID* classId) override;
  STDMETHODIMP IsDirty() override;
  STDMETHODIMP Load(LPCOLESTR fileName, DWORD mode) override;
  STDMETHODIMP Save(LPCOLESTR fileName, BOOL remember) override;
  STDMETHODIMP SaveCompleted(LPCOLESTR fileName) override;
  STDMETHODIMP GetCurFile(LPOLESTR* fileName) override;

  // IExtractImage / IExtractImage2
  STDMETHODIMP GetLocation(LPWSTR pathBuffer, DWORD bufferLength, DWORD* priority, const SIZE* size, DWORD colourDepth,
                           DWORD* flags) override;
  STDMETHODIMP Extract(HBITMAP* bitmap) override;
  STDMETHODIMP GetDateStamp(FILETIME* time) override;

 protected:
  void* FindInterface(REFIID iid) override;

 private:
  std::wstring FileName_;  // kept as UTF-16, so that any file name can be opened
  int Width_ = 0;
  int Height_ = 0;
};

}  // namespace thumbrix::shell
