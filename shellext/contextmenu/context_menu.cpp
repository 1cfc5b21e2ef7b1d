/*
 * Adds a preview block to Explorer's context menu for one selected file and starts the host
 * application when any item in that block is chosen. Initialize stores the file name.
 * QueryContextMenu renders a picture at the size given in the host settings and inserts it, with
 * summary lines, between separators. InvokeCommand and GetCommandString then answer for the
 * command offsets that QueryContextMenu handed out. MenuBitmap_ keeps the inserted bitmap alive
 * because the menu only holds its handle.
 */
#include "shellext/contextmenu/context_menu.h"

#include <algorithm>
#include <cstring>
#include <cwchar>

#include "shellext/common/file_type_icon.h"
#include "shellext/common/preview_call.h"

namespace thumbrix::shell {

const CLSID CLSID_VorlenContextMenu = {0x5E0A6B5A, 0x0D97, 0x4ECE, {0xA0, 0xB2, 0x15, 0x9F, 0x00, 0xD5, 0x70, 0x12}};

// Ties the class id to its registered name and to the factory that creates a TVorlenContextMenu.
const TServerClass kServerClass = {CLSID_VorlenContextMenu, L"Vorlen Context Menu Interface",
                                   &CreateComObject<TVorlenContextMenu>};

namespace {

// The same help text in both character widths, for the ANSI and Unicode requests in
// GetCommandString.
constexpr char kHelpText[] = "View selected design in Vorlen";
constexpr wchar_t kHelpTextW[] = L"View selected design in Vorlen";

bool InsertText(HMENU menu, UINT position, UINT command, const std::wstring& text) {
  return InsertMenuW(menu, position, MF_BYPOSITION | MF_STRING, command, text.c_str());
}

bool InsertSeparator(HMENU menu, UINT position) {
  return InsertMenuW(menu, position, MF_BYPOSITION | MF_SEPARATOR, 0, nullptr);
}

// Returns the system's text for a Win32 error code, or an empty string when FormatMessageW has
// none. FORMAT_MESSAGE_ALLOCATE_BUFFER makes the call allocate the buffer and write its address
// through the pointer given as the buffer, which is why &text is cast. That buffer must be
// released with LocalFree.
std::wstring SystemMessage(DWORD error) {
  wchar_t* text = nullptr;
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message = length && text ? std::wstring(text, length) : std::wstring();
  if (text) LocalFree(text);
  return message;
}

}  // namespace

// IUnknown is answered through IShellExtInit, so every IUnknown query returns the same pointer, as
// COM identity requires.
void* TVorlenContextMenu::FindInterface(REFIID iid) {
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IShellExtInit)) {
    return static_cast<IShellExtInit*>(this);
  }
  if (IsEqualIID(iid, IID_IContextMenu)) return static_cast<IContextMenu*>(this);
  return nullptr;
}

STDMETHODIMP TVorlenContextMenu::Initialize(PCIDLIST_ABSOLUTE, IDataObject* data, HKEY) {
  try {
    // ReadSingleSelectedFile's HRESULT is passed on unchanged; exceptions are turned into
    // E_UNEXPECTED because they must not cross the COM boundary.
    return ReadSingleSelectedFile(data, FileName_);
  } catch (...) {
    return E_UNEXPECTED;
  }
}

