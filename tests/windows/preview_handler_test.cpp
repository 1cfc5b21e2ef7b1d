// VorlenPv as Windows' preview host drives it: IInitializeWithFile, then
// SetWindow, the host's visuals, DoPreview, SetRect on every resize, Unload.
// The pane is read back through WM_PRINTCLIENT.
#include <windows.h>
#include <propsys.h>
#include <shobjidl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "core/sewing_estimate.h"
#include "tests/windows/test_runner.h"
#include "tests/windows/test_support.h"

namespace wintest {
namespace {

constexpr int kMargin = 6;  // the pane's layout, as the handler documents it
constexpr int kTextLines = 4;
constexpr COLORREF kBackground = RGB(10, 20, 30);
constexpr COLORREF kText = RGB(255, 0, 0);

// A top-level window standing in for the preview host's pane.
class THostWindow {
 public:
  THostWindow() {
    Window_ = CreateWindowExW(0, L"STATIC", L"host", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 0, 0, 800, 600, nullptr,
                              nullptr, nullptr, nullptr);
    REQUIRE(Window_);
  }
  THostWindow(const THostWindow&) = delete;
  THostWindow& operator=(const THostWindow&) = delete;
  ~THostWindow() { DestroyWindow(Window_); }
  HWND Get() const { return Window_; }
  HWND Pane() const { return GetWindow(Window_, GW_CHILD); }

