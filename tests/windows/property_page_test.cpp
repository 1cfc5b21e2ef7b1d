// VorlenPS in a real property sheet: the page is added through AddPages,
// shown and activated, and its label and picture are read back.
#include <windows.h>
#include <commctrl.h>
#include <prsht.h>
#include <shobjidl.h>

#include <fstream>

#include "tests/windows/test_runner.h"
#include "tests/windows/test_support.h"

namespace wintest {
namespace {

BOOL CALLBACK CollectPage(HPROPSHEETPAGE page, LPARAM pages) {
  reinterpret_cast<std::vector<HPROPSHEETPAGE>*>(pages)->push_back(page);
  return TRUE;
}

BOOL CALLBACK RefusePage(HPROPSHEETPAGE, LPARAM) { return FALSE; }

IShellPropSheetExt* SheetFor(const TExtensionDll& dll, const fs::path& file) {
  IShellExtInit* init = dll.Create<IShellExtInit>(kPropertySheetClsid, IID_IShellExtInit);
  REQUIRE(init);
  IDataObject* selection = MakeSelection({file});
  const HRESULT result = init->Initialize(nullptr, selection, nullptr);
  selection->Release();
  IShellPropSheetExt* sheet = nullptr;
  if (result == S_OK) init->QueryInterface(IID_IShellPropSheetExt, reinterpret_cast<void**>(&sheet));
  init->Release();
  REQUIRE(sheet);
  return sheet;
}

// A modeless Properties dialog holding our page (and a blank first page when
// `second` is set, so that ours is activated only on request).
class TPropertyDialog {
 public:
  TPropertyDialog(const TExtensionDll& dll, const fs::path& file) {
    IShellPropSheetExt* sheet = SheetFor(dll, file);
    const HRESULT added = sheet->AddPages(CollectPage, reinterpret_cast<LPARAM>(&Pages_));
    CHECK(sheet->ReplacePage(0, CollectPage, 0) == E_FAIL);
    sheet->Release();  // Explorer lets the extension go while the page lives on
    REQUIRE(added == S_OK);
    REQUIRE(Pages_.size() == 1u);
    PROPSHEETHEADERW header = {};
    header.dwSize = sizeof header;
    header.dwFlags = PSH_MODELESS | PSH_NOAPPLYNOW;
    header.pszCaption = L"Design Properties";
    header.nPages = UINT(Pages_.size());
    header.phpage = Pages_.data();
    Window_ = reinterpret_cast<HWND>(PropertySheetW(&header));
    REQUIRE(Window_ != nullptr && Window_ != reinterpret_cast<HWND>(-1));
    PumpMessages(200);
  }
  TPropertyDialog(const TPropertyDialog&) = delete;
  TPropertyDialog& operator=(const TPropertyDialog&) = delete;
  ~TPropertyDialog() { Close(); }

  void Close() {
    if (Window_) DestroyWindow(Window_);
    Window_ = nullptr;
    PumpMessages(50);
  }
  HWND Page() const { return PropSheet_GetCurrentPageHwnd(Window_); }
  HWND Form() const { return FindWindowExW(Page(), nullptr, L"ThumbrixPropSheetForm", nullptr); }
  HWND Label() const { return FindWindowExW(Form(), nullptr, L"STATIC", nullptr); }
  HWND Image() const { return FindWindowExW(Form(), nullptr, L"ThumbrixViewImage", nullptr); }
  std::wstring LabelText() const {
    wchar_t text[1024] = {};
    GetWindowTextW(Label(), text, 1024);
    return text;
  }
  // Sends PSN_SETACTIVE again, as switching back to the page does.
  void Activate() {
    PropSheet_SetCurSel(Window_, nullptr, 0);
    PSHNOTIFY notify = {};
    notify.hdr.hwndFrom = Window_;
    notify.hdr.code = PSN_SETACTIVE;
    SendMessageW(Page(), WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&notify));
    PumpMessages(50);
  }
  HWND Window() const { return Window_; }

 private:
  std::vector<HPROPSHEETPAGE> Pages_;
  HWND Window_ = nullptr;
};

std::wstring Join(const std::vector<std::wstring>& lines) {
  std::wstring text;
  for (std::size_t i = 0; i < lines.size(); ++i) text += (i ? L"\r" : L"") + lines[i];
  return text;
}

RECT ClientRectOf(HWND window) {
  RECT rect = {};
  GetClientRect(window, &rect);
  return rect;
}

}  // namespace

