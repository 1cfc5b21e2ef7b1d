/*
 * Implements the Explorer property sheet extension that adds one preview page for a single
 * selected file. Initialize stores the selected file's name. AddPages builds a TPropSheetData
 * record carrying that name and hands it to a PROPSHEETPAGEW with PropertyPageProc and
 * PropertyPageCallback. From then on the page owns the record.
 */
#include "shellext/propsheet/property_sheet_extension.h"

#include <commctrl.h>
#include <prsht.h>

#include <memory>

#include "shellext/common/preview_call.h"
#include "shellext/propsheet/property_page_form.h"

namespace thumbrix::shell {

const CLSID CLSID_VorlenPropertySheet = {0x0FF93D12, 0xE888, 0x426A, {0x93, 0x2A, 0x46, 0x26, 0x7C, 0x17, 0xDF, 0xB3}};

const TServerClass kServerClass = {CLSID_VorlenPropertySheet, L"Vorlen Property Sheet Interface",
                                   &CreateComObject<TVorlenPropertySheet>};

void* TVorlenPropertySheet::FindInterface(REFIID iid) {
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IShellExtInit)) {
    // IUnknown is answered with the IShellExtInit base, so every IUnknown query yields the same
    // pointer.
    return static_cast<IShellExtInit*>(this);
  }
  if (IsEqualIID(iid, IID_IShellPropSheetExt)) return static_cast<IShellPropSheetExt*>(this);
  return nullptr;
}

STDMETHODIMP TVorlenPropertySheet::Initialize(PCIDLIST_ABSOLUTE, IDataObject* data, HKEY) {
  try {
    // Any result of ReadSingleSelectedFile, success or failure, is returned to the shell
    // unchanged.
    return ReadSingleSelectedFile(data, FileName_);
  } catch (...) {
    return E_UNEXPECTED;
  }
}

STDMETHODIMP TVorlenPropertySheet::AddPages(LPFNSVADDPROPSHEETPAGE addPage, LPARAM lParam) {
  try {
    auto record = std::make_unique<TPropSheetData>();
    record->Owner = this;
    record->FileName = FileName_;

    PROPSHEETPAGEW page = {};
    page.dwSize = sizeof page;
    // PSP_USEREFPARENT makes the sheet count the page in the server's object counter, and
    // PSP_USECALLBACK makes it call PropertyPageCallback on release.
    page.dwFlags = PSP_USETITLE | PSP_USEREFPARENT | PSP_USECALLBACK;
    page.hInstance = ModuleHandle();
    page.pszTemplate = MAKEINTRESOURCEW(kPageTemplate);
    page.pszTitle = L"Vorlen Thumbrix";
    page.pfnDlgProc = PropertyPageProc;
    page.lParam = reinterpret_cast<LPARAM>(record.get());
    page.pfnCallback = PropertyPageCallback;
    page.pcRefParent = ObjectCountCell();

    HPROPSHEETPAGE handle = CreatePropertySheetPageW(&page);
    if (!handle) return E_FAIL;
    // From here the page owns the record, so the unique_ptr must let go. Otherwise the record
    // would be freed twice.
    record.release();  // the page owns the record from here on (freed on PSPCB_RELEASE)
    if (!addPage || !addPage(handle, lParam)) {
      // Destroying the unadded page runs PSPCB_RELEASE, which frees the record.
      DestroyPropertySheetPage(handle);
      return E_FAIL;
    }
    return S_OK;
  } catch (...) {
    return E_FAIL;
  }
}

// No page of the sheet is replaced.
STDMETHODIMP TVorlenPropertySheet::ReplacePage(EXPPS, LPFNSVADDPROPSHEETPAGE, LPARAM) { return E_FAIL; }

}  // namespace thumbrix::shell