 private:
  HWND Window_ = nullptr;
};

LOGFONTW PaneFont() {
  LOGFONTW font = {};
  font.lfHeight = -13;
  font.lfWeight = FW_NORMAL;
  font.lfQuality = NONANTIALIASED_QUALITY;  // text in exactly the text colour
  wcscpy(font.lfFaceName, L"Tahoma");
  return font;
}

int LineHeight() {
  const LOGFONTW logical = PaneFont();
  HFONT font = CreateFontIndirectW(&logical);
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font);
  TEXTMETRICW metrics = {};
  GetTextMetricsW(dc, &metrics);
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  DeleteObject(font);
  return metrics.tmHeight;
}

// The pane's client area as painted, rows top-down.
thumbrix::TBitmap Capture(HWND pane) {
  RECT client = {};
  GetClientRect(pane, &client);
  thumbrix::TBitmap bitmap;
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  HBITMAP target = CreateCompatibleBitmap(screen, client.right, client.bottom);
  HGDIOBJ old = SelectObject(dc, target);
  SendMessageW(pane, WM_PRINTCLIENT, WPARAM(dc), PRF_CLIENT);
  SelectObject(dc, old);
  DeleteDC(dc);
  ReleaseDC(nullptr, screen);
  ReadBitmap(target, bitmap);
  DeleteObject(target);
  return bitmap;
}

// The part of `bitmap` at x, y of the size of `part`, compared with `part`.
bool ContainsAt(const thumbrix::TBitmap& bitmap, const thumbrix::TBitmap& part, int x, int y) {
  if (x < 0 || y < 0 || x + part.Width > bitmap.Width || y + part.Height > bitmap.Height) {
    return false;
  }
  for (int row = 0; row < part.Height; ++row) {
    if (std::memcmp(bitmap.Row(y + row) + 3 * x, part.Row(row), std::size_t(part.Width) * 3)) {
      return false;
    }
  }
  return true;
}

// The pane's window text: its lines joined by CR LF.
std::wstring PaneText(HWND pane) {
  wchar_t text[1024] = {};
  GetWindowTextW(pane, text, 1024);
  return text;
}

std::wstring Joined(const std::vector<std::wstring>& lines) {
  std::wstring text;
  for (const std::wstring& line : lines) text += (text.empty() ? L"" : L"\r\n") + line;
  return text;
}

bool HasColourIn(const thumbrix::TBitmap& bitmap, int top, int bottom, COLORREF colour) {
  for (int y = std::max(0, top); y < std::min(bottom, bitmap.Height); ++y) {
    for (int x = 0; x < bitmap.Width; ++x) {
      const std::uint8_t* pixel = bitmap.Row(y) + 3 * x;
      if (pixel[2] == GetRValue(colour) && pixel[1] == GetGValue(colour) && pixel[0] == GetBValue(colour)) {
        return true;
      }
    }
  }
  return false;
}

// IInitializeWithFile::Initialize of `handler`.
HRESULT InitialiseWithFile(IPreviewHandler* handler, const fs::path& file) {
  IInitializeWithFile* init = nullptr;
  REQUIRE(handler->QueryInterface(IID_IInitializeWithFile, reinterpret_cast<void**>(&init)) == S_OK);
  const HRESULT initialised = init->Initialize(file.c_str(), STGM_READ);
  init->Release();
  return initialised;
}

// IInitializeWithStream::Initialize of `handler` with `stream` (the caller's
// reference is dropped).
HRESULT InitialiseWithStream(IPreviewHandler* handler, IStream* stream) {
  TComPtr<IStream> held(stream);
  IInitializeWithStream* init = nullptr;
  REQUIRE(handler->QueryInterface(IID_IInitializeWithStream, reinterpret_cast<void**>(&init)) == S_OK);
  const HRESULT initialised = init->Initialize(stream, STGM_READ);
  init->Release();
  return initialised;
}

// How the host hands the item over.
enum class TRoute { File, Stream };

// A handler initialised with `file` (by name, or as a stream of its bytes),
// or with `stream`, set into `host` at width x height with the test's visuals.
struct TPane {
  TComPtr<IPreviewHandler> Handler;
  TPane(const TExtensionDll& dll, const fs::path& file, const THostWindow& host, int width, int height,
        TRoute route = TRoute::File)
      : Handler(dll.Create<IPreviewHandler>(kPreviewHandlerClsid, IID_IPreviewHandler)) {
    REQUIRE(Handler);
    REQUIRE((route == TRoute::File ? InitialiseWithFile(Handler.Get(), file)
                                   : InitialiseWithStream(Handler.Get(), MakeFileStream(file))) == S_OK);
    SetUp(host, width, height);
  }
  TPane(const TExtensionDll& dll, IStream* stream, const THostWindow& host, int width, int height)
      : Handler(dll.Create<IPreviewHandler>(kPreviewHandlerClsid, IID_IPreviewHandler)) {
    REQUIRE(Handler);
    REQUIRE(InitialiseWithStream(Handler.Get(), stream) == S_OK);
    SetUp(host, width, height);
  }
  void SetUp(const THostWindow& host, int width, int height) {
    IPreviewHandlerVisuals* visuals = nullptr;
    REQUIRE(Handler->QueryInterface(IID_IPreviewHandlerVisuals, reinterpret_cast<void**>(&visuals)) == S_OK);
    const LOGFONTW font = PaneFont();
    CHECK(visuals->SetBackgroundColor(kBackground) == S_OK);
    CHECK(visuals->SetTextColor(kText) == S_OK);
    CHECK(visuals->SetFont(&font) == S_OK);
    visuals->Release();
    const RECT rect = {0, 0, width, height};
    REQUIRE(Handler->SetWindow(host.Get(), &rect) == S_OK);
  }
  ~TPane() {
    if (Handler) Handler->Unload();
  }
};

// The core's rendering of `file` for the picture box of a pane of width x height.
thumbrix::PreviewRequest ExpectedPane(const fs::path& file, int width, int height, bool colourFiles = true) {
  const int boxWidth = width - 2 * kMargin;
  const int boxHeight = height - 2 * kMargin - kTextLines * LineHeight();
  return RenderFittedWithCore(file, boxWidth, boxHeight, colourFiles);
}

// The pane's lines for a file it cannot preview.
std::string FailureText(const std::wstring& name) {
  return Narrow(name) + "\r\nFile cannot be displayed.\r\nProbably it is corrupted or not an embroidery file.";
}

// Checks that the pane shows `expected` (a rendering by ExpectedPane), fitted
// into the picture box, and text lines below it.
void CheckPaintedAs(HWND pane, const thumbrix::PreviewRequest& expected, int width, int height,
                    bool millimetres = true) {
  const thumbrix::TBitmap shown = Capture(pane);
  REQUIRE(shown.Width == width && shown.Height == height);
  const int boxWidth = width - 2 * kMargin;
  const int boxHeight = height - 2 * kMargin - kTextLines * LineHeight();
  CHECK(ContainsAt(shown, expected.Bitmap, kMargin + (boxWidth - expected.Bitmap.Width) / 2,
                   kMargin + (boxHeight - expected.Bitmap.Height) / 2));
  CHECK(HasColourIn(shown, 0, 1, kBackground));
  CHECK(HasColourIn(shown, kMargin + boxHeight, height, kText));
  // The summary, then the design's thread and sewing time at the default speed.
  std::vector<std::wstring> lines = ExpectedSummary(expected, millimetres);
  const std::string sewing = thumbrix::SewingSummaryLine(expected, thumbrix::kDefaultStitchesPerMinute);
  if (!sewing.empty()) lines.emplace_back(sewing.begin(), sewing.end());
  CHECK(Narrow(PaneText(pane)) == Narrow(Joined(lines)));
}

// Checks that the pane shows the core's rendering of `file` with its summary.
void CheckPainted(HWND pane, const fs::path& file, int width, int height, bool millimetres = true) {
  const thumbrix::PreviewRequest expected = ExpectedPane(file, width, height);
  REQUIRE(!expected.Failed);
  CheckPaintedAs(pane, expected, width, height, millimetres);
}

}  // namespace