STDMETHODIMP TVorlenContextMenu::QueryContextMenu(HMENU menu, UINT position, UINT firstCommand, UINT, UINT flags) {
  try {
    // A default-only request adds nothing and reports zero commands used.
    if (flags & CMF_DEFAULTONLY) return MAKE_HRESULT(SEVERITY_SUCCESS, 0, 0);
    // The settings are read again each time the menu opens, so changes apply without a restart.
    const THostSettings settings = ReadHostSettings(ModuleFile());
    const int width = settings.ContextMenuImageWidth;
    const int height = settings.ContextMenuImageHeight;
    PreviewRequest req;
    RunPreview(req, FileName_, width, height, true, settings);

    std::vector<std::wstring> lines;
    if (!req.Failed) {
      lines = SummaryLines(req, settings.UnitsMillimetres);
    } else if (DrawFileTypeIcon(ModuleHandle(), FileName_, req.Bitmap, true, height, width)) {
      lines = FailureTextLines(FileName_);
    } else {
      return MAKE_HRESULT(SEVERITY_SUCCESS, 0, 0);
    }

    // Replaces any bitmap kept from an earlier call.
    MenuBitmap_.Reset(CreateDibCopy(req.Bitmap));
    // Layout: separator at position, picture at +1, text lines at +2 to +4, closing separator at
    // +5.
    InsertSeparator(menu, position);
    InsertMenuW(menu, position + 1, MF_BYPOSITION | MF_BITMAP, firstCommand,
                reinterpret_cast<LPCWSTR>(MenuBitmap_.Bitmap()));
    InsertText(menu, position + 2, firstCommand + 1, lines[0]);
    // The code in the HRESULT is the number of command ids used, one past the largest offset.
    // Picture and one line use offsets 0 and 1, giving 2. The full block uses 0 to 3, giving 4.
    // Separators take no id.
    if (lines.size() < 3) return MAKE_HRESULT(SEVERITY_SUCCESS, 0, 2);
    InsertText(menu, position + 3, firstCommand + 2, lines[1]);
    InsertText(menu, position + 4, firstCommand + 3, lines[2]);
    InsertSeparator(menu, position + 5);
    return MAKE_HRESULT(SEVERITY_SUCCESS, 0, 4);
  } catch (...) {
    return E_UNEXPECTED;
  }
}

STDMETHODIMP TVorlenContextMenu::InvokeCommand(CMINVOKECOMMANDINFO* info) {
  HWND window = info ? info->hwnd : nullptr;
  try {
    // A string verb is a pointer; on 64-bit Windows one above 4 GB can have bits
    // 16-31 clear, so only IS_INTRESOURCE on the whole value tells it from an offset.
    if (!info || !IS_INTRESOURCE(info->lpVerb)) return E_FAIL;
    const UINT offset = UINT(reinterpret_cast<UINT_PTR>(info->lpVerb));
    // Offsets 0 to 3 are the ids QueryContextMenu assigned, and each of them opens the file in the
    // host application.
    if (offset > 3) return E_INVALIDARG;
    StartHostApplication(window, FileName_);
    return S_OK;
  } catch (...) {
    // Only exceptions reach this box; a failed start already shows its own message in
    // StartHostApplication.
    MessageBoxW(window, L"Error obtaining design information.", L"Error", MB_ICONERROR);
    return E_FAIL;
  }
}

STDMETHODIMP TVorlenContextMenu::GetCommandString(UINT_PTR command, UINT type, UINT*, CHAR* buffer, UINT bufferLength) {
  try {
    // The GCS_HELPTEXTA bit is also set in GCS_HELPTEXTW, so both help-text requests pass this
    // test, while verb and validation requests are refused.
    if (command > 3 || !(type & GCS_HELPTEXTA)) return E_INVALIDARG;
    if (!buffer || bufferLength == 0) return S_OK;
    if (type & GCS_UNICODE) {
      auto* wide = reinterpret_cast<wchar_t*>(buffer);
      // bufferLength counts characters and one is kept for the terminator. With bufferLength 10,
      // nine characters are copied and the terminator goes at index 9.
      const std::size_t count = std::min<std::size_t>(std::wcslen(kHelpTextW), bufferLength - 1);
      std::wmemcpy(wide, kHelpTextW, count);
      wide[count] = L'\0';
    } else {
      const std::size_t count = std::min<std::size_t>(std::strlen(kHelpText), bufferLength - 1);
      std::memcpy(buffer, kHelpText, count);
      buffer[count] = '\0';
    }
    return S_OK;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

void StartHostApplication(HWND window, const std::wstring& fileName) {
  std::wstring folder = ModuleFolder().wstring();
  // A separator is added only when missing, so a folder given with or without its trailing
  // backslash yields one path.
  if (!folder.empty() && folder.back() != L'\\') folder += L'\\';
  const std::wstring application = folder + L"VORLEN.EXE";
  // Both parts are quoted so that paths containing spaces stay whole. CreateProcessW may write
  // into the command line, so it gets a writable buffer.
  std::wstring commandLine = L"\"" + application + L"\" \"" + fileName + L"\"";
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                     &process)) {
    // Both handles are closed at once because the extension never waits on the process; the
    // process keeps running on its own.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return;
  }
  // GetLastError is read straight after the failed CreateProcessW, before any other call can
  // overwrite it.
  const std::wstring text = L"Failed to execute Vorlen:\r\n\r\n" + SystemMessage(GetLastError());
  MessageBoxW(window, text.c_str(), L"Error", MB_ICONERROR);
}

}  // namespace thumbrix::shell
