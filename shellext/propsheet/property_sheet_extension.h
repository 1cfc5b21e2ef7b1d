// VorlenPS: the Properties-dialog extension that adds the "Vorlen Thumbrix" page.
#pragma once

#include <windows.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <string>

#include "shellext/common/com_object.h"

namespace thumbrix::shell {

// {0FF93D12-E888-426A-932A-46267C17DFB3}
extern const CLSID CLSID_VorlenPropertySheet;

// The page template's resource number.
constexpr int kPageTemplate = 106;

class TVorlenPropertySheet final : public TComObject<IShellExtInit, IShellPropSheetExt> {
 public:
  // IShellExtInit
  STDMETHODIMP Initialize(PCIDLIST_ABSOLUTE folder, IDataObject* data, HKEY progId) override;

  // IShellPropSheetExt
  STDMETHODIMP AddPages(LPFNSVADDPROPSHEETPAGE addPage, LPARAM lParam) override;
  STDMETHODIMP ReplacePage(EXPPS pageId, LPFNSVADDPROPSHEETPAGE replaceWith, LPARAM lParam) override;

 protected:
  void* FindInterface(REFIID iid) override;

 private:
  std::wstring FileName_;
};

}  // namespace thumbrix::shell
