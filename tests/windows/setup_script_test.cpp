// The setup scripts shipped beside the DLLs, run with Windows' own cmd.exe.
#include <windows.h>

#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

#include "preview/format_registry.h"
#include "tests/windows/test_runner.h"
#include "tests/windows/test_support.h"

namespace wintest {
namespace {

DWORD RunScript(const wchar_t* script, const wchar_t* arguments = L"") {
  std::wstring command = L"cmd.exe /c \"\"" + (ProgramFolder() / script).wstring() + L"\" " +
                         arguments + L"\"";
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
// The lines of a setup .reg file (UTF-16 with ASCII keys and values).
std::vector<std::string> RegLines(const wchar_t* name) {
  std::ifstream in(ProgramFolder() / name, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string text;
  for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) text += bytes[i];
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

std::set<std::string> AssociatedExtensions() {
  std::string text;
  for (const std::string& line : RegLines(L"vorlen-associations.reg")) text += line + "\n";
  std::set<std::string> extensions;
  const std::string prefix = "[HKEY_CLASSES_ROOT\\SystemFileAssociations\\";
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(prefix, 0) != 0) continue;
    const std::size_t end = line.find_first_of("\\]", prefix.size());
    extensions.insert(line.substr(prefix.size(), end - prefix.size()));
  }
  return extensions;
}

std::wstring MachineValue(const wchar_t* path, const wchar_t* name) {
  wchar_t value[128] = {};
  DWORD bytes = sizeof value - sizeof(wchar_t);
  if (RegGetValueW(HKEY_LOCAL_MACHINE, path, name, RRF_RT_REG_SZ, nullptr, value, &bytes) !=
      ERROR_SUCCESS) {
    return {};
  }
  return value;
}

bool PreviewHandlerListed() {
  return MachineValue(L"Software\\Microsoft\\Windows\\CurrentVersion\\PreviewHandlers",
                      L"{B5E8D3C2-71A4-4F96-8C3D-0E2B94A6F158}") == L"Vorlen Preview Handler";
}

std::wstring PropertyHandlerOf(const wchar_t* extension) {
  return MachineValue((std::wstring(L"Software\\Microsoft\\Windows\\CurrentVersion\\"
                                    L"PropertySystem\\PropertyHandlers\\") + extension).c_str(),
                      nullptr);
}

constexpr wchar_t kPropertyHandler[] = L"{3A6F0C58-9D21-4E7B-B4A3-1F85C2E06D94}";

}  // namespace

WTEST(SetupScriptsAssociateEveryAcceptedExtension) {
  const std::set<std::string> extensions = AssociatedExtensions();
  CHECK_EQ(extensions.size(), 185u);  // the accepted-extension table less .vdr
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
      {L"{E357FCCD-A995-4576-B01F-234630154E96}", L"{7C3E2A91-54D6-4B0F-9E21-6A8D3F5B1C47}"},
      {L"{8895b1c6-b41f-4c1c-a562-0d564250836f}", L"{B5E8D3C2-71A4-4F96-8C3D-0E2B94A6F158}"},
  };
  for (const wchar_t* extension : {L".dst", L".u36", L".jfif", L".cmx"}) {
    for (const TCase& handler : handlers) {
      SCOPED_CASE(Narrow(std::wstring(extension) + L" " + handler.Key));
      CHECK(DefaultValue(std::wstring(L"SystemFileAssociations\\") + extension + L"\\ShellEx\\" +
                         handler.Key) == handler.Clsid);
      CHECK(!DefaultValue(std::wstring(L"CLSID\\") + handler.Clsid).empty());
    }
  }

  CHECK(PreviewHandlerListed());
  CHECK(PropertyHandlerOf(L".dst") == kPropertyHandler);
  CHECK(PropertyHandlerOf(L".pcx") == kPropertyHandler);
  CHECK(PropertyHandlerOf(L".jpg") != kPropertyHandler);  // Windows' own stays
  CHECK(!DefaultValue(std::wstring(L"CLSID\\") + kPropertyHandler).empty());

