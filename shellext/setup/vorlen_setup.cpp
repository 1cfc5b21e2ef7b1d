// vorlen-setup.exe: what register-vorlen.cmd, unregister-vorlen.cmd and the
// installer change beyond the DLLs' own registration. Works in the registry
// view of its own architecture; run as administrator.
//
//   vorlen-setup associate [/takeover] [/extractor]
//   vorlen-setup dissociate
//   vorlen-setup path-add FOLDER       exit code 3: PATH not readable whole, left as it is
//   vorlen-setup path-remove
//   vorlen-setup secure-folder FOLDER
#include <windows.h>

#include <string>

#include "shellext/setup/setup_actions.h"

namespace {

using namespace thumbrix::setup;

// Exit codes: 0 for success, 1 when something failed, 2 for a bad command line, 3 when PATH could
// not be read whole.
constexpr int kFailed = 1;
constexpr int kUsage = 2;
constexpr int kPathUnreadable = 3;

// Converts to UTF-8 and writes the bytes to the standard output handle directly, so non-ASCII
// names print the same whatever the console code page is; the first conversion only measures the
// length, and if it returns 0 nothing is written.
void Print(const std::wstring& line) {
  const std::wstring text = line + L"\r\n";
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), int(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(std::size_t(bytes > 0 ? bytes : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), int(text.size()), out.data(), bytes, nullptr, nullptr);
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), out.data(), DWORD(out.size()), &written, nullptr);
}

// Prints the report's lines, then a summary line; the exit code is 1 if even one entry failed,
// even when the others were written.
int Finish(const TSetupReport& report, const wchar_t* what) {
  for (const std::wstring& line : report.Lines) Print(line);
  Print(std::wstring(what) + L": " + std::to_wstring(report.Written) + L" written, " +
        std::to_wstring(report.Replaced) + L" replaced, " + std::to_wstring(report.LeftAlone) +
        L" left to other programs, " + std::to_wstring(report.Failed) + L" failed");
  return report.Failed == 0 ? 0 : kFailed;
}

int FinishPath(TPathResult result) {
  switch (result) {
    case TPathResult::Changed: Print(L"PATH changed"); return 0;
    case TPathResult::Unchanged: Print(L"PATH unchanged"); return 0;
    case TPathResult::Unreadable: Print(L"PATH cannot be read whole: left as it is"); return kPathUnreadable;
    // Failed, and any value outside the enumeration, falls through to the message after the
    // switch.
    case TPathResult::Failed: break;
  }
  Print(L"PATH could not be written");
  return kFailed;
}

int Usage() {
  Print(
      L"usage: vorlen-setup associate [/takeover] [/extractor] | dissociate | path-add FOLDER | "
      L"path-remove | secure-folder FOLDER");
  return kUsage;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return Usage();
  const std::wstring command = argv[1];
  if (command == L"associate") {
    TAssociateOptions options;
    // Options may come in any order and any letter case, and repeating one is harmless; for
    // example "associate /TAKEOVER /extractor" sets both flags, while any other word prints the
    // usage and changes nothing.
    for (int i = 2; i < argc; ++i) {
      if (CompareStringOrdinal(argv[i], -1, L"/takeover", -1, TRUE) == CSTR_EQUAL) {
        options.TakeOver = true;
      } else if (CompareStringOrdinal(argv[i], -1, L"/extractor", -1, TRUE) == CSTR_EQUAL) {
        options.Extractor = true;
      } else {
        return Usage();
      }
    }
    return Finish(Associate(AssociationTable(), options), L"associations");
  }
  // Every other command takes an exact number of arguments, so an extra or missing word falls
  // through to Usage instead of running a partial action.
  if (command == L"dissociate" && argc == 2) return Finish(Dissociate(AssociationTable()), L"removed");
  if (command == L"path-add" && argc == 3) return FinishPath(AddToSystemPath(argv[2]));
  if (command == L"path-remove" && argc == 2) return FinishPath(RemoveFromSystemPath());
  if (command == L"secure-folder" && argc == 3) {
    const DWORD error = SecureFolder(argv[2]);
    // On failure the Win32 error code from SecureFolder is shown as a decimal number.
    Print(error == ERROR_SUCCESS ? L"folder secured" : L"folder not secured: error " + std::to_wstring(error));
    return error == ERROR_SUCCESS ? 0 : kFailed;
  }
  return Usage();
}
