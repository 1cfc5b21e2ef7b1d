// Every regression fixture (tests/fixtures/regressions) through both
// extensions as Explorer reaches them: the thumbnail extractor and the context
// menu on a real menu. Whatever the bytes, nothing may crash and no temporary
// file may be left behind.
#include <windows.h>
#include <shobjidl.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

#include "core/file_names.h"
#include "tests/windows/test_runner.h"
#include "tests/windows/test_support.h"

namespace wintest {
namespace {

constexpr UINT kFirst = 100;

// A small valid Tajima design for the fixtures that go with one: 512 header
// bytes, a few stitches, a colour change, the end.
std::string TinyDesign() {
  std::string b(512, ' ');
  auto record = [&b](char b0, char b1, char b2, int times) {
    for (int i = 0; i < times; ++i) b += {b0, b1, b2};
  };
  record(0x04, 0x00, 0x03, 8);        // stitch (+9, 0)
  record(0x20, 0x00, 0x03, 8);        // stitch (0, +9)
  record(0x00, 0x00, char(0xC3), 1);  // colour change
  record(0x08, 0x00, 0x03, 8);        // stitch (-9, 0)
  record(0x00, 0x00, char(0xF3), 1);  // end
  return b;
}

void WriteFile(const fs::path& file, const std::string& bytes) { std::ofstream(file, std::ios::binary) << bytes; }

std::string ReadText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::wstring LowerExtension(const fs::path& file) {
  std::wstring ext = file.extension().wstring();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](wchar_t c) { return wchar_t(towlower(c)); });
  return ext;
}

bool IsCompanion(const std::wstring& ext) {
  return ext == L".vdr" || ext == L".rgb" || ext == L".txt" || ext == L".col";
}

// The tmp*.tmp files in the folders the extensions make temporaries in: beside
// the DLLs, else the system's temporary folder.
std::set<fs::path> TemporaryFiles() {
  std::set<fs::path> files;
  std::error_code error;
  for (const fs::path& folder : {ProgramFolder(), fs::temp_directory_path(error)}) {
    for (const auto& entry : fs::directory_iterator(folder, error)) {
      const std::wstring name = entry.path().filename().wstring();
      if (name.size() > 7 && name.compare(0, 3, L"tmp") == 0 && LowerExtension(name) == L".tmp")
        files.insert(entry.path());
    }
  }
  return files;
}

// IPersistFile::Load, IExtractImage::GetLocation at 96 x 64, Extract: a bitmap
// of that size or the answer that there is none.
void ExtractThumbnail(const TExtensionDll& dll, const fs::path& file) {
  TComPtr<IPersistFile> persist(dll.Create<IPersistFile>(kThumbnailsClsid, IID_IPersistFile));
  REQUIRE(persist);
  REQUIRE(persist->Load(file.c_str(), STGM_READ) == S_OK);
  IExtractImage* raw = nullptr;
  REQUIRE(persist->QueryInterface(IID_IExtractImage, reinterpret_cast<void**>(&raw)) == S_OK);
  TComPtr<IExtractImage> image(raw);
  wchar_t location[MAX_PATH * 2];
  DWORD priority = 0, flags = IEIFLAG_ASYNC;
  const SIZE size = {96, 64};
  CHECK(image->GetLocation(location, MAX_PATH * 2, &priority, &size, 24, &flags) == S_OK);
  HBITMAP handle = nullptr;
  const HRESULT result = image->Extract(&handle);
  CHECK(result == S_OK || result == S_FALSE);
  if (result != S_OK) return;
  thumbrix::TBitmap got;
  CHECK(ReadBitmap(handle, got));
  CHECK(got.Width == 96 && got.Height == 64);
  DeleteObject(handle);
}

// IShellExtInit::Initialize with the file as Explorer's selection, then
// IContextMenu::QueryContextMenu on a real popup menu.
void QueryMenu(const TExtensionDll& dll, const fs::path& file) {
  TComPtr<IShellExtInit> init(dll.Create<IShellExtInit>(kContextMenuClsid, IID_IShellExtInit));
  REQUIRE(init);
  IDataObject* selection = MakeSelection({file});
  const HRESULT initialized = init->Initialize(nullptr, selection, nullptr);
  selection->Release();
  REQUIRE(initialized == S_OK);
  IContextMenu* raw = nullptr;
  REQUIRE(init->QueryInterface(IID_IContextMenu, reinterpret_cast<void**>(&raw)) == S_OK);
  TComPtr<IContextMenu> menu(raw);
  HMENU popup = CreatePopupMenu();
  AppendMenuW(popup, MF_STRING, 1, L"&Open");
  const HRESULT result = menu->QueryContextMenu(popup, 1, kFirst, kFirst + 50, CMF_NORMAL);
  CHECK(SUCCEEDED(result));
  CHECK(GetMenuItemCount(popup) >= 1);
  DestroyMenu(popup);
}

}  // namespace

WTEST(RegressionFixturesPassThroughThumbnailAndContextMenu) {
  TExtensionDll thumbnails(L"VorlenTh.dll");
  TExtensionDll menus(L"VorlenCh.dll");
  const std::set<fs::path> temporariesBefore = TemporaryFiles();
  std::vector<fs::path> fixtures;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(RegressionRoot(), error)) {
    if (entry.is_regular_file() && entry.path().filename() != L"README.md") fixtures.push_back(entry.path());
  }
  std::sort(fixtures.begin(), fixtures.end());
  REQUIRE(!fixtures.empty());

  int replayed = 0;
  for (const fs::path& fixture : fixtures) {
    const std::wstring ext = LowerExtension(fixture);
    if (ext == L".arc") continue;  // an ArCode stream on its own: no file Explorer shows
    SCOPED_CASE(Narrow(fixture.filename().wstring()));
    // Each fixture as Explorer would find it: a design or picture on its own;
    // a colour file beside a design of the same name; host settings beside
    // the extensions, for a design.
    const fs::path folder = ScratchFolder(L"regressions");
    fs::path file = folder / (L"design" + ext);
    std::unique_ptr<THostSettingsFile> settings;
    if (ext == L".ini") {
      settings = std::make_unique<THostSettingsFile>(ReadText(fixture));
      file = folder / L"design.dst";
      WriteFile(file, TinyDesign());
    } else if (IsCompanion(ext)) {
      CopySample(fixture, file);
      file = folder / L"design.dst";
      WriteFile(file, TinyDesign());
    } else {
      CopySample(fixture, file);
    }
    try {
      ExtractThumbnail(thumbnails, file);
    } catch (const TAbort&) {
    }
    try {
      QueryMenu(menus, file);
    } catch (const TAbort&) {
    }
    ++replayed;
  }
  CHECK(replayed > 0);

  std::set<fs::path> left = TemporaryFiles();
  for (const fs::path& before : temporariesBefore) left.erase(before);
  for (const fs::path& file : left) RecordFailure("temporary file left: " + Narrow(file.wstring()), __FILE__, __LINE__);
  CHECK(thumbnails.CanUnloadNow() == S_OK);
  CHECK(menus.CanUnloadNow() == S_OK);
}

}  // namespace wintest
