/*
 * Hosts a file preview inside a property sheet page. PropertyPageProc creates a TMyPropSheetForm
 * on WM_INITDIALOG, embeds it in the page and subclasses its tab stops. On each PSN_SETACTIVE it
 * passes the file name and calls Fill, which renders into the image control and sizes the label.
 * On WM_DESTROY it removes the subclassing and frees the form. The TPropSheetData record links the
 * page to its form: it arrives in the page's lParam, is kept in the page window's user data, and
 * PropertyPageCallback frees it when the page is released.
 */
#include "shellext/propsheet/property_page_form.h"

#include <commctrl.h>
#include <prsht.h>

#include <stdexcept>

#include "core/file_access.h"
#include "shellext/common/file_type_icon.h"
#include "shellext/common/preview_call.h"
#include "shellext/common/server.h"

namespace thumbrix::shell {
namespace {

// Both window classes are registered per form and unregistered in the destructor, so every live
// form depends on them.
constexpr wchar_t kFormClass[] = L"ThumbrixPropSheetForm";
constexpr wchar_t kImageClass[] = L"ThumbrixViewImage";
// Window property names under which TabKeyProc finds the subclassed control's previous procedure
// and its form.
constexpr wchar_t kLastWndProc[] = L"DuravAvad_LastWndProc";
constexpr wchar_t kOwnerForm[] = L"DuravAvad_OwnerForm";
// Inset of the image from the form's top-left corner; Layout also uses it as the gap below the
// label.
constexpr int kImageLeft = 4;
constexpr int kImageTop = 4;
constexpr int kLabelLeft = 8;

// The image control: paints the bitmap it was given (STM_SETIMAGE) at its
// top-left corner, clipped to its size; STM_GETIMAGE hands the bitmap back.
LRESULT CALLBACK ImageProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case STM_SETIMAGE: {
      // The control does not own the bitmap: it only stores the handle in its user data and
      // returns the old one, and the caller deletes it.
      const LONG_PTR previous = GetWindowLongPtrW(window, GWLP_USERDATA);
      SetWindowLongPtrW(window, GWLP_USERDATA, lParam);
      InvalidateRect(window, nullptr, TRUE);
      return previous;
    }
    case STM_GETIMAGE: return GetWindowLongPtrW(window, GWLP_USERDATA);
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(window, &paint);
      auto bitmap = reinterpret_cast<HBITMAP>(GetWindowLongPtrW(window, GWLP_USERDATA));
      BITMAP info = {};
      // With no bitmap, or a handle GetObjectW cannot read, only the class background brush shows.
      if (bitmap && GetObjectW(bitmap, sizeof info, &info)) {
        HDC source = CreateCompatibleDC(dc);
        HGDIOBJ previous = SelectObject(source, bitmap);
        // Drawn at its own size from (0,0); any part larger than the control is clipped by the
        // paint DC.
        BitBlt(dc, 0, 0, info.bmWidth, info.bmHeight, source, 0, 0, SRCCOPY);
        SelectObject(source, previous);
        DeleteDC(source);
      }
      EndPaint(window, &paint);
      return 0;
    }
    default: return DefWindowProcW(window, message, wParam, lParam);
  }
}

void RegisterWindowClasses() {
  WNDCLASSW form = {};
  // The form needs no own messages: DefWindowProcW plus the button-face brush gives a plain
  // dialog-coloured surface.
  form.lpfnWndProc = DefWindowProcW;
  form.hInstance = ModuleHandle();
  form.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  form.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  form.lpszClassName = kFormClass;
  RegisterClassW(&form);  // fails harmlessly when another page registered it
  // The image class copies instance, cursor and brush from the form class and differs only in
  // procedure and name.
  WNDCLASSW image = form;
  image.lpfnWndProc = ImageProc;
  image.lpszClassName = kImageClass;
  RegisterClassW(&image);
}

// Lines are separated by a single carriage return with none after the last, e.g. {"a","b"} gives
// "a\rb".
std::wstring JoinLines(const std::vector<std::wstring>& lines) {
  std::wstring text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) text += L'\r';
    text += lines[i];
  }
  return text;
}

