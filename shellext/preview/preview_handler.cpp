/*
 * Shows a design in Explorer's preview pane, inside a child window that the handler creates. The
 * host initialises the handler with a file name or a stream, passes a parent window and rectangle
 * through SetWindow, then calls DoPreview, which creates the pane and renders once. Later changes
 * of size or font only mark the pane for rendering again. That rendering happens from the pane's
 * own message loop, through kRenderMessage or WM_PAINT. Render fills Picture_ and Lines_, Paint
 * draws them, and PaneProc finds the handler through the pane's GWLP_USERDATA. Unload drops the
 * item's state so the same object can be initialised again.
 */
#include "shellext/preview/preview_handler.h"

#include <algorithm>

#include "core/sewing_estimate.h"
#include "shellext/common/file_type_icon.h"
#include "shellext/common/preview_call.h"
#include "shellext/common/registration.h"

namespace thumbrix::shell {
namespace {

constexpr wchar_t kPaneClass[] = L"ThumbrixPreviewPane";
// Posted to the pane when its size or font changed: the picture is drawn
// again from the message loop, after the host's call has returned.
constexpr UINT kRenderMessage = WM_APP + 1;

// The preview host's AppIDs: its own, and the one that runs a 32-bit handler
// on 64-bit Windows.
constexpr wchar_t kPreviewHostAppId[] = L"{6d2b5079-2f0b-48dd-ab7f-97cec514d30b}";
constexpr wchar_t kPreviewHostWow64AppId[] = L"{534A1E02-D58F-44f0-B58B-36CBED287C7C}";

// IsWow64Process reports TRUE only for a 32-bit process on 64-bit Windows; a failed call also
// counts as not WoW64.
bool RunsUnderWow64() {
  BOOL wow64 = FALSE;
  return IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
}

// Writes AppID and DisplayName under the class's CLSID key. The WoW64 AppID is chosen when this
// copy runs as 32-bit on 64-bit Windows. The first failed write stops the function and its HRESULT
// is returned.
HRESULT RegisterPreviewHost(bool add) {
  if (!add) return S_OK;  // the values go with the class key
  const std::wstring key = L"CLSID\\" + GuidText(CLSID_VorlenPreviewHandler);
  const HRESULT appId =
      SetClassesRootText(key, L"AppID", RunsUnderWow64() ? kPreviewHostWow64AppId : kPreviewHostAppId);
  if (FAILED(appId)) return appId;
  return SetClassesRootText(key, L"DisplayName", L"Vorlen Preview Handler");
}

// Uses the icon-title font as the pane's default and returns null when it cannot be read. With no
// font, LineHeight and Paint keep the device context's own font, since both select Font_ only when
// it is set.
HFONT DefaultPaneFont() {
  LOGFONTW font = {};
  if (!SystemParametersInfoW(SPI_GETICONTITLELOGFONT, sizeof font, &font, 0)) return nullptr;
  return CreateFontIndirectW(&font);
}

}  // namespace

const CLSID CLSID_VorlenPreviewHandler = {0xB5E8D3C2, 0x71A4, 0x4F96, {0x8C, 0x3D, 0x0E, 0x2B, 0x94, 0xA6, 0xF1, 0x58}};

const TServerClass kServerClass = {CLSID_VorlenPreviewHandler, L"Vorlen Preview Handler",
                                   &CreateComObject<TVorlenPreviewHandler>, &RegisterPreviewHost};

TVorlenPreviewHandler::~TVorlenPreviewHandler() { DestroyPane(); }

void* TVorlenPreviewHandler::FindInterface(REFIID iid) {
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IPreviewHandler)) {
    return static_cast<IPreviewHandler*>(this);
  }
  if (IsEqualIID(iid, IID_IInitializeWithFile)) return static_cast<IInitializeWithFile*>(this);
  if (IsEqualIID(iid, IID_IInitializeWithStream)) return static_cast<IInitializeWithStream*>(this);
  if (IsEqualIID(iid, IID_IObjectWithSite)) return static_cast<IObjectWithSite*>(this);
  if (IsEqualIID(iid, IID_IOleWindow)) return static_cast<IOleWindow*>(this);
  if (IsEqualIID(iid, IID_IPreviewHandlerVisuals)) {
    return static_cast<IPreviewHandlerVisuals*>(this);
  }
  return nullptr;
}

