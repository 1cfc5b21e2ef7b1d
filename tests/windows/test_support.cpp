/*
 * Gives the Windows tests their shared fixtures. TExtensionDll loads an extension DLL from the
 * test program's folder and reaches its COM exports by name, and TSelection hands a file list to a
 * handler as a CF_HDROP selection. The path helpers find samples and make empty scratch folders.
 * RenderWithCore, ReadBitmap and the pixel checks let a test compare a handler's bitmap byte for
 * byte with the core's rendering of the same file. ExpectedSummary builds the text lines to
 * compare with, THostSettingsFile writes a settings file for one test's lifetime, and PumpMessages
 * lets window messages run while a test waits.
 */
#include "tests/windows/test_support.h"

#include <shellapi.h>

#include <atomic>
#include <cstring>
#include <fstream>

#include "core/host_settings.h"
#include "preview/preview.h"
#include "tests/windows/test_runner.h"

namespace wintest {

// The extensions' class identifiers, passed to TExtensionDll::Create to choose which handler a DLL
// builds.
const CLSID kPropertySheetClsid = {
    0x0FF93D12, 0xE888, 0x426A, {0x93, 0x2A, 0x46, 0x26, 0x7C, 0x17, 0xDF, 0xB3}};
const CLSID kContextMenuClsid = {
    0x5E0A6B5A, 0x0D97, 0x4ECE, {0xA0, 0xB2, 0x15, 0x9F, 0x00, 0xD5, 0x70, 0x12}};
const CLSID kThumbnailsClsid = {
    0x1D8FB111, 0xF9FF, 0x4362, {0xB3, 0xB8, 0xE7, 0xD8, 0x97, 0xC1, 0xA8, 0x37}};

namespace {

using TGetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
using TNoArguments = HRESULT(STDAPICALLTYPE*)();

// Casts through void* because GetProcAddress yields a FARPROC of another function type; a missing
// export gives null, which callers turn into E_NOTIMPL.
template <class T>
T Export(HMODULE module, const char* name) {
  return reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

HRESULT CallNoArguments(HMODULE module, const char* name) {
  auto function = Export<TNoArguments>(module, name);
  return function ? function() : E_NOTIMPL;
}

// A data object that offers one CF_HDROP list and nothing else.
class TSelection final : public IDataObject {
 public:
  explicit TSelection(std::vector<fs::path> files) : Files_(std::move(files)) {}

  STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDataObject)) {
      *object = static_cast<IDataObject*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++References_; }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG left = --References_;
    if (left == 0) delete this;
    return left;
  }

  // Only CF_HDROP in an HGLOBAL is served; with pUnkForRelease null, the receiver owns the block
  // and frees it, as ReleaseStgMedium does.
  STDMETHODIMP GetData(FORMATETC* format, STGMEDIUM* medium) override {
    if (!format || !medium) return E_INVALIDARG;
    if (format->cfFormat != CF_HDROP || !(format->tymed & TYMED_HGLOBAL)) return DV_E_FORMATETC;
    // DROPFILES, then the wide names each ending with a zero, then one more zero.
    std::wstring names;
    for (const fs::path& file : Files_) {
      names += file.wstring();
      names += L'\0';
    }
    names += L'\0';
    // For a.dst and b.dst the list is a.dst\0b.dst\0\0, 13 wide characters, so bytes is
    // sizeof(DROPFILES) plus 26; an empty list still gets its one closing zero.
    const std::size_t bytes = sizeof(DROPFILES) + names.size() * sizeof(wchar_t);
    // GHND zeroes the block, so pt and fNC stay zero without being set.
    HGLOBAL memory = GlobalAlloc(GHND, bytes);
    if (!memory) return E_OUTOFMEMORY;
    auto* drop = static_cast<DROPFILES*>(GlobalLock(memory));
    // pFiles is the byte offset from the block's start to the name list, which follows the header
    // directly; fWide marks the names as UTF-16.
    drop->pFiles = sizeof(DROPFILES);
    drop->fWide = TRUE;
    std::memcpy(reinterpret_cast<char*>(drop) + sizeof(DROPFILES), names.data(),
                names.size() * sizeof(wchar_t));
    GlobalUnlock(memory);
    medium->tymed = TYMED_HGLOBAL;
    medium->hGlobal = memory;
    medium->pUnkForRelease = nullptr;
    return S_OK;
  }
  STDMETHODIMP GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
  // Checks only the clipboard format, not the medium.
  STDMETHODIMP QueryGetData(FORMATETC* format) override {
    return format && format->cfFormat == CF_HDROP ? S_OK : DV_E_FORMATETC;
  }
  STDMETHODIMP GetCanonicalFormatEtc(FORMATETC*, FORMATETC* out) override {
    if (out) out->ptd = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
  STDMETHODIMP EnumFormatEtc(DWORD, IEnumFORMATETC**) override { return E_NOTIMPL; }
  STDMETHODIMP DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override {
    return OLE_E_ADVISENOTSUPPORTED;
  }
  STDMETHODIMP DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
  STDMETHODIMP EnumDAdvise(IEnumSTATDATA**) override { return OLE_E_ADVISENOTSUPPORTED; }

 private:
  virtual ~TSelection() = default;
  std::vector<fs::path> Files_;
  // Starts at 1, so the creator already holds a reference; with the destructor private, only
  // Release reaching 0 deletes the object.
  std::atomic<ULONG> References_{1};
};

// An unset or empty variable gives length 0, and one too long for the buffer gives the size it
// would need, at least 32768; both return an empty path, which callers treat as not set.
fs::path FromEnvironment(const wchar_t* name) {
  wchar_t value[32768];
  const DWORD length = GetEnvironmentVariableW(name, value, 32768);
  if (length == 0 || length >= 32768) return {};
  return fs::path(std::wstring(value, length));
}

// A Unix path (as CMake knows it) as Wine sees it: on drive Z:.
fs::path WindowsPath(std::string path) {
  // Only absolute Unix paths change: /src/samples becomes Z:\src\samples; anything else passes
  // through unchanged.
  if (!path.empty() && path[0] == '/') {
    for (char& c : path) {
      if (c == '/') c = '\\';
    }
    path = "Z:" + path;
  }
  return fs::path(path);
}

}  // namespace