// GetWindowRect gives screen coordinates; mapping both corners into the parent's client area
// yields the child's position as used by SetWindowPos.
RECT WindowRectIn(HWND parent, HWND child) {
  RECT rect;
  GetWindowRect(child, &rect);
  MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

// Keeps Tab inside the form's controls: moves to the next or previous tab stop
// unless that would wrap around.
LRESULT CALLBACK TabKeyProc(HWND control, UINT message, WPARAM wParam, LPARAM lParam) {
  auto previous = reinterpret_cast<WNDPROC>(GetPropW(control, kLastWndProc));
  auto form = static_cast<HWND>(GetPropW(control, kOwnerForm));
  // No saved procedure means the subclassing was already removed, so the default procedure is the
  // only fallback.
  if (!previous) return DefWindowProcW(control, message, wParam, lParam);
  if (message == WM_GETDLGCODE) {
    return CallWindowProcW(previous, control, message, wParam, lParam) | DLGC_WANTTAB;
  }
  // Swallows the Tab character so the control does not insert or beep on the key already handled
  // in WM_KEYDOWN.
  if (message == WM_CHAR && wParam == 9) return 0;
  if (message == WM_KEYDOWN && wParam == VK_TAB && form) {
    const bool backward = GetKeyState(VK_SHIFT) < 0;
    HWND next = GetNextDlgTabItem(form, control, backward);
    if (next && next != control) {
      // Child windows are listed in tab order; a wrap goes against the direction.
      int here = 0, there = 0, index = 0;
      for (HWND child = GetWindow(form, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        if (child == control) here = index;
        if (child == next) there = index;
        ++index;
      }
      // Example: children at indices 0, 1, 2 with focus on 2 going forward. GetNextDlgTabItem
      // wraps to 0, and 0 > 2 is false, so focus stays on the last stop instead of cycling.
      if (backward ? there < here : there > here) SetFocus(next);
    }
    // Tab is consumed even when focus does not move, so the sheet never sees it from these
    // controls.
    return 0;
  }
  return CallWindowProcW(previous, control, message, wParam, lParam);
}

}  // namespace

TMyPropSheetForm::TMyPropSheetForm() {
  RegisterWindowClasses();
  // Created as a hidden top-level popup with no owner. Embed later turns it into a child of the
  // page.
  Window_ = CreateWindowExW(0, kFormClass, L"MyPropSheetForm", WS_POPUP | WS_CLIPCHILDREN, 0, 0, 185, 128, nullptr,
                            nullptr, ModuleHandle(), nullptr);
  if (!Window_) throw std::runtime_error("form window");
  // Negative height asks for an 11-pixel character height rather than cell height.
  Font_.Reset(CreateFontW(-11, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                          CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, L"MS Sans Serif"));
  ViewImage_ = CreateWindowExW(0, kImageClass, L"", WS_CHILD | WS_VISIBLE, kImageLeft, kImageTop, 37, 37, Window_,
                               nullptr, ModuleHandle(), nullptr);
  ViewLabel_ = CreateWindowExW(0, L"STATIC", L"ViewLabel", WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX, kLabelLeft,
                               48, 49, 13, Window_, nullptr, ModuleHandle(), nullptr);
  // Only the label gets the font; if font creation failed, it keeps the system default.
  if (ViewLabel_ && Font_.Get()) SendMessageW(ViewLabel_, WM_SETFONT, WPARAM(Font_.Get()), FALSE);
}

TMyPropSheetForm::~TMyPropSheetForm() {
  // Destroying the form also destroys its two child controls before the classes are unregistered.
  if (Window_) DestroyWindow(Window_);
  // Fails while another page's form still exists; the last one removes the classes.
  UnregisterClassW(kImageClass, ModuleHandle());
  UnregisterClassW(kFormClass, ModuleHandle());
}

void TMyPropSheetForm::Embed(HWND page) {
  RECT client = {};
  GetClientRect(page, &client);
  // The popup style must be replaced by WS_CHILD before SetParent so the form behaves as a child
  // clipped to the page.
  SetWindowLongPtrW(Window_, GWL_STYLE, WS_CHILD | WS_CLIPCHILDREN);
  SetParent(Window_, page);
  ShowWindow(Window_, SW_SHOW);
  // Fills the page's client area; Layout then places the controls for that size.
  MoveWindow(Window_, 0, 0, client.right - client.left, client.bottom - client.top, TRUE);
  Layout();
}

void TMyPropSheetForm::SetSize(int width, int height) {
  // Only the size changes; the form stays at the page's origin.
  SetWindowPos(Window_, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  Layout();
}

void TMyPropSheetForm::SetLabel(const std::wstring& text) {
  SetWindowTextW(ViewLabel_, text.c_str());
  // The label sizes itself to its text.
  HDC dc = GetDC(ViewLabel_);
  // Measuring with the label's own font keeps the computed extent equal to what the label will
  // draw.
  HGDIOBJ previous = Font_.Get() ? SelectObject(dc, Font_.Get()) : nullptr;
  RECT extent = {0, 0, 0, 0};
  // DT_CALCRECT only measures: extent.right and extent.bottom come back as the text's width and
  // height.
  DrawTextW(dc, text.c_str(), int(text.size()), &extent, DT_CALCRECT | DT_NOPREFIX | DT_LEFT);
  if (previous) SelectObject(dc, previous);
  ReleaseDC(ViewLabel_, dc);
  SetWindowPos(ViewLabel_, nullptr, 0, 0, extent.right, extent.bottom, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  InvalidateRect(ViewLabel_, nullptr, TRUE);
}

void TMyPropSheetForm::Layout() {
  // Three blank lines give the label a fixed three-line height for positioning, independent of the
  // current summary text.
  SetLabel(L" \r \r ");  // three lines high
  RECT client = {};
  GetClientRect(Window_, &client);
  const RECT label = WindowRectIn(Window_, ViewLabel_);
  const int labelHeight = label.bottom - label.top;
  // The label sits at the bottom with a 4-pixel margin. For the initial 128-pixel height and a
  // 39-pixel label, labelTop is 85.
  const int labelTop = client.bottom - labelHeight - kImageTop;
  SetWindowPos(ViewLabel_, nullptr, label.left, labelTop, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  // The image fills the rest with 4-pixel margins. With the numbers above it is 177 by 77 at
  // (4,4).
  MoveWindow(ViewImage_, kImageLeft, kImageTop, client.right - 2 * kImageLeft, labelTop - 2 * kImageTop, TRUE);
}

void TMyPropSheetForm::ShowBitmap(const TBitmap& bitmap) {
  // The control gets a copy the form owns, so the caller's bitmap may go away after this returns.
  TGdiObject copy(CreateDibCopy(bitmap));
  SendMessageW(ViewImage_, STM_SETIMAGE, IMAGE_BITMAP, LPARAM(copy.Get()));
  Picture_ = std::move(copy);  // the previous picture is deleted after the control let go of it
}

void TMyPropSheetForm::Fill() {
  // On a missing file only the label changes; any earlier picture stays in the image.
  if (!FileExistsQuiet(FileName_)) {
    SetLabel(L"ERROR: File '" + FileName_ + L"' not found!");
    return;
  }
  // The preview is requested at the image control's current size, so Layout must already have run.
  const RECT image = WindowRectIn(Window_, ViewImage_);
  const int width = image.right - image.left;
  const int height = image.bottom - image.top;
  const THostSettings settings = ReadHostSettings(ModuleFile());
  PreviewRequest req;
  RunPreview(req, FileName_, width, height, true, settings);
  if (req.Failed) {
    // When the preview failed, the file type icon is drawn into the request's bitmap instead. If
    // even that fails, label and picture are left as they were.
    if (!DrawFileTypeIcon(ModuleHandle(), FileName_, req.Bitmap, true, height, width)) return;
    SetLabel(JoinLines(FailureTextLines(FileName_)));
  } else {
    SetLabel(JoinLines(SummaryLines(req, settings.UnitsMillimetres)));
  }
  ShowBitmap(req.Bitmap);
}

void TMyPropSheetForm::InstallTabHandler() {
  for (HWND child = GetWindow(Window_, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    // Controls without WS_TABSTOP are not subclassed; with only the image and label created here,
    // neither has that style.
    if (!(GetWindowLongPtrW(child, GWL_STYLE) & WS_TABSTOP)) continue;  // windowed tab stops only
    const LONG_PTR previous = SetWindowLongPtrW(child, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(TabKeyProc));
    // The previous procedure is stored as a window property so TabKeyProc can chain to it and
    // RemoveTabHandler can restore it.
    SetPropW(child, kLastWndProc, reinterpret_cast<HANDLE>(previous));
    SetPropW(child, kOwnerForm, Window_);
  }
}

void TMyPropSheetForm::RemoveTabHandler() {
  for (HWND child = GetWindow(Window_, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    HANDLE previous = GetPropW(child, kLastWndProc);
    // A child with no saved procedure was never subclassed and is skipped.
    if (!previous) continue;
    SetWindowLongPtrW(child, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous));
    RemovePropW(child, kLastWndProc);
    RemovePropW(child, kOwnerForm);
  }
}

INT_PTR CALLBACK PropertyPageProc(HWND page, UINT message, WPARAM, LPARAM lParam) {
  try {
    // Before WM_INITDIALOG the user data is still empty, so record is null for any earlier
    // message.
    auto* record = reinterpret_cast<TPropSheetData*>(GetWindowLongPtrW(page, GWLP_USERDATA));
    switch (message) {
      case WM_INITDIALOG: {
        const auto* description = reinterpret_cast<const PROPSHEETPAGEW*>(lParam);
        // The sheet passes its copy of the PROPSHEETPAGEW, whose lParam carries the record created
        // in AddPages.
        record = reinterpret_cast<TPropSheetData*>(description->lParam);
        SetWindowLongPtrW(page, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(record));
        record->Form = std::make_unique<TMyPropSheetForm>();
        record->Form->Embed(page);
        record->Form->InstallTabHandler();
        // The form is built on every page creation; Fill waits for PSN_SETACTIVE.
        return 0;
      }
      case WM_SIZE:
        if (record && record->Form) record->Form->SetSize(LOWORD(lParam), HIWORD(lParam));
        return 0;
      case WM_NOTIFY: {
        const auto* header = reinterpret_cast<const NMHDR*>(lParam);
        if (!header) return 0;
        switch (header->code) {
          case PSN_SETACTIVE:
            if (record && record->Form) {
              record->Form->SetFileName(record->FileName);
              // The file name is pushed again on each activation, then the preview is rebuilt at
              // the form's current size.
              record->Form->Fill();
            }
            // Zero accepts the activation.
            SetWindowLongPtrW(page, DWLP_MSGRESULT, 0);
            break;
          case PSN_KILLACTIVE:
          case PSN_APPLY:
          // Zero lets the page lose activation, reports success on apply and allows cancel.
          case PSN_QUERYCANCEL: SetWindowLongPtrW(page, DWLP_MSGRESULT, 0); break;
          default: break;
        }
        return 0;
      }
      case WM_DESTROY:
        if (record && record->Form) {
          // Restores the original procedures before the form and its children are destroyed.
          record->Form->RemoveTabHandler();
          record->Form.reset();
        }
        return 0;
      default: return 0;
    }
  } catch (...) {
    return 0;
  }
}

UINT CALLBACK PropertyPageCallback(HWND, UINT message, LPPROPSHEETPAGEW page) {
  // The record is freed with the page, also when its window was never created.
  if (message == PSPCB_RELEASE && page) {
    delete reinterpret_cast<TPropSheetData*>(page->lParam);
    page->lParam = 0;
  }
  // The return value matters only for PSPCB_CREATE, where non-zero lets the page be created.
  return 255;
}

}  // namespace thumbrix::shell
