// VorlenCh: the context-menu block with the preview picture and its summary.
#pragma once

#include <windows.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <string>

#include "shellext/common/com_object.h"
#include "shellext/common/gdi.h"

namespace thumbrix::shell {

// {5E0A6B5A-0D97-4ECE-A0B2-159F00D57012}
extern const CLSID CLSID_VorlenContextMenu;

class TVorlenContextMenu final : public TComObject<IShellExtInit, IContextMenu> {
 public:
  // IShellExtInit
  STDMETHODIMP Initialize(PCIDLIST_ABSOLUTE folder, IDataObject* data, HKEY progId) override;

  // IContextMenu
  STDMETHODIMP QueryContextMenu(HMENU menu, UINT position, UINT firstCommand, UINT lastCommand, UINT flags) override;
  STDMETHODIMP InvokeCommand(CMINVOKECOMMANDINFO* info) override;
  STDMETHODIMP GetCommandString(UINT_PTR command, UINT type, UINT* reserved, CHAR* buffer, UINT bufferLength) override;

 protected:
  void* FindInterface(REFIID iid) override;

 private:
  std::wstring FileName_;
  TGdiObject MenuBitmap_;  // the picture handed to the menu; lives as long as the object
};

// Starts VORLEN.EXE beside the DLL on `fileName`; shows the system's reason on
// `window` when it cannot be started.
void StartHostApplication(HWND window, const std::wstring& fileName);

}  // namespace thumbrix::shell
