// The setup scripts shipped beside the DLLs, run with Windows' own cmd.exe.
#include <windows.h>

#include <map>
#include <set>

#include "preview/format_registry.h"
#include "shellext/setup/setup_actions.h"
#include "tests/windows/test_runner.h"
#include "tests/windows/test_support.h"

namespace wintest {
namespace {

using thumbrix::setup::AssociationTable;
using thumbrix::setup::TAssociationEntry;
using thumbrix::setup::TEntryKind;

// Runs a script from the program's folder through cmd.exe and returns its exit code, or DWORD(-1)
// when the process cannot start. The whole command after /c is wrapped in one more pair of quotes
// because cmd strips the outer pair, which leaves the quoted script path intact. After the
// 120-second wait times out, the code read is STILL_ACTIVE, so a hung script still fails a check
// for 0.
DWORD RunScript(const wchar_t* script, const wchar_t* arguments = L"") {
  std::wstring command = L"cmd.exe /c \"\"" + (ProgramFolder() / script).wstring() + L"\" " + arguments + L"\"";
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                      &process)) {
    return DWORD(-1);
  }
  WaitForSingleObject(process.hProcess, 120000);
  DWORD code = DWORD(-1);
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return code;
}

// Reads the default string of a key under HKEY_CLASSES_ROOT. Any failure, whether the key is
// missing, the type is wrong or the value is longer than the buffer, gives an empty string, so the
// checks treat empty as "not registered".
std::wstring DefaultValue(const std::wstring& path) {
  wchar_t value[128] = {};
  // Holds 254 bytes, leaving room for one terminating wide character in the 128-character buffer.
  DWORD bytes = sizeof value - sizeof(wchar_t);
  if (RegGetValueW(HKEY_CLASSES_ROOT, path.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, value, &bytes) != ERROR_SUCCESS) {
    return {};
  }
  return value;
}

// The extensions the association table names.
std::set<std::string> AssociatedExtensions() {
  std::set<std::string> extensions;
  const std::wstring prefix = L"SystemFileAssociations\\";
  for (const TAssociationEntry& entry : AssociationTable()) {
    const std::wstring key = entry.Key;
    if (key.rfind(prefix, 0) != 0) continue;
    const std::size_t end = key.find(L'\\', prefix.size());
    // "SystemFileAssociations\.dst\ShellEx\{...}" gives ".dst". When no further backslash follows,
    // end is npos and substr takes the rest of the key. The set merges the many entries of one
    // extension.
    extensions.insert(Narrow(key.substr(prefix.size(), end - prefix.size())));
  }
  return extensions;
}

// Same as DefaultValue, but reads HKEY_LOCAL_MACHINE, and `name` picks the value; nullptr reads
// the default.
std::wstring MachineValue(const wchar_t* path, const wchar_t* name) {
  wchar_t value[128] = {};
  DWORD bytes = sizeof value - sizeof(wchar_t);
  if (RegGetValueW(HKEY_LOCAL_MACHINE, path, name, RRF_RT_REG_SZ, nullptr, value, &bytes) != ERROR_SUCCESS) {
    return {};
  }
  return value;
}

// True only when the machine's list of preview handlers maps this CLSID to exactly this display
// name.
bool PreviewHandlerListed() {
  return MachineValue(L"Software\\Microsoft\\Windows\\CurrentVersion\\PreviewHandlers",
                      L"{B5E8D3C2-71A4-4F96-8C3D-0E2B94A6F158}") == L"Vorlen Preview Handler";
}

// Gives the CLSID registered as the property handler of `extension`, or empty when there is none.
std::wstring PropertyHandlerOf(const wchar_t* extension) {
  return MachineValue((std::wstring(L"Software\\Microsoft\\Windows\\CurrentVersion\\"
                                    L"PropertySystem\\PropertyHandlers\\") +
                       extension)
                          .c_str(),
                      nullptr);
}

constexpr wchar_t kPropertyHandler[] = L"{3A6F0C58-9D21-4E7B-B4A3-1F85C2E06D94}";

}  // namespace