  CHECK(RunScript(L"unregister-vorlen.cmd") == 0);
  for (const TCase& handler : handlers) {
    SCOPED_CASE(Narrow(handler.Key));
    CHECK(DefaultValue(std::wstring(L"SystemFileAssociations\\.dst\\ShellEx\\") + handler.Key)
              .empty());
    CHECK(DefaultValue(std::wstring(L"CLSID\\") + handler.Clsid).empty());
  }
  CHECK(!PreviewHandlerListed());
  CHECK(PropertyHandlerOf(L".dst").empty());
  CHECK(DefaultValue(std::wstring(L"CLSID\\") + kPropertyHandler).empty());
}

WTEST(SetupScriptsAddAndRemoveEveryEntryExactlyOnce) {
  // Every key and named value the association file adds appears there once, and
  // the removal file takes each away once: no entry written twice, none left
  // behind. Keys that hold named values (lists such as Approved) stay.
  struct TEntry {
    int Added = 0;
    int Removed = 0;
    bool HoldsValues = false;
  };
  std::map<std::string, TEntry> entries;
  const auto valueName = [](const std::string& line) { return line.substr(0, line.find('=')); };
  std::string section;
  for (const std::string& line : RegLines(L"vorlen-associations.reg")) {
    if (line.rfind("[", 0) == 0) {
      section = line.substr(1, line.size() - 2);
      ++entries["key " + section].Added;
    } else if (line.rfind("\"", 0) == 0) {
      ++entries["value " + section + " " + valueName(line)].Added;
      entries["key " + section].HoldsValues = true;
    }
  }
  for (const std::string& line : RegLines(L"vorlen-remove-associations.reg")) {
    if (line.rfind("[-", 0) == 0) {
      ++entries["key " + line.substr(2, line.size() - 3)].Removed;
    } else if (line.rfind("[", 0) == 0) {
      section = line.substr(1, line.size() - 2);
    } else if (line.rfind("\"", 0) == 0) {
      CHECK(line.substr(line.size() - 2) == "=-");
      ++entries["value " + section + " " + valueName(line)].Removed;
    }
  }
  for (const auto& [entry, counts] : entries) {
    SCOPED_CASE(entry);
    CHECK_EQ(counts.Added, 1);
    CHECK_EQ(counts.Removed, counts.HoldsValues ? 0 : 1);
  }
  const std::string properties =
      "key HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\PropertySystem\\"
      "PropertyHandlers\\";
  CHECK(entries.count(properties + ".dst") && entries.count(properties + ".pcx"));
  // Windows' own property handlers stay for its picture types.
  CHECK(!entries.count(properties + ".jpg") && !entries.count(properties + ".png"));
  CHECK(entries.count("value HKEY_CLASSES_ROOT\\SystemFileAssociations\\.dst \"PreviewDetails\""));

  // The switch to the extractor takes away exactly the provider's associations.
  int providerKeys = 0;
  for (const std::string& line : RegLines(L"vorlen-thumbnails-extractor.reg")) {
    if (line.rfind("[", 0) != 0) continue;
    CHECK(line.rfind("[-", 0) == 0);
    CHECK(line.find("{E357FCCD-A995-4576-B01F-234630154E96}]") != std::string::npos);
    ++providerKeys;
  }
  CHECK_EQ(providerKeys, 185);
}

WTEST(SetupScriptSwitchesThumbnailsToTheExtractor) {
  REQUIRE(RunScript(L"register-vorlen.cmd", L"/extractor") == 0);
  for (const wchar_t* extension : {L".dst", L".pes", L".png"}) {
    SCOPED_CASE(Narrow(extension));
    const std::wstring shellEx =
        std::wstring(L"SystemFileAssociations\\") + extension + L"\\ShellEx\\";
    CHECK(DefaultValue(shellEx + L"{E357FCCD-A995-4576-B01F-234630154E96}").empty());
    CHECK(DefaultValue(shellEx + L"{BB2E617C-0920-11d1-9A0B-00C04FC2D6C1}") ==
          L"{1D8FB111-F9FF-4362-B3B8-E7D897C1A837}");
  }
  // Registering without the switch brings the provider back.
  REQUIRE(RunScript(L"register-vorlen.cmd") == 0);
  CHECK(DefaultValue(
            L"SystemFileAssociations\\.dst\\ShellEx\\{E357FCCD-A995-4576-B01F-234630154E96}") ==
        L"{7C3E2A91-54D6-4B0F-9E21-6A8D3F5B1C47}");
  CHECK(RunScript(L"unregister-vorlen.cmd") == 0);
}

}  // namespace wintest