WTEST(PropertyPageShowsPreviewAndSummary) {
  struct TCase {
    const char* Folder;
    const char* Name;
    bool Picture;
  };
  const TCase cases[] = {
      {"dst", "libemb__Star.DST", false}, {"emf", "pillow__drawing.emf", true}, {"bmp", "pillow__rgb24.bmp", true}};
  bool picturesMissing = false;
  TExtensionDll dll(L"VorlenPS.dll");
  for (const TCase& row : cases) {
    SCOPED_CASE(row.Name);
    const fs::path file = Sample(row.Folder, row.Name);
    TPropertyDialog dialog(dll, file);
    REQUIRE(dialog.Form() != nullptr);
    // The form fills the page; the image keeps its corner and the label sits below it.
    const RECT page = ClientRectOf(dialog.Page());
    const RECT form = ClientRectOf(dialog.Form());
    CHECK_EQ(form.right, page.right);
    CHECK_EQ(form.bottom, page.bottom);
    const RECT image = ClientRectOf(dialog.Image());
    CHECK_EQ(image.right, page.right - 8);

    const thumbrix::PreviewRequest expected = RenderWithCore(file, image.right, image.bottom, true);
    if (expected.Failed) {
      // Pictures need the imaging layer; without it the page shows the icon.
      CHECK(row.Picture);
      CHECK(dialog.LabelText().find(L"\rFile cannot be displayed.\r") != std::wstring::npos);
      picturesMissing = true;
      continue;
    }
    const std::vector<std::wstring> lines = ExpectedSummary(expected, true);
    CHECK(Narrow(dialog.LabelText()) == Narrow(Join(lines)));
    // The label was placed for three lines under the image and sized to its text.
    RECT label = {};
    GetWindowRect(dialog.Label(), &label);
    MapWindowPoints(nullptr, dialog.Form(), reinterpret_cast<POINT*>(&label), 2);
    CHECK_EQ(label.left, 8);
    CHECK_EQ(image.bottom, label.top - 8);
    if (lines.size() == 3) CHECK_EQ(label.bottom, form.bottom - 4);
    if (lines.size() == 1) CHECK(label.bottom < form.bottom - 4);
    thumbrix::TBitmap shown;
    CHECK(ReadBitmap(reinterpret_cast<HBITMAP>(SendMessageW(dialog.Image(), STM_GETIMAGE, IMAGE_BITMAP, 0)), shown));
    CHECK(SamePixels(shown, expected.Bitmap));
  }
  if (picturesMissing) SKIP_TEST("the core cannot preview pictures in this build");
}

WTEST(PropertyPageSaysWhenTheFileIsGone) {
  TExtensionDll dll(L"VorlenPS.dll");
  const fs::path file = ScratchFolder(L"page-gone") / L"vanished design.dst";
  CopySample(Sample("dst", "libemb__Star.DST"), file);
  TPropertyDialog dialog(dll, file);
  REQUIRE(dialog.Form() != nullptr);
  CHECK(dialog.LabelText().find(L"vanished design.dst") == 0);
  fs::remove(file);
  dialog.Activate();
  CHECK(Narrow(dialog.LabelText()) == Narrow(L"ERROR: File '" + file.wstring() + L"' not found!"));
}

WTEST(PropertyPageShowsIconAndFailureLinesForADamagedFile) {
  TExtensionDll dll(L"VorlenPS.dll");
  const fs::path file = ScratchFolder(L"page-damaged") / L"\u523a\u7e4d.pes";
  std::ofstream(file, std::ios::binary) << "#PES0060 cut short";
  TPropertyDialog dialog(dll, file);
  REQUIRE(dialog.Form() != nullptr);
  CHECK(Narrow(dialog.LabelText()) == Narrow(L"\u523a\u7e4d.pes\rFile cannot be displayed.\r"
                                             L"Probably it is corrupted or not an embroidery file."));
  thumbrix::TBitmap shown;
  CHECK(ReadBitmap(reinterpret_cast<HBITMAP>(SendMessageW(dialog.Image(), STM_GETIMAGE, IMAGE_BITMAP, 0)), shown));
  CHECK(HasColour(shown, 0, 0, 255));  // the PES icon's blue band
}

WTEST(PropertyPageKeepsTheServerLoadedWhileOpen) {
  TExtensionDll dll(L"VorlenPS.dll");
  {
    TPropertyDialog dialog(dll, Sample("dst", "libemb__Star.DST"));
    // The extension object is gone; the open page still holds the server.
    CHECK(dll.CanUnloadNow() == S_FALSE);
    dialog.Close();
  }
  CHECK(dll.CanUnloadNow() == S_OK);

  // A page the sheet refuses is destroyed at once.
  TComPtr<IShellPropSheetExt> sheet(SheetFor(dll, Sample("dst", "libemb__Star.DST")));
  CHECK(sheet->AddPages(RefusePage, 0) == E_FAIL);
  sheet.Reset();
  CHECK(dll.CanUnloadNow() == S_OK);
}

}  // namespace wintest
