// What the installer left behind, used the way Windows uses it: the classes
// found through the registry's associations and created with CoCreateInstance
// (never loaded by path), the version resources, the class registrations in
// both registry views. Built for both architectures: the 32-bit program finds
// the 32-bit extensions. Run by tools/test-installer.sh after a silent install,
// with THUMBRIX_INSTALL_DIR naming the installation folder and
// THUMBRIX_EXPECT_32BIT=1 when the extensions for 32-bit programs were chosen.
#include <windows.h>
#include <shobjidl.h>
#include <thumbcache.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/windows/test_runner.h"
#include "tests/windows/test_support.h"
#include "thumbrix_version.h"

namespace wintest {
namespace {

std::wstring Environment(const wchar_t* name) {
  const wchar_t* value = _wgetenv(name);
  return value ? value : L"";
}

fs::path InstallFolder() {
  const std::wstring folder = Environment(L"THUMBRIX_INSTALL_DIR");
  if (folder.empty()) throw TSkip("THUMBRIX_INSTALL_DIR is not set: nothing installed to check");
  return folder;
}

// Where the DLLs of this program's architecture are: a 32-bit program on
// 64-bit Windows loads those in x86.
fs::path OwnDllFolder() {
  BOOL wow64 = FALSE;
  IsWow64Process(GetCurrentProcess(), &wow64);
  return wow64 ? InstallFolder() / L"x86" : InstallFolder();
}

// A text value of HKCR (in the given registry view), empty when missing.
std::wstring ClassesText(const std::wstring& key, const wchar_t* name, REGSAM view = 0) {
  HKEY opened = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_QUERY_VALUE | view, &opened) != ERROR_SUCCESS) {
    return {};
  }
  wchar_t value[1024] = {};
  DWORD bytes = sizeof value - sizeof(wchar_t);
  const LSTATUS status = RegGetValueW(opened, nullptr, name, RRF_RT_REG_SZ, nullptr, value, &bytes);
  RegCloseKey(opened);
  return status == ERROR_SUCCESS ? value : L"";
}

// The object of the class associated with `extension` under ShellEx\`handler`.
template <class T>
T* CreateAssociated(const wchar_t* extension, const wchar_t* handler, REFIID iid) {
  const std::wstring clsidText =
      ClassesText(std::wstring(L"SystemFileAssociations\\") + extension + L"\\ShellEx\\" + handler, nullptr);
  REQUIRE(!clsidText.empty());
  CLSID clsid = {};
  REQUIRE(CLSIDFromString(clsidText.c_str(), &clsid) == S_OK);
  void* object = nullptr;
  REQUIRE(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, &object) == S_OK);
  return static_cast<T*>(object);
}

// The full path of a loaded module, empty when it is not loaded.
fs::path LoadedModule(const wchar_t* name) {
  const HMODULE module = GetModuleHandleW(name);
  if (!module) return {};
  wchar_t path[MAX_PATH] = {};
  return fs::path(std::wstring(path, GetModuleFileNameW(module, path, MAX_PATH)));
}

bool SameFile(const fs::path& a, const fs::path& b) {
  return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

struct TClass {
  const wchar_t* Dll;
  const CLSID* Clsid;
  const wchar_t* ThreadingModel = L"Apartment";
};
const TClass kClasses[] = {
    {L"VorlenPS.dll", &kPropertySheetClsid},  {L"VorlenCh.dll", &kContextMenuClsid},
    {L"VorlenTh.dll", &kThumbnailsClsid},     {L"VorlenTp.dll", &kThumbnailProviderClsid},
    {L"VorlenPv.dll", &kPreviewHandlerClsid}, {L"VorlenPr.dll", &kPropertyHandlerClsid, L"Both"},
};

std::wstring ClsidText(const CLSID& clsid) {
  wchar_t text[40] = {};
  StringFromGUID2(clsid, text, 40);
  return text;
}

}  // namespace