WTEST(SetupScriptsAssociateEveryAcceptedExtension) {
  const std::set<std::string> extensions = AssociatedExtensions();
  // The count pins the table: an added or dropped extension fails here before any script runs.
  CHECK_EQ(extensions.size(), 186u);  // the accepted-extension table less .vdr
  for (const std::string& extension : extensions) {
    SCOPED_CASE(extension);
    CHECK(thumbrix::IsAcceptedExtension(extension));
  }
  CHECK(!extensions.count(".vdr"));

  // REQUIRE ends the test when registration fails, because every check below would then fail for
  // the same reason.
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
      // Windows' own pictures keep their single handlers; the page and the
      // context menu come under names of our own.
      const bool windowsPicture = std::wstring(extension) == L".jfif" && handler.Key[0] == L'{';
      CHECK(DefaultValue(std::wstring(L"SystemFileAssociations\\") + extension + L"\\ShellEx\\" + handler.Key) ==
            (windowsPicture ? L"" : handler.Clsid));
      // Each handler's CLSID must be registered under CLSID, not only referenced by the extension.
      CHECK(!DefaultValue(std::wstring(L"CLSID\\") + handler.Clsid).empty());
    }
  }

  CHECK(PreviewHandlerListed());
  CHECK(PropertyHandlerOf(L".dst") == kPropertyHandler);
  CHECK(PropertyHandlerOf(L".pcx") == kPropertyHandler);
  CHECK(PropertyHandlerOf(L".jpg") != kPropertyHandler);  // Windows' own stays
  CHECK(!DefaultValue(std::wstring(L"CLSID\\") + kPropertyHandler).empty());

  // After unregistering, only .dst is checked, which is one extension that had all five handlers.
  CHECK(RunScript(L"unregister-vorlen.cmd") == 0);
  for (const TCase& handler : handlers) {
    SCOPED_CASE(Narrow(handler.Key));
    CHECK(DefaultValue(std::wstring(L"SystemFileAssociations\\.dst\\ShellEx\\") + handler.Key).empty());
    CHECK(DefaultValue(std::wstring(L"CLSID\\") + handler.Clsid).empty());
  }
  CHECK(!PreviewHandlerListed());
  CHECK(PropertyHandlerOf(L".dst").empty());
  CHECK(DefaultValue(std::wstring(L"CLSID\\") + kPropertyHandler).empty());
}

WTEST(TheAssociationTableNamesEachEntryOnceAndNoHandlerOfWindowsPictures) {
  std::map<std::wstring, int> entries;
  int providers = 0;
  for (const TAssociationEntry& entry : AssociationTable()) {
    const std::wstring key = entry.Key;
    // Counts each key together with its value name, with "@" standing for the default value, so
    // two entries for the same key and name give a count of 2.
    ++entries[key + L" [" + (entry.Name ? entry.Name : L"@") + L"]"];
    if (entry.ThumbnailProvider) ++providers;
    // Only Handler and Detail entries are checked against Windows' own picture types; other kinds
    // may name them.
    if (entry.Kind != TEntryKind::Handler && entry.Kind != TEntryKind::Detail) continue;
    for (const wchar_t* picture :
         {L".bmp", L".jpg", L".jpe", L".jpeg", L".jfif", L".png", L".tif", L".tiff", L".emf", L".wmf"}) {
      SCOPED_CASE(Narrow(key));
      const std::wstring name = std::wstring(L"\\") + picture;
      CHECK(key.find(name + L"\\") == std::wstring::npos);
      // The key must not end in "\.jpg" and the like. The size test comes first so that compare
      // never starts before the key's beginning.
      CHECK(key.size() < name.size() || key.compare(key.size() - name.size(), name.size(), name) != 0);
    }
  }
  for (const auto& [entry, count] : entries) {
    SCOPED_CASE(Narrow(entry));
    CHECK_EQ(count, 1);
  }
  // 186 associated extensions minus the ten picture types in the list above.
  CHECK_EQ(providers, 176);  // every associated type but Windows' ten pictures
  const std::wstring properties = L"Software\\Microsoft\\Windows\\CurrentVersion\\PropertySystem\\PropertyHandlers\\";
  CHECK(entries.count(properties + L".dst [@]") && entries.count(properties + L".pcx [@]"));
  CHECK(!entries.count(properties + L".cmx [@]"));  // vector pictures have no figures
  CHECK(entries.count(L"SystemFileAssociations\\.dst [PreviewDetails]"));
}