WTEST(PreviewPaneShowsTheDesignFittedWithItsSummary) {
  const TSampleName cases[] = {
      {"dst", "libemb__Star.DST"},    {"exp", "libemb__shamrockin.exp"}, {"jef", "libemb__Star.JEF"},
      {"pes", "embmod__sample1.pes"}, {"png", "pillow__hopper.png"},
  };
  TExtensionDll dll(L"VorlenPv.dll");
  THostWindow host;
  for (const TSampleName& row : cases) {
    SCOPED_CASE(row.Name);
    const fs::path file = Sample(row.Folder, row.Name);
    TPane pane(dll, file, host, 420, 330);
    REQUIRE(pane.Handler->DoPreview() == S_OK);
    REQUIRE(host.Pane());
    CHECK(GetWindowLongW(host.Pane(), GWL_STYLE) & WS_VISIBLE);  // shown within the host
    CheckPainted(host.Pane(), file, 420, 330);
  }
}

WTEST(PreviewPaneRendersAgainWhenResized) {
  // SetRect moves the pane at once and leaves the drawing to the pane's
  // message loop (or to the next paint). A pane too small for a picture shows
  // the file name alone, which tells whether it was drawn for the new size.
  TExtensionDll dll(L"VorlenPv.dll");
  THostWindow host;
  const fs::path file = Sample("dst", "libemb__shamrockin.dst");
  TPane pane(dll, file, host, 300, 300);
  REQUIRE(pane.Handler->DoPreview() == S_OK);
  CheckPainted(host.Pane(), file, 300, 300);
  for (const SIZE size : {SIZE{520, 240}, SIZE{180, 460}}) {
    SCOPED_CASE(std::to_string(size.cx) + "x" + std::to_string(size.cy));
    const RECT rect = {0, 0, size.cx, size.cy};
    CHECK(pane.Handler->SetRect(&rect) == S_OK);
    CheckPainted(host.Pane(), file, size.cx, size.cy);
  }
  const std::wstring summary = PaneText(host.Pane());
  REQUIRE(summary.find(L"\r\n") != std::wstring::npos);
  const RECT tiny = {0, 0, 8, 8};
  CHECK(pane.Handler->SetRect(&tiny) == S_OK);
  RECT client = {};
  GetClientRect(host.Pane(), &client);
  CHECK(client.right == 8 && client.bottom == 8);
  CHECK(Narrow(PaneText(host.Pane())) == Narrow(summary));  // not drawn yet
  DispatchWaitingMessages();
  CHECK(Narrow(PaneText(host.Pane())) == Narrow(file.filename().wstring()));
  const RECT large = {0, 0, 340, 310};
  CHECK(pane.Handler->SetRect(&large) == S_OK);
  CHECK(Narrow(PaneText(host.Pane())) == Narrow(file.filename().wstring()));
  DispatchWaitingMessages();
  CheckPainted(host.Pane(), file, 340, 310);
}

