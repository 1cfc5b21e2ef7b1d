// The page's form: a borderless child window with the preview image and the
// summary label, filled from the preview core each time the page becomes active.
#pragma once

#include <windows.h>
#include <commctrl.h>
#include <prsht.h>

#include <filesystem>
#include <memory>
#include <string>

#include "shellext/common/gdi.h"
#include "shellext/common/server.h"

namespace thumbrix::shell {

class TMyPropSheetForm {
 public:
  // Creates the form window (185 x 128, hidden) with its two controls.
  TMyPropSheetForm();
  TMyPropSheetForm(const TMyPropSheetForm&) = delete;
  TMyPropSheetForm& operator=(const TMyPropSheetForm&) = delete;
  ~TMyPropSheetForm();

  HWND Handle() const { return Window_; }
  // Makes `page` the form's parent, fills its client area and shows it.
  void Embed(HWND page);
  void SetSize(int width, int height);
  void SetFileName(const std::wstring& fileName) { FileName_ = fileName; }
  // Renders the file into the image and writes its summary into the label.
  void Fill();

  // Installs or removes the Tab-key handler on the form's windowed tab stops.
  void InstallTabHandler();
  void RemoveTabHandler();

 private:
  static LRESULT CALLBACK FormProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  void Layout();
  void SetLabel(const std::wstring& text);
  void ShowBitmap(const TBitmap& bitmap);

  HWND Window_ = nullptr;
  HWND ViewImage_ = nullptr;
  HWND ViewLabel_ = nullptr;
  TGdiObject Font_;
  TGdiObject Picture_;  // the image's own copy of the shown bitmap
  std::wstring FileName_;
};

// Record of one page: travels as the page's lParam and then in the page
// window's user data; freed when the page window is destroyed.
struct TPropSheetData {
  // The record counts as one of the server's objects, so that the DLL stays
  // loaded while the page exists, whether or not the sheet honours the page's
  // reference counter.
  TPropSheetData() { ObjectCreated(); }
  TPropSheetData(const TPropSheetData&) = delete;
  TPropSheetData& operator=(const TPropSheetData&) = delete;
  ~TPropSheetData() { ObjectDestroyed(); }

  void* Owner = nullptr;  // the extension object that created the page
  std::unique_ptr<TMyPropSheetForm> Form;
  std::wstring FileName;
};

// Dialog procedure and callback of the page.
INT_PTR CALLBACK PropertyPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
UINT CALLBACK PropertyPageCallback(HWND window, UINT message, LPPROPSHEETPAGEW page);

}  // namespace thumbrix::shell