STDMETHODIMP TVorlenPreviewHandler::Initialize(LPCWSTR fileName, DWORD) {
  // An empty name is refused like a null one, because Initialised treats an empty FileName_ as no
  // file.
  if (!fileName || !*fileName) return E_INVALIDARG;
  if (Initialised()) return HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED);
  try {
    FileName_ = fileName;
    return S_OK;
  } catch (...) {
    // Copying the name is the only step that can throw here, and it can only fail for lack of
    // memory.
    return E_OUTOFMEMORY;
  }
}

STDMETHODIMP TVorlenPreviewHandler::Initialize(IStream* stream, DWORD) {
  if (!stream) return E_INVALIDARG;
  if (Initialised()) return HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED);
  Stream_.Reset(stream);  // read in DoPreview, just before the first rendering
  return S_OK;
}

// Either source counts as an initialisation; only Unload clears both of them.
bool TVorlenPreviewHandler::Initialised() const { return !FileName_.empty() || Stream_; }

std::filesystem::path TVorlenPreviewHandler::ItemName() const {
  if (!Stream_) return FileName_;
  // Before DoPreview has read the stream, Contents_.Name is still empty, so the item is called
  // "stream".
  return Contents_.Name.empty() ? std::filesystem::path(L"stream") : Contents_.Name;
}