WTEST(PreviewHandlerShowsAnotherFileAfterUnload) {
  // The preview host keeps a handler and initialises it again for the next
  // item, by name or as a stream; until Unload a second item is refused.
  TExtensionDll dll(L"VorlenPv.dll");
  THostWindow host;
  const fs::path first = Sample("dst", "libemb__Star.DST");
  const fs::path second = Sample("pes", "embmod__sample1.pes");
  const fs::path third = Sample("jef", "libemb__Star.JEF");
  const RECT rect = {0, 0, 320, 300};
  TPane pane(dll, first, host, 320, 300);
  CHECK(InitialiseWithStream(pane.Handler.Get(), MakeFileStream(second)) ==
        HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED));
  REQUIRE(pane.Handler->DoPreview() == S_OK);
  CheckPainted(host.Pane(), first, 320, 300);

  CHECK(pane.Handler->Unload() == S_OK);
  CHECK(host.Pane() == nullptr);
  CHECK(pane.Handler->DoPreview() == E_UNEXPECTED);  // nothing to show until initialised
  REQUIRE(InitialiseWithStream(pane.Handler.Get(), MakeFileStream(second)) == S_OK);
  CHECK(InitialiseWithFile(pane.Handler.Get(), first) == HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED));
  REQUIRE(pane.Handler->SetWindow(host.Get(), &rect) == S_OK);
  REQUIRE(pane.Handler->DoPreview() == S_OK);
  CheckPaintedAs(host.Pane(), ExpectedPane(second, 320, 300, false), 320, 300);

  CHECK(pane.Handler->Unload() == S_OK);
  REQUIRE(InitialiseWithFile(pane.Handler.Get(), third) == S_OK);
  REQUIRE(pane.Handler->SetWindow(host.Get(), &rect) == S_OK);
  REQUIRE(pane.Handler->DoPreview() == S_OK);
  CheckPainted(host.Pane(), third, 320, 300);
}

WTEST(PreviewPaneShowsAStreamFromItsBytesAlone) {
  // A stream has no folder: the colour file beside the design does not
  // count. It is read once; drawing for another size uses the bytes read.
  TExtensionDll dll(L"VorlenPv.dll");
  THostWindow host;
  const fs::path folder = ScratchFolder(L"preview-stream");
  CopySample(Sample("dst", "libemb__shamrockin.dst"), folder / L"shamrock.dst");
  CopySample(Sample("rgb", "libemb__shamrockin.rgb"), folder / L"shamrock.rgb");
  const fs::path design = folder / L"shamrock.dst";
  REQUIRE(!SamePixels(ExpectedPane(design, 300, 280, false).Bitmap, ExpectedPane(design, 300, 280, true).Bitmap));
  std::uint64_t read = 0;
  TPane pane(dll, MakeFileStream(design, &read), host, 300, 280);
  CHECK_EQ(read, 0u);  // read when the preview is drawn
  REQUIRE(pane.Handler->DoPreview() == S_OK);
  const std::uint64_t size = std::uint64_t(fs::file_size(design));
  CHECK_EQ(read, size);
  CheckPaintedAs(host.Pane(), ExpectedPane(design, 300, 280, false), 300, 280);
  const RECT rect = {0, 0, 360, 240};
  CHECK(pane.Handler->SetRect(&rect) == S_OK);
  DispatchWaitingMessages();
  CheckPaintedAs(host.Pane(), ExpectedPane(design, 360, 240, false), 360, 240);
  CHECK_EQ(read, size);
}

