// VorlenCh as Explorer's context menu uses it: IShellExtInit::Initialize,
// IContextMenu::QueryContextMenu on a real menu, GetCommandString, InvokeCommand.
#include <windows.h>
#include <shobjidl.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>

#include "tests/windows/test_runner.h"
#include "tests/windows/test_support.h"

namespace wintest {
namespace {

// Passed as idCmdFirst to QueryContextMenu; the block's item ids are checked as kFirst plus an
// offset.
constexpr UINT kFirst = 100;

// REQUIRE fails the test when Initialize does not return S_OK, because the menu then stays null.
// The selection is released right after Initialize, so the extension must keep what it needs from
// it. The caller owns the returned reference.
IContextMenu* MenuFor(const TExtensionDll& dll, const std::vector<fs::path>& files) {
  IShellExtInit* init = dll.Create<IShellExtInit>(kContextMenuClsid, IID_IShellExtInit);
  REQUIRE(init);
  IDataObject* selection = MakeSelection(files);
  const HRESULT result = init->Initialize(nullptr, selection, nullptr);
  selection->Release();
  IContextMenu* menu = nullptr;
  if (result == S_OK) init->QueryInterface(IID_IContextMenu, reinterpret_cast<void**>(&menu));
  init->Release();
  REQUIRE(menu);
  return menu;
}

// A snapshot of one menu item, read by position.
struct TItem {
  UINT Type = 0;
  UINT Id = 0;
  std::wstring Text;
  HBITMAP Bitmap = nullptr;
};

std::vector<TItem> Items(HMENU menu) {
  std::vector<TItem> items;
  for (int i = 0; i < GetMenuItemCount(menu); ++i) {
    TItem item;
    wchar_t text[512] = {};
    MENUITEMINFOW info = {};
    info.cbSize = sizeof info;
    info.fMask = MIIM_FTYPE | MIIM_ID | MIIM_BITMAP | MIIM_STRING;
    info.dwTypeData = text;
    // Text longer than 511 characters would be cut off here.
    info.cch = 512;
    GetMenuItemInfoW(menu, UINT(i), TRUE, &info);
    item.Type = info.fType;
    item.Id = info.wID;
    item.Text = text;
    item.Bitmap = info.hbmpItem;
    if (!item.Bitmap && (info.fType & MFT_BITMAP)) {
      // Items inserted with MF_BITMAP keep the handle in the item's data.
      MENUITEMINFOW data = {};
      data.cbSize = sizeof data;
      // Under the older MIIM_TYPE mask, dwTypeData holds the handle of an MFT_BITMAP item rather
      // than text.
      data.fMask = MIIM_TYPE;
      GetMenuItemInfoW(menu, UINT(i), TRUE, &data);
      item.Bitmap = reinterpret_cast<HBITMAP>(data.dwTypeData);
    }
    items.push_back(item);
  }
  return items;
}

// fType is a set of flags, so separators are found by mask.
bool IsSeparator(const TItem& item) { return item.Type & MFT_SEPARATOR; }

// The block of a successful preview: separator, picture, file name, the two
// lines, separator; the picture equals the core's framed rendering.
void CheckBlock(const std::vector<TItem>& items, const fs::path& file, const std::vector<std::wstring>& lines,
                int width, int height, bool checkPixels) {
  // The block holds a separator, the picture, the text lines, and a closing separator only when
  // there are three lines. For example, three lines give 3 + 3 - 0 = 6 items, while one line (the
  // name alone) gives 1 + 3 - 1 = 3 items.
  REQUIRE(items.size() == lines.size() + 3 - (lines.size() < 3 ? 1 : 0));
  CHECK(IsSeparator(items[0]));
  CHECK(items[1].Bitmap != nullptr);
  CHECK_EQ(items[1].Id, kFirst);
  thumbrix::TBitmap got;
  CHECK(ReadBitmap(items[1].Bitmap, got));
  // The picture is two pixels wider and taller than requested: the frame around the core's
  // rendering.
  CHECK_EQ(got.Width, width + 2);
  CHECK_EQ(got.Height, height + 2);
  // Pixels are compared only when the block shows the core's rendering; a damaged file shows an
  // icon instead.
  if (checkPixels) CHECK(SamePixels(got, RenderWithCore(file, width, height, true).Bitmap));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    CHECK(Narrow(items[2 + i].Text) == Narrow(lines[i]));
    // Text items take consecutive ids after the picture: kFirst + 1, kFirst + 2 and so on.
    CHECK_EQ(items[2 + i].Id, kFirst + 1 + UINT(i));
    CHECK(!(items[2 + i].Type & (MFT_SEPARATOR | MFT_BITMAP)));
  }
  if (lines.size() == 3) CHECK(IsSeparator(items[5]));
}

// Reads the file's bytes unchanged; a missing file yields an empty string.
std::string ReadText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

WTEST(ContextMenuInitializeTakesExactlyOneFile) {
  TExtensionDll dll(L"VorlenCh.dll");
  const fs::path a = Sample("dst", "libemb__Star.DST");
  const fs::path b = Sample("dst", "libemb__shamrockin.dst");
  struct TCase {
    const char* Name;
    std::vector<fs::path> Files;
    HRESULT Expected;
  };
  // Only a selection of exactly one file is accepted; two files or none fail.
  const TCase cases[] = {{"one", {a}, S_OK}, {"two", {a, b}, E_FAIL}, {"none", {}, E_FAIL}};
  for (const TCase& row : cases) {
    SCOPED_CASE(row.Name);
    TComPtr<IShellExtInit> init(dll.Create<IShellExtInit>(kContextMenuClsid, IID_IShellExtInit));
    REQUIRE(init);
    IDataObject* selection = MakeSelection(row.Files);
    CHECK(init->Initialize(nullptr, selection, nullptr) == row.Expected);
    selection->Release();
  }
  TComPtr<IShellExtInit> init(dll.Create<IShellExtInit>(kContextMenuClsid, IID_IShellExtInit));
  // A null data object is refused in the same way as an empty selection.
  CHECK(init->Initialize(nullptr, nullptr, nullptr) == E_FAIL);
}

WTEST(ContextMenuInsertsPreviewBlockForADesign) {
  TExtensionDll dll(L"VorlenCh.dll");
  const fs::path file = Sample("dst", "libemb__Star.DST");
  const thumbrix::PreviewRequest expected = RenderWithCore(file, 200, 100, true);
  REQUIRE(!expected.Failed);
  TComPtr<IContextMenu> menu(MenuFor(dll, {file}));
  HMENU popup = CreatePopupMenu();
  AppendMenuW(popup, MF_STRING, 1, L"&Open");
  AppendMenuW(popup, MF_STRING, 2, L"Properties");
  // Inserted at position 1, between the host's two items. The result code 4 is the number of ids
  // used: the picture plus three text items. Separators take no ids.
  CHECK(menu->QueryContextMenu(popup, 1, kFirst, kFirst + 50, CMF_NORMAL) == MAKE_HRESULT(SEVERITY_SUCCESS, 0, 4));
  std::vector<TItem> items = Items(popup);
  // The host's two items plus the six of the block.
  REQUIRE(items.size() == 8u);
  CHECK(items[0].Text == L"&Open");
  CHECK(items[7].Text == L"Properties");
  // Dropping the host's items lets CheckBlock find the block starting at index 0.
  items = std::vector<TItem>(items.begin() + 1, items.end() - 1);
  CheckBlock(items, file, ExpectedSummary(expected, true), 200, 100, true);
  DestroyMenu(popup);
}

WTEST(ContextMenuUsesHostSettingsForSizeAndUnits) {
  TExtensionDll dll(L"VorlenCh.dll");
  const fs::path file = Sample("dst", "libemb__Star.DST");
  // The settings ask for a 300 x 150 picture and non-metric lengths; the expected rendering and
  // summary follow them.
  THostSettingsFile settings(
      "[VORLENForm]\r\nCONTEXTMENU_IMAGEWIDTH=300\r\nCONTEXTMENU_IMAGEHEIGHT=150\r\n"
      "UNITS_MMS=0\r\n");
  thumbrix::PreviewRequest expected = RenderWithCore(file, 300, 150, true);
  TComPtr<IContextMenu> menu(MenuFor(dll, {file}));
  HMENU popup = CreatePopupMenu();
  CHECK(menu->QueryContextMenu(popup, 0, kFirst, kFirst + 50, CMF_NORMAL) == MAKE_HRESULT(SEVERITY_SUCCESS, 0, 4));
  CheckBlock(Items(popup), file, ExpectedSummary(expected, false), 300, 150, true);
  DestroyMenu(popup);
}

WTEST(ContextMenuShowsIconAndFailureLinesForADamagedFile) {
  TExtensionDll dll(L"VorlenCh.dll");
  const fs::path file = ScratchFolder(L"menu-damaged") / L"damaged design.dst";
  // One hundred 0xFF bytes that no reader can take as a design.
  std::ofstream(file, std::ios::binary) << std::string(100, '\xff');
  TComPtr<IContextMenu> menu(MenuFor(dll, {file}));
  HMENU popup = CreatePopupMenu();
  CHECK(menu->QueryContextMenu(popup, 0, kFirst, kFirst + 50, CMF_NORMAL) == MAKE_HRESULT(SEVERITY_SUCCESS, 0, 4));
  const std::vector<TItem> items = Items(popup);
  // The failure block holds the name and two fixed lines. Pixels are not compared, since the
  // picture is the format's icon.
  CheckBlock(
      items, file,
      {L"damaged design.dst", L"File cannot be displayed.", L"Probably it is corrupted or not an embroidery file."},
      200, 100, false);
  thumbrix::TBitmap picture;
  REQUIRE(items.size() == 6u);
  CHECK(ReadBitmap(items[1].Bitmap, picture));
  CHECK(HasColour(picture, 255, 0, 0));      // the DST icon's red band
  CHECK(HasColour(picture, 127, 127, 127));  // the sunken frame
  DestroyMenu(popup);
}

WTEST(ContextMenuShowsFileNameOnlyForAVectorPicture) {
  TExtensionDll dll(L"VorlenCh.dll");
  const fs::path file = Sample("emf", "pillow__drawing.emf");
  const thumbrix::PreviewRequest expected = RenderWithCore(file, 200, 100, true);
  if (expected.Failed) SKIP_TEST("the core cannot preview vector pictures in this build");
  // A negative stitch count marks a picture without stitches. Its block has only the name line, so
  // two ids are used.
  REQUIRE(expected.StitchCount < 0);
  TComPtr<IContextMenu> menu(MenuFor(dll, {file}));
  HMENU popup = CreatePopupMenu();
  CHECK(menu->QueryContextMenu(popup, 0, kFirst, kFirst + 50, CMF_NORMAL) == MAKE_HRESULT(SEVERITY_SUCCESS, 0, 2));
  CheckBlock(Items(popup), file, {L"pillow__drawing.emf"}, 200, 100, true);
  DestroyMenu(popup);
}

WTEST(ContextMenuDefaultOnlyInsertsNothing) {
  TExtensionDll dll(L"VorlenCh.dll");
  TComPtr<IContextMenu> menu(MenuFor(dll, {Sample("dst", "libemb__Star.DST")}));
  HMENU popup = CreatePopupMenu();
  // With CMF_DEFAULTONLY the extension adds nothing and reports zero ids through plain S_OK.
  CHECK(menu->QueryContextMenu(popup, 0, kFirst, kFirst + 50, CMF_DEFAULTONLY) == S_OK);
  CHECK_EQ(GetMenuItemCount(popup), 0);
  DestroyMenu(popup);
}

WTEST(ContextMenuHelpTextInAnsiAndUtf16) {
  TExtensionDll dll(L"VorlenCh.dll");
  TComPtr<IContextMenu> menu(MenuFor(dll, {Sample("dst", "libemb__Star.DST")}));
  // All four ids, picture and text lines alike, share one help text in both character sets.
  for (UINT_PTR offset = 0; offset <= 3; ++offset) {
    SCOPED_CASE("offset " + std::to_string(offset));
    char ansi[64] = {};
    CHECK(menu->GetCommandString(offset, GCS_HELPTEXTA, nullptr, ansi, 64) == S_OK);
    CHECK(std::string(ansi) == "View selected design in Vorlen");
    wchar_t wide[64] = {};
    CHECK(menu->GetCommandString(offset, GCS_HELPTEXTW, nullptr, reinterpret_cast<char*>(wide), 64) == S_OK);
    CHECK(std::wstring(wide) == L"View selected design in Vorlen");
  }
  char cut[8];
  // An 8-character buffer holds 7 characters and the terminator, so the text is cut to "View se".
  CHECK(menu->GetCommandString(0, GCS_HELPTEXTA, nullptr, cut, 8) == S_OK);
  CHECK(std::string(cut) == "View se");
  char verb[64];
  // Offset 4 lies past the four ids; verb and validation requests are not supported.
  CHECK(menu->GetCommandString(4, GCS_HELPTEXTA, nullptr, verb, 64) == E_INVALIDARG);
  CHECK(menu->GetCommandString(0, GCS_VERBA, nullptr, verb, 64) == E_INVALIDARG);
  CHECK(menu->GetCommandString(0, GCS_VALIDATEA, nullptr, verb, 64) == E_INVALIDARG);
}

WTEST(ContextMenuStartsTheHostWithBothPathsQuoted) {
  TExtensionDll dll(L"VorlenCh.dll");
  const fs::path folder = ScratchFolder(L"menu-invoke");
  // Characters outside the ANSI code page check that the command line is built and passed in
  // UTF-16.
  const fs::path file = folder / L"My design \u00e9 \u523a\u7e4d.dst";
  CopySample(Sample("dst", "libemb__Star.DST"), file);
  const fs::path log = folder / L"command-line.txt";
  // The test expects the launched host to write its command line to the file this variable names.
  SetEnvironmentVariableW(L"THUMBRIX_STANDIN_LOG", log.c_str());
  const std::wstring host = (ProgramFolder() / L"VORLEN.EXE").wstring();
  // Both the host path and the file path must be quoted and separated by one space; the comparison
  // is made in UTF-8.
  const std::string expected = Narrow(L"\"" + host + L"\" \"" + file.wstring() + L"\"");

  TComPtr<IContextMenu> menu(MenuFor(dll, {file}));
  // The first and last ids of the block, which both open the host.
  for (WORD offset : {0, 3}) {
    SCOPED_CASE("offset " + std::to_string(offset));
    std::error_code ignored;
    // Removing the old log lets the wait below see only this invocation's output.
    fs::remove(log, ignored);
    CMINVOKECOMMANDINFO info = {};
    info.cbSize = sizeof info;
    info.lpVerb = MAKEINTRESOURCEA(offset);
    info.nShow = SW_SHOWNORMAL;
    CHECK(menu->InvokeCommand(&info) == S_OK);
    // The host starts separately, so the test waits up to 200 × 50 ms = 10 s for the log to
    // appear.
    for (int i = 0; i < 200 && !fs::exists(log); ++i) Sleep(50);
    CHECK(ReadText(log) == expected);
  }

  CMINVOKECOMMANDINFO info = {};
  info.cbSize = sizeof info;
  // A string verb is refused with E_FAIL, while an offset out of range gives E_INVALIDARG.
  info.lpVerb = "open";
  CHECK(menu->InvokeCommand(&info) == E_FAIL);
  info.lpVerb = MAKEINTRESOURCEA(4);
  CHECK(menu->InvokeCommand(&info) == E_INVALIDARG);
#ifdef _WIN64
  // A string verb at 4 GB: its low 32 bits are zero, as those of offset 0.
  void* high =
      VirtualAlloc(reinterpret_cast<void*>(std::uintptr_t(1) << 32), 4096, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  // The reservation may fail or land elsewhere; the check runs only when the exact address is
  // obtained.
  if (high == reinterpret_cast<void*>(std::uintptr_t(1) << 32)) {
    // Copies the verb with its terminator, 5 bytes in all.
    std::memcpy(high, "open", 5);
    info.lpVerb = static_cast<LPCSTR>(high);
    // The handler must treat this as a string pointer, not as offset 0, even though its low 32
    // bits are zero.
    CHECK(menu->InvokeCommand(&info) == E_FAIL);
  }
  if (high) VirtualFree(high, 0, MEM_RELEASE);
#endif
  // Clearing the variable keeps it from reaching later tests in the same process.
  SetEnvironmentVariableW(L"THUMBRIX_STANDIN_LOG", nullptr);
}

}  // namespace wintest