TExtensionDll::TExtensionDll(const wchar_t* name) {
  // Loaded by full path from the test program's folder, so the DLL under test is the one built
  // beside the program.
  Module_ = LoadLibraryW((ProgramFolder() / name).c_str());
  if (!Module_) {
    // Records the failure, then throws TAbort out of the test's code.
    RecordFailure("LoadLibrary failed for " + Narrow(name), __FILE__, __LINE__);
    throw TAbort("no DLL");
  }
}

TExtensionDll::~TExtensionDll() { FreeLibrary(Module_); }

fs::path TExtensionDll::Path() const {
  wchar_t name[MAX_PATH * 4];
  const DWORD length = GetModuleFileNameW(Module_, name, MAX_PATH * 4);
  return fs::path(std::wstring(name, length));
}

HRESULT TExtensionDll::GetClassObject(REFCLSID clsid, REFIID iid, void** object) const {
  auto function = Export<TGetClassObject>(Module_, "DllGetClassObject");
  return function ? function(clsid, iid, object) : E_NOTIMPL;
}
HRESULT TExtensionDll::CanUnloadNow() const { return CallNoArguments(Module_, "DllCanUnloadNow"); }
HRESULT TExtensionDll::RegisterServer() const {
  return CallNoArguments(Module_, "DllRegisterServer");
}
HRESULT TExtensionDll::UnregisterServer() const {
  return CallNoArguments(Module_, "DllUnregisterServer");
}

// Clears *object first so Create<T> returns null on any failure; the factory is released once
// CreateInstance returns, and a new object keeps the caller's reference.
HRESULT TExtensionDll::CreateObject(REFCLSID clsid, REFIID iid, void** object) const {
  *object = nullptr;
  IClassFactory* factory = nullptr;
  HRESULT result = GetClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(result)) return result;
  result = factory->CreateInstance(nullptr, iid, object);
  factory->Release();
  return result;
}

// Returns the selection's one initial reference; the caller releases it.
IDataObject* MakeSelection(const std::vector<fs::path>& files) { return new TSelection(files); }

fs::path ProgramFolder() {
  wchar_t name[MAX_PATH * 4];
  const DWORD length = GetModuleFileNameW(nullptr, name, MAX_PATH * 4);
  return fs::path(std::wstring(name, length)).parent_path();
}

fs::path SampleRoot() {
  // The environment variable overrides the folder built into the program.
  fs::path root = FromEnvironment(L"THUMBRIX_SAMPLES");
  if (root.empty()) root = WindowsPath(THUMBRIX_SAMPLES_DIR);
  return root;
}

fs::path RegressionRoot() {
  fs::path root = FromEnvironment(L"THUMBRIX_REGRESSIONS");
  if (root.empty()) root = WindowsPath(THUMBRIX_REGRESSIONS_DIR);
  return root;
}

fs::path Sample(const char* folder, const char* name) {
  const fs::path file = SampleRoot() / folder / name;
  if (!fs::exists(file)) {
    RecordFailure("missing sample " + file.string(), __FILE__, __LINE__);
    throw TAbort("no sample");
  }
  return file;
}

void CopySample(const fs::path& sample, const fs::path& target) {
  // Overwrites any earlier copy, then adds owner_write so the copy is writable even when the
  // sample was read-only.
  fs::copy_file(sample, target, fs::copy_options::overwrite_existing);
  fs::permissions(target, fs::perms::owner_write, fs::perm_options::add);
}

fs::path ScratchFolder(const wchar_t* name) {
  const fs::path folder = fs::temp_directory_path() / L"thumbrix-wintest" / name;
  std::error_code ignored;
  // Entries are made writable first so read-only files do not stop remove_all; errors are ignored,
  // as on a first run the folder does not exist.
  for (const auto& entry : fs::recursive_directory_iterator(folder, ignored)) {
    fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add, ignored);
  }
  fs::remove_all(folder, ignored);
  // Unlike the steps above, this throws if the folder cannot be made.
  fs::create_directories(folder);
  return folder;
}

