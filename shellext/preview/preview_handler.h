// VorlenPv: the preview handler that shows a design large in Explorer's
// preview pane. Windows runs it in its preview host process (prevhost.exe),
// named by the AppID that registration writes, never in Explorer itself.
#pragma once

#include <windows.h>
#include <ocidl.h>
#include <propsys.h>
#include <shobjidl.h>

#include <filesystem>
#include <string>
#include <vector>

#include "shellext/common/com_object.h"
#include "shellext/common/gdi.h"
#include "shellext/common/stream_contents.h"

namespace thumbrix::shell {

// {B5E8D3C2-71A4-4F96-8C3D-0E2B94A6F158}
extern const CLSID CLSID_VorlenPreviewHandler;

// The pane's layout: a margin on every side, the picture fitted into what is
// left above a text block of kPaneTextLines lines of the pane's font: the
// summary's three and, for a design, its thread and sewing time.
constexpr int kPaneMargin = 6;
constexpr int kPaneTextLines = 4;

class TVorlenPreviewHandler final : public TComObject<IPreviewHandler, IInitializeWithFile, IInitializeWithStream,
                                                      IObjectWithSite, IOleWindow, IPreviewHandlerVisuals> {
 public:
  ~TVorlenPreviewHandler() override;

  // IInitializeWithFile: the file is read again for each rendering, and
  // companion colour files beside it count.
  STDMETHODIMP Initialize(LPCWSTR fileName, DWORD mode) override;
  // IInitializeWithStream (files inside ZIP folders and other places without
  // a file name): the stream is read into memory once, in DoPreview, and no
  // companion colour files count. Either initialisation is refused while the
  // other or an earlier one holds, until Unload.
  STDMETHODIMP Initialize(IStream* stream, DWORD mode) override;

  // IPreviewHandler
  STDMETHODIMP SetWindow(HWND parent, const RECT* rect) override;
  STDMETHODIMP SetRect(const RECT* rect) override;
  STDMETHODIMP DoPreview() override;
  STDMETHODIMP Unload() override;
  STDMETHODIMP SetFocus() override;
  STDMETHODIMP QueryFocus(HWND* window) override;
  STDMETHODIMP TranslateAccelerator(MSG* message) override;

  // IObjectWithSite
  STDMETHODIMP SetSite(IUnknown* site) override;
  STDMETHODIMP GetSite(REFIID iid, void** site) override;

  // IOleWindow: the window the pane is drawn in (the host's parent window).
  STDMETHODIMP GetWindow(HWND* window) override;
  STDMETHODIMP ContextSensitiveHelp(BOOL enter) override;

  // IPreviewHandlerVisuals: the host's colours and font for the pane.
  STDMETHODIMP SetBackgroundColor(COLORREF colour) override;
  STDMETHODIMP SetFont(const LOGFONTW* font) override;
  STDMETHODIMP SetTextColor(COLORREF colour) override;

 protected:
  void* FindInterface(REFIID iid) override;

 private:
  static LRESULT CALLBACK PaneProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  // Renders the file for the pane's present size and font.
  void Render();
  // Renders when the size or font changed since the last rendering.
  void RenderIfStale();
  // Has the pane rendered again from its message loop and painted.
  void ScheduleRender();
  void Paint(HDC dc) const;
  int LineHeight() const;
  void DestroyPane();
  bool Initialised() const;
  // The name shown and whose type's icon stands for a failed preview.
  std::filesystem::path ItemName() const;

  std::wstring FileName_;
  TComPtr<IStream> Stream_;
  TStreamContents Contents_;  // the stream's bytes, once DoPreview has read them
  HWND Parent_ = nullptr;
  RECT Rect_ = {};
  HWND Pane_ = nullptr;
  TComPtr<IUnknown> Site_;
  COLORREF Background_ = 0;  // the system's window colours until the host sets its own
  COLORREF TextColour_ = 0;
  bool HasBackground_ = false;
  bool HasTextColour_ = false;
  TGdiObject Font_;
  TGdiObject Picture_;
  int PictureX_ = 0;
  int PictureY_ = 0;
  int RenderedWidth_ = -1;
  int RenderedHeight_ = -1;
  bool Stale_ = false;         // the font changed since the last rendering
  bool RenderPosted_ = false;  // a render message waits in the queue
  std::vector<std::wstring> Lines_;
};

}  // namespace thumbrix::shell