WTEST(SetupScriptsLeaveAnotherProgramsHandlersAsTheyWere) {
  // Another program's property handler and thumbnail handler of .dat.
  const std::wstring property =
      L"Software\\Microsoft\\Windows\\CurrentVersion\\PropertySystem\\"
      L"PropertyHandlers\\.dat";
  const std::wstring thumbnail =
      L"Software\\Classes\\SystemFileAssociations\\.dat\\ShellEx\\{E357FCCD-A995-4576-B01F-234630154E96}";
  const std::wstring other = L"{11111111-2222-3333-4444-555555555555}";
  // Writes a foreign CLSID as the .dat property handler and thumbnail handler. The thumbnail key
  // goes through HKLM\Software\Classes, which HKEY_CLASSES_ROOT merges.
  for (const std::wstring& key : {property, thumbnail}) {
    REQUIRE(RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), nullptr, REG_SZ, other.c_str(),
                            DWORD((other.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS);
  }
  for (const wchar_t* arguments : {L"", L"/takeover"}) {
    SCOPED_CASE(Narrow(arguments));
    REQUIRE(RunScript(L"register-vorlen.cmd", arguments) == 0);
    // Without a switch the foreign handler must survive registration; /takeover replaces it.
    // Either way, unregistering must restore it.
    const std::wstring expected = *arguments ? kPropertyHandler : other;
    CHECK(PropertyHandlerOf(L".dat") == expected);
    CHECK(MachineValue(thumbnail.c_str(), nullptr) == (*arguments ? L"{7C3E2A91-54D6-4B0F-9E21-6A8D3F5B1C47}" : other));
    CHECK(PropertyHandlerOf(L".dst") == kPropertyHandler);
    REQUIRE(RunScript(L"unregister-vorlen.cmd") == 0);
    CHECK(PropertyHandlerOf(L".dat") == other);
    CHECK(MachineValue(thumbnail.c_str(), nullptr) == other);
    CHECK(PropertyHandlerOf(L".dst").empty());
  }
  // Removes the foreign keys. This runs only when no REQUIRE above ended the test.
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, property.c_str());
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"Software\\Classes\\SystemFileAssociations\\.dat");
}

WTEST(SetupScriptSwitchesThumbnailsToTheExtractor) {
  REQUIRE(RunScript(L"register-vorlen.cmd", L"/extractor") == 0);
  for (const wchar_t* extension : {L".dst", L".pes", L".pcx"}) {
    SCOPED_CASE(Narrow(extension));
    const std::wstring shellEx = std::wstring(L"SystemFileAssociations\\") + extension + L"\\ShellEx\\";
    // With /extractor the thumbnail-provider key is removed and the extractor key, BB2E617C, is
    // set instead.
    CHECK(DefaultValue(shellEx + L"{E357FCCD-A995-4576-B01F-234630154E96}").empty());
    CHECK(DefaultValue(shellEx + L"{BB2E617C-0920-11d1-9A0B-00C04FC2D6C1}") ==
          L"{1D8FB111-F9FF-4362-B3B8-E7D897C1A837}");
  }
  // Registering without the switch brings the provider back.
  REQUIRE(RunScript(L"register-vorlen.cmd") == 0);
  // The plain run must bring the provider back on .dst.
  CHECK(DefaultValue(L"SystemFileAssociations\\.dst\\ShellEx\\{E357FCCD-A995-4576-B01F-234630154E96}") ==
        L"{7C3E2A91-54D6-4B0F-9E21-6A8D3F5B1C47}");
  CHECK(RunScript(L"unregister-vorlen.cmd") == 0);
}

}  // namespace wintest