WTEST(PreviewPaneGivesLengthsInTheUsersUnit) {
  TExtensionDll dll(L"VorlenPv.dll");
  THostSettingsFile settings("[VORLENForm]\r\nUNITS_MMS=0\r\n");
  THostWindow host;
  const fs::path file = Sample("dst", "libemb__Star.DST");
  TPane pane(dll, file, host, 300, 280);
  REQUIRE(pane.Handler->DoPreview() == S_OK);
  CheckPainted(host.Pane(), file, 300, 280, false);
  CHECK(PaneText(host.Pane()).find(L"inches") != std::wstring::npos);
}

WTEST(PreviewPaneShowsTheIconAndFailureLinesForADamagedFile) {
  TExtensionDll dll(L"VorlenPv.dll");
  THostWindow host;
  const fs::path file = ScratchFolder(L"preview-damaged") / L"broken.dst";
  std::ofstream(file, std::ios::binary) << std::string(40, '\x7f');
  TPane pane(dll, file, host, 300, 260);
  REQUIRE(pane.Handler->DoPreview() == S_OK);
  const thumbrix::TBitmap shown = Capture(host.Pane());
  const int pictureBottom = 260 - kMargin - kTextLines * LineHeight();
  CHECK(HasColourIn(shown, 0, pictureBottom, RGB(255, 0, 0)));  // the DST icon's band
  CHECK(HasColourIn(shown, pictureBottom, 260, kText));
  CHECK(Narrow(PaneText(host.Pane())) == FailureText(L"broken.dst"));
}

WTEST(PreviewPaneOpensNamesOutsideTheAnsiCodePage) {
  TExtensionDll dll(L"VorlenPv.dll");
  THostWindow host;
  const fs::path file =
      ScratchFolder(L"preview-names") / L"Stern \u00fc \u523a\u7e4d \u0417\u0432\u0435\u0437\u0434\u0430.dst";
  CopySample(Sample("dst", "libemb__Star.DST"), file);
  TPane pane(dll, file, host, 260, 260);
  REQUIRE(pane.Handler->DoPreview() == S_OK);
  CheckPainted(host.Pane(), file, 260, 260);
}

WTEST(PreviewPaneOfEverySampleShowsTheCoreRenderingOrTheFailureLines) {
  // Each sample by its name and as a stream (no companion colour files then).
  TExtensionDll dll(L"VorlenPv.dll");
  THostWindow host;
  int failures = 0;
  const int files = ForEachSample([&](const fs::path& file) {
    for (const TRoute route : {TRoute::File, TRoute::Stream}) {
      SCOPED_CASE(Narrow(file.filename().wstring()) + (route == TRoute::File ? "" : " stream"));
      TPane pane(dll, file, host, 240, 220, route);
      if (!CHECK(pane.Handler->DoPreview() == S_OK)) continue;
      const thumbrix::PreviewRequest expected = ExpectedPane(file, 240, 220, route == TRoute::File);
      if (expected.Failed) {
        failures += route == TRoute::File;
        CHECK(Narrow(PaneText(host.Pane())) == FailureText(file.filename().wstring()));
      } else {
        CheckPaintedAs(host.Pane(), expected, 240, 220);
      }
    }
  });
  CHECK(files > 100);
  std::printf("    %d of %d samples cannot be previewed\n", failures, files);
}

namespace {

// A preview host's frame that records the keys it is offered.
class TFrame final : public IPreviewHandlerFrame {
 public:
  STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IPreviewHandlerFrame)) {
      *object = static_cast<IPreviewHandlerFrame*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++References; }
  STDMETHODIMP_(ULONG) Release() override { return --References; }  // lives on the stack
  STDMETHODIMP GetWindowContext(PREVIEWHANDLERFRAMEINFO*) override { return E_NOTIMPL; }
  STDMETHODIMP TranslateAccelerator(MSG* message) override {
    Offered = message ? message->wParam : 0;
    return S_OK;
  }
  ULONG References = 1;
  WPARAM Offered = 0;
};

}  // namespace