// Any exception from PreviewFile becomes Failed = true, so callers check Failed instead of
// catching.
thumbrix::PreviewRequest RenderWithCore(const fs::path& file, int width, int height, bool framed) {
  thumbrix::PreviewRequest req;
  req.FileName = file;
  req.Width = width;
  req.Height = height;
  req.ScaleX = 200.0 / 60;
  req.ScaleY = 200.0 / 60;
  req.Framed = framed;
  req.UseDesignBackground = false;
  req.ShowHoop = false;
  req.UseColourFiles = true;
  req.ResetPalette = true;
  // Each call empties the same core-temp folder first, so temporary files from an earlier
  // rendering never carry over.
  const fs::path folder = ScratchFolder(L"core-temp");
  thumbrix::AttachTempFiles(req, folder);
  try {
    thumbrix::PreviewFile(req);
  } catch (...) {
    req.Failed = true;
  }
  return req;
}

bool ReadBitmap(HBITMAP handle, thumbrix::TBitmap& bitmap) {
  BITMAP info = {};
  // A null handle, or one GetObjectW cannot describe, gives false with the bitmap untouched.
  if (!handle || !GetObjectW(handle, sizeof info, &info)) return false;
  bitmap.Resize(info.bmWidth, info.bmHeight);
  BITMAPINFO header = {};
  header.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  header.bmiHeader.biWidth = info.bmWidth;
  // A negative height asks GetDIBits for top-down rows; 24 bits gives three bytes a pixel, blue
  // first.
  header.bmiHeader.biHeight = -info.bmHeight;  // top-down
  header.bmiHeader.biPlanes = 1;
  header.bmiHeader.biBitCount = 24;
  header.bmiHeader.biCompression = BI_RGB;
  HDC dc = GetDC(nullptr);
  const int rows = GetDIBits(dc, handle, 0, UINT(info.bmHeight), bitmap.Pixels.data(), &header,
                             DIB_RGB_COLORS);
  ReleaseDC(nullptr, dc);
  // True only when every row was copied.
  return rows == info.bmHeight;
}

bool SamePixels(const thumbrix::TBitmap& a, const thumbrix::TBitmap& b) {
  if (a.Width != b.Width || a.Height != b.Height) return false;
  for (int y = 0; y < a.Height; ++y) {
    // Compares Width * 3 bytes a row, so bytes past a row's pixels never count.
    if (std::memcmp(a.Row(y), b.Row(y), std::size_t(a.Width) * 3) != 0) return false;
  }
  return true;
}

bool HasColour(const thumbrix::TBitmap& bitmap, std::uint8_t red, std::uint8_t green,
               std::uint8_t blue) {
  for (int y = 0; y < bitmap.Height; ++y) {
    const std::uint8_t* row = bitmap.Row(y);
    for (int x = 0; x < bitmap.Width; ++x) {
      // Bytes lie blue, green, red, the reverse of the argument order.
      if (row[3 * x] == blue && row[3 * x + 1] == green && row[3 * x + 2] == red) return true;
    }
  }
  return false;
}

std::vector<std::wstring> ExpectedSummary(const thumbrix::PreviewRequest& req, bool millimetres) {
  std::vector<std::wstring> lines;
  lines.push_back(req.FileName.filename().wstring());
  // Only the statistics are copied into a fresh request, so FormatSummary sees nothing else of the
  // rendering.
  thumbrix::PreviewRequest statistics;
  statistics.ColourCount = req.ColourCount;
  statistics.ThreadChanges = req.ThreadChanges;
  statistics.MinX = req.MinX;
  statistics.MaxX = req.MaxX;
  statistics.MinY = req.MinY;
  statistics.MaxY = req.MaxY;
  statistics.StitchCount = req.StitchCount;
  const std::vector<std::string> core = thumbrix::FormatSummary(statistics, millimetres);
  // FormatSummary's first line is skipped because the file name pushed above takes its place; each
  // byte is widened to one wchar_t.
  for (std::size_t i = 1; i < core.size(); ++i) lines.emplace_back(core[i].begin(), core[i].end());
  return lines;
}

THostSettingsFile::THostSettingsFile(const std::string& text) {
  // Binary mode writes the text with no newline conversion; the temporary stream is flushed and
  // closed at the end of the statement.
  std::ofstream(ProgramFolder() / L"VORLEN.ini", std::ios::binary) << text;
}

THostSettingsFile::~THostSettingsFile() {
  std::error_code ignored;
  fs::remove(ProgramFolder() / L"VORLEN.ini", ignored);
}

void PumpMessages(DWORD milliseconds) {
  const DWORD start = GetTickCount();
  MSG message;
  // Unsigned subtraction keeps the elapsed time right when the tick count wraps; each pass
  // dispatches every queued message, then sleeps 10 ms, so the wait can run about 10 ms past the
  // limit.
  while (GetTickCount() - start < milliseconds) {
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    Sleep(10);
  }
}

}  // namespace wintest