STDMETHODIMP TVorlenPreviewHandler::SetWindow(HWND parent, const RECT* rect) {
  if (!parent || !rect) return E_INVALIDARG;
  Parent_ = parent;
  Rect_ = *rect;
  // The host may call again to move the pane to a new parent. An existing pane is re-parented and
  // resized; otherwise the values wait for DoPreview.
  if (Pane_) {
    ::SetParent(Pane_, Parent_);
    SetWindowPos(Pane_, nullptr, Rect_.left, Rect_.top, Rect_.right - Rect_.left, Rect_.bottom - Rect_.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  }
  return S_OK;
}

STDMETHODIMP TVorlenPreviewHandler::SetRect(const RECT* rect) {
  if (!rect) return E_INVALIDARG;
  Rect_ = *rect;
  if (Pane_) {
    // Only moves the pane: WM_SIZE schedules the drawing for later.
    SetWindowPos(Pane_, nullptr, Rect_.left, Rect_.top, Rect_.right - Rect_.left, Rect_.bottom - Rect_.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  }
  return S_OK;
}

STDMETHODIMP TVorlenPreviewHandler::DoPreview() {
  if (!Initialised()) return E_UNEXPECTED;
  if (!Parent_) return E_FAIL;
  // A second DoPreview while the pane exists does nothing, so the item is not read again.
  if (Pane_) return S_OK;  // already shown
  try {
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = &PaneProc;
    windowClass.hInstance = ModuleHandle();
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.lpszClassName = kPaneClass;
    // ERROR_CLASS_ALREADY_EXISTS is accepted because another handler in the same process may have
    // registered the class first.
    if (!RegisterClassExW(&windowClass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
      return E_FAIL;
    }
    // A font set by the host before DoPreview is kept; the default is only a fallback.
    if (!Font_.Get()) Font_.Reset(DefaultPaneFont());
    // A stream is read once, whole: renderings for other sizes use the bytes.
    if (Stream_ && !Contents_.Bytes) ReadStreamContents(Stream_.Get(), Contents_);
    // Passing this as the creation parameter lets PaneProc store the handler pointer at
    // WM_NCCREATE.
    Pane_ = CreateWindowExW(0, kPaneClass, nullptr, WS_CHILD | WS_CLIPSIBLINGS, Rect_.left, Rect_.top,
                            Rect_.right - Rect_.left, Rect_.bottom - Rect_.top, Parent_, nullptr, ModuleHandle(), this);
    if (!Pane_) return E_FAIL;
    // Rendering before the pane is shown means the first WM_PAINT already has a picture. It also
    // records the size, so the WM_SIZE for that same size is ignored.
    Render();
    ShowWindow(Pane_, SW_SHOW);
    UpdateWindow(Pane_);
    return S_OK;
  } catch (...) {
    // Tearing the pane down lets a later DoPreview start from the beginning.
    DestroyPane();
    return E_UNEXPECTED;
  }
}

STDMETHODIMP TVorlenPreviewHandler::Unload() {
  // Everything that belongs to the item goes; the host's site, colours and
  // font stay. The host may initialise the handler again with another item.
  DestroyPane();
  Picture_.Reset();
  Lines_.clear();
  FileName_.clear();
  Stream_.Reset();
  Contents_ = TStreamContents();
  return S_OK;
}

STDMETHODIMP TVorlenPreviewHandler::SetFocus() {
  if (!Pane_) return S_FALSE;
  ::SetFocus(Pane_);
  return S_OK;
}

STDMETHODIMP TVorlenPreviewHandler::QueryFocus(HWND* window) {
  if (!window) return E_INVALIDARG;
  *window = GetFocus();
  return *window ? S_OK : HRESULT_FROM_WIN32(GetLastError());
}

STDMETHODIMP TVorlenPreviewHandler::TranslateAccelerator(MSG* message) {
  // The pane has no keys of its own: the host's frame gets every one.
  if (!Site_) return S_FALSE;
  IPreviewHandlerFrame* frame = nullptr;
  if (FAILED(Site_->QueryInterface(IID_IPreviewHandlerFrame, reinterpret_cast<void**>(&frame)))) {
    return S_FALSE;
  }
  // The frame's answer is returned so the host knows whether the key was used.
  const HRESULT result = frame->TranslateAccelerator(message);
  frame->Release();
  return result;
}

STDMETHODIMP TVorlenPreviewHandler::SetSite(IUnknown* site) {
  // A null site is accepted and clears the one held.
  Site_.Reset(site);
  return S_OK;
}

STDMETHODIMP TVorlenPreviewHandler::GetSite(REFIID iid, void** site) {
  if (!site) return E_POINTER;
  *site = nullptr;
  if (!Site_) return E_FAIL;
  return Site_->QueryInterface(iid, site);
}

STDMETHODIMP TVorlenPreviewHandler::GetWindow(HWND* window) {
  if (!window) return E_INVALIDARG;
  *window = Parent_;
  // Reports the host's parent window, not the pane.
  return Parent_ ? S_OK : E_FAIL;
}

STDMETHODIMP TVorlenPreviewHandler::ContextSensitiveHelp(BOOL) { return E_NOTIMPL; }

STDMETHODIMP TVorlenPreviewHandler::SetBackgroundColor(COLORREF colour) {
  Background_ = colour;
  HasBackground_ = true;
  // Colours need no new rendering, only a repaint, because Paint reads them each time.
  if (Pane_) InvalidateRect(Pane_, nullptr, TRUE);
  return S_OK;
}

STDMETHODIMP TVorlenPreviewHandler::SetFont(const LOGFONTW* font) {
  if (!font) return E_INVALIDARG;
  // The new font is created before the old one is released, so a failure leaves the old font in
  // use.
  HFONT created = CreateFontIndirectW(font);
  if (!created) return E_FAIL;
  Font_.Reset(created);
  if (Pane_) {
    Stale_ = true;  // the text block's height follows the font
    ScheduleRender();
  }
  return S_OK;
}

STDMETHODIMP TVorlenPreviewHandler::SetTextColor(COLORREF colour) {
  TextColour_ = colour;
  HasTextColour_ = true;
  if (Pane_) InvalidateRect(Pane_, nullptr, TRUE);
  return S_OK;
}

int TVorlenPreviewHandler::LineHeight() const {
  HDC dc = GetDC(Pane_);
  // Without a device context, 16 pixels is assumed as the line height.
  if (!dc) return 16;
  HGDIOBJ old = Font_.Get() ? SelectObject(dc, Font_.Get()) : nullptr;
  TEXTMETRICW metrics = {};
  GetTextMetricsW(dc, &metrics);
  if (old) SelectObject(dc, old);
  ReleaseDC(Pane_, dc);
  // At least 1, so the layout arithmetic in Render never reserves nothing for text.
  return std::max<int>(1, metrics.tmHeight);
}

void TVorlenPreviewHandler::ScheduleRender() {
  // RenderPosted_ keeps at most one render message queued however often the size changes. If
  // posting fails, the invalidation still brings a WM_PAINT, and that runs RenderIfStale too.
  if (!RenderPosted_ && PostMessageW(Pane_, kRenderMessage, 0, 0)) RenderPosted_ = true;
  InvalidateRect(Pane_, nullptr, TRUE);
}

void TVorlenPreviewHandler::RenderIfStale() {
  RECT client = {};
  GetClientRect(Pane_, &client);
  // Example: last rendered at 300 by 400; a WM_SIZE back to 300 by 400 with the same font returns
  // here without work.
  if (!Stale_ && client.right == RenderedWidth_ && client.bottom == RenderedHeight_) return;
  try {
    Render();
  } catch (...) {
    // The picture is dropped, so the pane paints its background and whatever lines Render had set
    // before it threw.
    Picture_.Reset();
  }
}

void TVorlenPreviewHandler::Render() {
  // The size is recorded before rendering, so a failed rendering at this size is not retried on
  // every paint.
  Stale_ = false;
  RECT client = {};
  GetClientRect(Pane_, &client);
  RenderedWidth_ = client.right;
  RenderedHeight_ = client.bottom;
  Picture_.Reset();
  Lines_.clear();

  const int boxWidth = client.right - 2 * kPaneMargin;
  // Example: a 300 by 400 pane with 16-pixel lines leaves a box of 300 − 12 = 288 by 400 − 12 − 64
  // = 324 for the picture.
  const int boxHeight = client.bottom - 2 * kPaneMargin - kPaneTextLines * LineHeight();
  PreviewRequest req;
  if (boxWidth > 0 && boxHeight > 0) {
    req.FitToPicture = true;
    const THostSettings settings = ReadHostSettings(ModuleFile());
    if (Stream_) {
      RunPreview(req, Contents_, boxWidth, boxHeight, false, settings);
    } else {
      RunPreview(req, FileName_, boxWidth, boxHeight, false, settings);
    }
    if (!req.Failed) {
      Lines_ = SummaryLines(req, settings.UnitsMillimetres);
      const std::string sewing = SewingSummaryLine(req, settings.StitchesPerMinute);
      if (!sewing.empty()) Lines_.push_back(Widen(sewing));
    } else if (DrawFileTypeIcon(ModuleHandle(), ItemName(), req.Bitmap, false, boxHeight, boxWidth)) {
      Lines_ = FailureTextLines(ItemName());
    } else {
      req.Bitmap = TBitmap();
      Lines_ = FailureTextLines(ItemName());
    }
  } else {
    Lines_.push_back(FileNameOnly(ItemName()));  // no room for a picture
  }
  // The lines are also the pane's window text, for screen readers.
  std::wstring text;
  for (const std::wstring& line : Lines_) text += (text.empty() ? L"" : L"\r\n") + line;
  SetWindowTextW(Pane_, text.c_str());
  // Only a bitmap with width becomes a picture; otherwise Picture_ stays empty, as reset above.
  if (req.Bitmap.Width > 0) {
    Picture_.Reset(CreateDibCopy(req.Bitmap));
    PictureX_ = kPaneMargin + (boxWidth - req.Bitmap.Width) / 2;
    // Centred in the box: a 288 by 200 picture in the 288 by 324 box lands at x 6 + 0 = 6, y 6 +
    // 62 = 68.
    PictureY_ = kPaneMargin + (boxHeight - req.Bitmap.Height) / 2;
  }
}

void TVorlenPreviewHandler::Paint(HDC dc) const {
  RECT client = {};
  GetClientRect(Pane_, &client);
  const COLORREF background = HasBackground_ ? Background_ : GetSysColor(COLOR_WINDOW);
  // TGdiObject deletes the brush at the end of the call.
  TGdiObject brush(CreateSolidBrush(background));
  FillRect(dc, &client, static_cast<HBRUSH>(brush.Get()));

  if (Picture_.Get()) {
    BITMAP info = {};
    GetObjectW(Picture_.Get(), sizeof info, &info);
    HDC source = CreateCompatibleDC(dc);
    if (source) {
      HGDIOBJ old = SelectObject(source, Picture_.Get());
      // The picture is copied at its own size, which Render already fitted into the box.
      BitBlt(dc, PictureX_, PictureY_, info.bmWidth, info.bmHeight, source, 0, 0, SRCCOPY);
      SelectObject(source, old);
      DeleteDC(source);
    }
  }

  HGDIOBJ oldFont = Font_.Get() ? SelectObject(dc, Font_.Get()) : nullptr;
  // Transparent mode lets the filled background show behind the text.
  SetBkMode(dc, TRANSPARENT);
  ::SetTextColor(dc, HasTextColour_ ? TextColour_ : GetSysColor(COLOR_WINDOWTEXT));
  TEXTMETRICW metrics = {};
  GetTextMetricsW(dc, &metrics);
  const int lineHeight = std::max<int>(1, metrics.tmHeight);
  // Same reserve as in Render. With bottom 400 and 16-pixel lines, the text starts at 330, and
  // four lines end at 394, above the 6-pixel margin.
  int top = client.bottom - kPaneMargin - kPaneTextLines * lineHeight;
  for (const std::wstring& line : Lines_) {
    RECT box = {kPaneMargin, top, client.right - kPaneMargin, top + lineHeight};
    // Lines too wide for the pane are cut with an ellipsis instead of wrapping.
    DrawTextW(dc, line.c_str(), int(line.size()), &box, DT_LEFT | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
    top += lineHeight;
  }
  if (oldFont) SelectObject(dc, oldFont);
}

void TVorlenPreviewHandler::DestroyPane() {
  if (!Pane_) return;
  // The pointer is cleared first, so messages sent during DestroyWindow reach only DefWindowProcW.
  SetWindowLongPtrW(Pane_, GWLP_USERDATA, 0);
  DestroyWindow(Pane_);  // drops a render message still waiting
  Pane_ = nullptr;
  RenderPosted_ = false;
  // −1 matches no real size, so a new pane's first size always counts as changed.
  RenderedWidth_ = -1;
  RenderedHeight_ = -1;
  // A DLL's window classes outlive it unless removed: fails harmlessly while
  // another pane of this DLL still exists.
  UnregisterClassW(kPaneClass, ModuleHandle());
}

LRESULT CALLBACK TVorlenPreviewHandler::PaneProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    // WM_NCCREATE is the first message carrying the CREATESTRUCTW, whose lpCreateParams is the
    // handler DoPreview passed.
    SetWindowLongPtrW(window, GWLP_USERDATA, LONG_PTR(create->lpCreateParams));
  }
  auto* handler = reinterpret_cast<TVorlenPreviewHandler*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  // While CreateWindowExW is running, Pane_ is still null, so messages sent during creation go to
  // DefWindowProcW; DoPreview renders by itself afterwards.
  if (handler && handler->Pane_ == window) {
    switch (message) {
      // Returning 1 skips the default erase and the flicker it would cause.
      case WM_ERASEBKGND: return 1;  // Paint fills the whole pane
      case WM_PAINT: {
        handler->RenderIfStale();
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        if (dc) handler->Paint(dc);
        EndPaint(window, &paint);
        return 0;
      }
      case WM_PRINTCLIENT:
        handler->RenderIfStale();
        handler->Paint(reinterpret_cast<HDC>(wParam));
        return 0;
      case WM_SIZE:
        // LOWORD and HIWORD are the new client width and height; an unchanged size schedules
        // nothing.
        if (LOWORD(lParam) != handler->RenderedWidth_ || HIWORD(lParam) != handler->RenderedHeight_) {
          handler->ScheduleRender();
        }
        return 0;
      case kRenderMessage:
        // The flag is cleared before rendering, so a later change can post a new message.
        handler->RenderPosted_ = false;
        handler->RenderIfStale();
        InvalidateRect(window, nullptr, TRUE);
        return 0;
      default: break;
    }
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace thumbrix::shell