WTEST(InstalledFilesCarryTheVersion) {
  const fs::path folder = InstallFolder();
  std::vector<fs::path> files = {folder / L"bin" / L"thumbrix.exe"};
  for (const TClass& row : kClasses) files.push_back(folder / row.Dll);
  if (Environment(L"THUMBRIX_EXPECT_32BIT") == L"1") {
    for (const TClass& row : kClasses) files.push_back(folder / L"x86" / row.Dll);
  }
  for (const fs::path& file : files) {
    SCOPED_CASE(Narrow(file.wstring()));
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
    REQUIRE(size > 0);
    std::vector<BYTE> block(size);
    REQUIRE(GetFileVersionInfoW(file.c_str(), 0, size, block.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    REQUIRE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    CHECK_EQ(HIWORD(fixed->dwFileVersionMS), THUMBRIX_VERSION_MAJOR);
    CHECK_EQ(LOWORD(fixed->dwFileVersionMS), THUMBRIX_VERSION_MINOR);
    CHECK_EQ(HIWORD(fixed->dwFileVersionLS), THUMBRIX_VERSION_PATCH);
    wchar_t* text = nullptr;
    REQUIRE(VerQueryValueW(block.data(), L"\\StringFileInfo\\040904B0\\ProductVersion", reinterpret_cast<void**>(&text),
                           &length));
    CHECK_EQ(Narrow(text), std::string(THUMBRIX_VERSION_TEXT));
  }
}

WTEST(InstalledClassesNameTheInstalledDllsInEachView) {
  const fs::path folder = InstallFolder();
  struct TView {
    REGSAM Access;
    fs::path Folder;
  };
  std::vector<TView> views = {{KEY_WOW64_64KEY, folder}};
  if (Environment(L"THUMBRIX_EXPECT_32BIT") == L"1") {
    views.push_back({KEY_WOW64_32KEY, folder / L"x86"});
  }
  for (const TView& view : views) {
    for (const TClass& row : kClasses) {
      SCOPED_CASE(Narrow(row.Dll) + (view.Access == KEY_WOW64_32KEY ? " (32-bit view)" : ""));
      const std::wstring key = L"CLSID\\" + ClsidText(*row.Clsid) + L"\\InprocServer32";
      CHECK(SameFile(ClassesText(key, nullptr, view.Access), view.Folder / row.Dll));
      CHECK(ClassesText(key, L"ThreadingModel", view.Access) == row.ThreadingModel);
    }
  }
}

WTEST(InstalledThumbnailProviderDrawsThroughTheAssociation) {
  const fs::path folder = OwnDllFolder();
  const fs::path file = Sample("dst", "libemb__shamrockin.dst");
  TComPtr<IInitializeWithStream> init(CreateAssociated<IInitializeWithStream>(
      L".dst", L"{E357FCCD-A995-4576-B01F-234630154E96}", IID_IInitializeWithStream));
  CHECK(SameFile(LoadedModule(L"VorlenTp.dll"), folder / L"VorlenTp.dll"));
  IStream* stream = MakeFileStream(file);
  REQUIRE(init->Initialize(stream, STGM_READ) == S_OK);
  stream->Release();
  IThumbnailProvider* raw = nullptr;
  REQUIRE(init->QueryInterface(__uuidof(IThumbnailProvider), reinterpret_cast<void**>(&raw)) == S_OK);
  TComPtr<IThumbnailProvider> provider(raw);
  HBITMAP handle = nullptr;
  WTS_ALPHATYPE alpha = WTSAT_ARGB;
  REQUIRE(provider->GetThumbnail(256, &handle, &alpha) == S_OK);
  thumbrix::TBitmap got;
  CHECK(ReadBitmap(handle, got));
  DeleteObject(handle);
  const thumbrix::PreviewRequest expected = RenderFittedWithCore(file, 256, 256, false);
  REQUIRE(!expected.Failed);
  CHECK(SamePixels(got, expected.Bitmap));
}

WTEST(InstalledContextMenuShowsItsBlockThroughTheAssociation) {
  const fs::path folder = OwnDllFolder();
  const fs::path file = Sample("pes", "embmod__sample1.pes");
  TComPtr<IShellExtInit> init(
      CreateAssociated<IShellExtInit>(L".pes", L"ContextMenuHandlers\\VorlenCh", IID_IShellExtInit));
  CHECK(SameFile(LoadedModule(L"VorlenCh.dll"), folder / L"VorlenCh.dll"));
  IDataObject* selection = MakeSelection({file});
  REQUIRE(init->Initialize(nullptr, selection, nullptr) == S_OK);
  selection->Release();
  IContextMenu* raw = nullptr;
  REQUIRE(init->QueryInterface(IID_IContextMenu, reinterpret_cast<void**>(&raw)) == S_OK);
  TComPtr<IContextMenu> menu(raw);
  struct TPopup {
    HMENU Handle = CreatePopupMenu();
    ~TPopup() { DestroyMenu(Handle); }
  } menuOwner;
  const HMENU popup = menuOwner.Handle;
  const HRESULT added = menu->QueryContextMenu(popup, 0, 100, 200, CMF_NORMAL);
  CHECK(SUCCEEDED(added) && HRESULT_CODE(added) > 0);
  // The block as with the host's default settings (no VORLEN.ini installed):
  // separator, the framed 200 x 100 picture, file name, summary lines, separator.
  const thumbrix::PreviewRequest expected = RenderWithCore(file, 200, 100, true);
  REQUIRE(!expected.Failed);
  const std::vector<std::wstring> lines = ExpectedSummary(expected, true);
  REQUIRE(GetMenuItemCount(popup) == int(lines.size()) + 3);
  MENUITEMINFOW picture = {};
  picture.cbSize = sizeof picture;
  picture.fMask = MIIM_BITMAP | MIIM_FTYPE;
  REQUIRE(GetMenuItemInfoW(popup, 1, TRUE, &picture));
  HBITMAP bitmap = picture.hbmpItem;
  if (!bitmap && (picture.fType & MFT_BITMAP)) {
    MENUITEMINFOW data = {};
    data.cbSize = sizeof data;
    data.fMask = MIIM_TYPE;
    REQUIRE(GetMenuItemInfoW(popup, 1, TRUE, &data));
    bitmap = reinterpret_cast<HBITMAP>(data.dwTypeData);
  }
  thumbrix::TBitmap got;
  CHECK(ReadBitmap(bitmap, got));
  CHECK(SamePixels(got, expected.Bitmap));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    wchar_t text[512] = {};
    GetMenuStringW(popup, UINT(2 + i), text, 512, MF_BYPOSITION);
    CHECK(Narrow(text) == Narrow(lines[i]));
  }
}

}  // namespace wintest

namespace wintest {

// Keeps the installed thumbnail provider loaded, as Explorer would, until the
// file THUMBRIX_HOLD_UNTIL names appears (at most a minute): the installer
// test upgrades meanwhile. Skipped without THUMBRIX_HOLD_UNTIL.
WTEST(HoldTheInstalledThumbnailProvider) {
  const std::wstring until = Environment(L"THUMBRIX_HOLD_UNTIL");
  if (until.empty()) throw TSkip("THUMBRIX_HOLD_UNTIL is not set");
  TComPtr<IInitializeWithStream> init(CreateAssociated<IInitializeWithStream>(
      L".dst", L"{E357FCCD-A995-4576-B01F-234630154E96}", IID_IInitializeWithStream));
  REQUIRE(!LoadedModule(L"VorlenTp.dll").empty());
  std::printf("holding %s\n", Narrow(LoadedModule(L"VorlenTp.dll").wstring()).c_str());
  std::fflush(stdout);
  for (int i = 0; i < 600 && GetFileAttributesW(until.c_str()) == INVALID_FILE_ATTRIBUTES; ++i) {
    Sleep(100);
  }
}

}  // namespace wintest