WTEST(PreviewHandlerFollowsTheHostProtocol) {
  TExtensionDll dll(L"VorlenPv.dll");
  THostWindow host;
  TFrame frame;
  {
    TComPtr<IPreviewHandler> handler(dll.Create<IPreviewHandler>(kPreviewHandlerClsid, IID_IPreviewHandler));
    REQUIRE(handler);
    CHECK(handler->DoPreview() == E_UNEXPECTED);  // no file yet
    IInitializeWithFile* init = nullptr;
    REQUIRE(handler->QueryInterface(IID_IInitializeWithFile, reinterpret_cast<void**>(&init)) == S_OK);
    CHECK(init->Initialize(nullptr, STGM_READ) == E_INVALIDARG);
    const fs::path file = Sample("dst", "libemb__Star.DST");
    CHECK(init->Initialize(file.c_str(), STGM_READ) == S_OK);
    CHECK(init->Initialize(file.c_str(), STGM_READ) == HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED));
    init->Release();
    CHECK(handler->DoPreview() == E_FAIL);  // no window yet

    IObjectWithSite* site = nullptr;
    REQUIRE(handler->QueryInterface(IID_IObjectWithSite, reinterpret_cast<void**>(&site)) == S_OK);
    void* got = &frame;
    CHECK(site->GetSite(IID_IUnknown, &got) == E_FAIL);
    CHECK(got == nullptr);
    MSG key = {};
    key.message = WM_KEYDOWN;
    key.wParam = VK_F5;
    CHECK(handler->TranslateAccelerator(&key) == S_FALSE);  // no frame to pass it to
    CHECK(site->SetSite(static_cast<IPreviewHandlerFrame*>(&frame)) == S_OK);
    CHECK(frame.References > 1);
    CHECK(site->GetSite(IID_IPreviewHandlerFrame, &got) == S_OK);
    CHECK(got == static_cast<IPreviewHandlerFrame*>(&frame));
    if (got) static_cast<IUnknown*>(got)->Release();
    CHECK(handler->TranslateAccelerator(&key) == S_OK);
    CHECK_EQ(frame.Offered, WPARAM(VK_F5));

    const RECT rect = {10, 20, 210, 220};
    CHECK(handler->SetWindow(host.Get(), &rect) == S_OK);
    IOleWindow* window = nullptr;
    REQUIRE(handler->QueryInterface(IID_IOleWindow, reinterpret_cast<void**>(&window)) == S_OK);
    HWND shown = nullptr;
    CHECK(window->GetWindow(&shown) == S_OK);
    CHECK(shown == host.Get());
    CHECK(window->ContextSensitiveHelp(TRUE) == E_NOTIMPL);
    window->Release();

    CHECK(handler->DoPreview() == S_OK);
    const HWND pane = host.Pane();
    REQUIRE(pane);
    RECT placed = {};
    GetWindowRect(pane, &placed);
    MapWindowPoints(nullptr, host.Get(), reinterpret_cast<POINT*>(&placed), 2);
    CHECK(placed.left == 10 && placed.top == 20 && placed.right == 210 && placed.bottom == 220);
    CHECK(handler->SetFocus() == S_OK);
    HWND focused = nullptr;
    CHECK(SUCCEEDED(handler->QueryFocus(&focused)));

    CHECK(handler->Unload() == S_OK);
    CHECK(!IsWindow(pane));
    CHECK(host.Pane() == nullptr);
    CHECK(site->SetSite(nullptr) == S_OK);
    site->Release();
  }
  CHECK_EQ(frame.References, 1u);
  CHECK(dll.CanUnloadNow() == S_OK);
}

}  // namespace wintest
