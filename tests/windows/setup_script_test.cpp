// The setup scripts shipped beside the DLLs, run with Windows' own cmd.exe.
#include <windows.h>

#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include "preview/format_registry.h"
#include "tests/windows/test_runner.h"
#include "tests/windows/test_support.h"

namespace wintest {
namespace {

DWORD RunScript(const wchar_t* script) {
  std::wstring command =
      L"cmd.exe /c \"\"" + (ProgramFolder() / script).wstring() + L"\"\"";
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                      nullptr, &startup, &process)) {
    return DWORD(-1);
  }
  WaitForSingleObject(process.hProcess, 120000);
  DWORD code = DWORD(-1);
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return code;
}

std::wstring DefaultValue(const std::wstring& path) {
  wchar_t value[128] = {};
  DWORD bytes = sizeof value - sizeof(wchar_t);
  if (RegGetValueW(HKEY_CLASSES_ROOT, path.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, value,
                   &bytes) != ERROR_SUCCESS) {
    return {};
  }
  return value;
}

// The extensions the association file names, from its key lines.
std::set<std::string> AssociatedExtensions() {
  std::ifstream in(ProgramFolder() / L"vorlen-associations.reg", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string text;  // the file is UTF-16 and its keys are ASCII
  for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) text += bytes[i];
  std::set<std::string> extensions;
  const std::string prefix = "[HKEY_CLASSES_ROOT\\SystemFileAssociations\\";
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(prefix, 0) != 0) continue;
    const std::size_t end = line.find('\\', prefix.size());
    extensions.insert(line.substr(prefix.size(), end - prefix.size()));
  }
  return extensions;
}

}  // namespace

WTEST(SetupScriptsAssociateEveryAcceptedExtension) {
  const std::set<std::string> extensions = AssociatedExtensions();
  CHECK_EQ(extensions.size(), 173u);  // the accepted-extension table less .vdr
  for (const std::string& extension : extensions) {
    SCOPED_CASE(extension);
    CHECK(thumbrix::IsAcceptedExtension(extension));
  }
  CHECK(!extensions.count(".vdr"));

  REQUIRE(RunScript(L"register-vorlen.cmd") == 0);
  struct TCase {
    const wchar_t* Key;
    const wchar_t* Clsid;
  };
  const TCase handlers[] = {
      {L"PropertySheetHandlers\\VorlenPS", L"{0FF93D12-E888-426A-932A-46267C17DFB3}"},
      {L"ContextMenuHandlers\\VorlenCh", L"{5E0A6B5A-0D97-4ECE-A0B2-159F00D57012}"},
      {L"{BB2E617C-0920-11d1-9A0B-00C04FC2D6C1}", L"{1D8FB111-F9FF-4362-B3B8-E7D897C1A837}"},
  };
  for (const wchar_t* extension : {L".dst", L".u36", L".jfif", L".cmx"}) {
    for (const TCase& handler : handlers) {
      SCOPED_CASE(Narrow(std::wstring(extension) + L" " + handler.Key));
      CHECK(DefaultValue(std::wstring(L"SystemFileAssociations\\") + extension + L"\\ShellEx\\" +
                         handler.Key) == handler.Clsid);
      CHECK(!DefaultValue(std::wstring(L"CLSID\\") + handler.Clsid).empty());
    }
  }

  CHECK(RunScript(L"unregister-vorlen.cmd") == 0);
  for (const TCase& handler : handlers) {
    SCOPED_CASE(Narrow(handler.Key));
    CHECK(DefaultValue(std::wstring(L"SystemFileAssociations\\.dst\\ShellEx\\") + handler.Key)
              .empty());
    CHECK(DefaultValue(std::wstring(L"CLSID\\") + handler.Clsid).empty());
  }
}

}  // namespace wintest
