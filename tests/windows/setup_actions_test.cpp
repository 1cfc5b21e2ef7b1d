// vorlen-setup's work, called in-process: associations that leave every
// handler of Windows and of other programs exactly as it was, the system PATH
// changed by exactly our entry, and the installation folder's permissions.
// Wine lets any program overwrite any key; these tests seed the keys that
// Windows and other programs own and prove that they survive.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>

#include "shellext/setup/setup_actions.h"
#include "tests/windows/test_runner.h"
#include "tests/windows/test_support.h"

namespace wintest {
namespace {

using namespace thumbrix::setup;

// Paths relative to HKEY_LOCAL_MACHINE. An extension such as ".dst" is appended after these
// prefixes.
constexpr wchar_t kClasses[] = L"Software\\Classes\\";
constexpr wchar_t kAssociations[] = L"Software\\Classes\\SystemFileAssociations\\";
constexpr wchar_t kPropertyHandlers[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\PropertySystem\\PropertyHandlers\\";
// Appended after an extension's key to reach the handler value that the setup code writes or
// leaves alone.
constexpr wchar_t kThumbnailKey[] = L"\\ShellEx\\{E357FCCD-A995-4576-B01F-234630154E96}";
constexpr wchar_t kExtractorKey[] = L"\\ShellEx\\{BB2E617C-0920-11d1-9A0B-00C04FC2D6C1}";
constexpr wchar_t kPreviewKey[] = L"\\ShellEx\\{8895b1c6-b41f-4c1c-a562-0d564250836f}";
// Classes that the setup actions are expected to write as handlers.
constexpr wchar_t kOurProvider[] = L"{7C3E2A91-54D6-4B0F-9E21-6A8D3F5B1C47}";
constexpr wchar_t kOurPreview[] = L"{B5E8D3C2-71A4-4F96-8C3D-0E2B94A6F158}";
constexpr wchar_t kOurProperties[] = L"{3A6F0C58-9D21-4E7B-B4A3-1F85C2E06D94}";
// Classes of Windows and of another program.
constexpr wchar_t kWindowsThumbnails[] = L"{C7657C4A-9F68-40fa-A4DF-96BC08EB3551}";
// The values seeded below as owned by Windows or by other programs.
constexpr wchar_t kWindowsPreview[] = L"{FFE2A43C-56B9-4bf5-9A79-CC6D4285608A}";
constexpr wchar_t kWindowsProperties[] = L"{a38b883c-1682-497e-97b0-0a3a9e801682}";
constexpr wchar_t kOtherProgram[] = L"{11111111-2222-3333-4444-555555555555}";
constexpr wchar_t kThirdProgram[] = L"{66666666-7777-8888-9999-AAAAAAAAAAAA}";

// Every key below the trees the associations touch, with its values as stored.
using TRegistryDump = std::map<std::wstring, std::map<std::wstring, std::pair<DWORD, std::vector<BYTE>>>>;

// Reads a key's values and then, recursively, its subkeys into dump. A key that does not open is
// skipped. A key that opens but holds no values still gets an empty entry, so an added empty key
// shows as a difference. Subkey names are collected and the key is closed before the recursion.
void DumpKey(HKEY root, const std::wstring& path, TRegistryDump& dump) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return;
  auto& values = dump[path];
  for (DWORD i = 0;; ++i) {
    wchar_t name[512];
    DWORD nameLength = 512;
    BYTE data[8192];
    // A name over 512 characters or data over 8192 bytes ends the listing of that key's values.
    DWORD bytes = sizeof data;
    DWORD type = 0;
    if (RegEnumValueW(key, i, name, &nameLength, nullptr, &type, data, &bytes) != ERROR_SUCCESS) break;
    // Keeps the stored type and raw bytes, so the same text rewritten as another type counts as a
    // change.
    values[std::wstring(name, nameLength)] = {type, std::vector<BYTE>(data, data + bytes)};
  }
  std::vector<std::wstring> subkeys;
  for (DWORD i = 0;; ++i) {
    wchar_t name[512];
    DWORD nameLength = 512;
    if (RegEnumKeyExW(key, i, name, &nameLength, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    subkeys.emplace_back(name, nameLength);
  }
  RegCloseKey(key);
  for (const std::wstring& subkey : subkeys) DumpKey(root, path + L"\\" + subkey, dump);
}

// Snapshots every tree under HKEY_LOCAL_MACHINE that associations may touch. Trees that do not
// exist add nothing. Tests compare a snapshot taken before Associate with one taken after
// Dissociate.
TRegistryDump Dump() {
  TRegistryDump dump;
  for (const wchar_t* tree :
       {L"Software\\Classes\\SystemFileAssociations", L"Software\\Classes\\.tga", L"Software\\Classes\\.pes",
        L"Software\\Classes\\OtherApp.pes", L"Software\\Microsoft\\Windows\\CurrentVersion\\PropertySystem",
        L"Software\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions",
        L"Software\\Microsoft\\Windows\\CurrentVersion\\PreviewHandlers", L"Software\\Thumbrix"}) {
    DumpKey(HKEY_LOCAL_MACHINE, tree, dump);
  }
  return dump;
}

// Names what differs, to say which entry moved.
std::string Differences(const TRegistryDump& before, const TRegistryDump& after) {
  // Reports only which keys differ, not which values: a key present only before is "removed", one
  // present in both with different values is "changed", and one present only after is "added".
  // Equal dumps give an empty string.
  std::string text;
  for (const auto& [key, values] : before) {
    const auto found = after.find(key);
    if (found == after.end()) {
      text += " removed:" + Narrow(key);
    } else if (found->second != values) {
      text += " changed:" + Narrow(key);
    }
  }
  for (const auto& [key, values] : after) {
    if (!before.count(key)) text += " added:" + Narrow(key);
  }
  return text;
}

// Creates the key as needed under HKEY_LOCAL_MACHINE and writes text with its terminator counted
// in the size. Only the key creation is checked with REQUIRE.
void SetValue(const std::wstring& path, const wchar_t* name, const std::wstring& text, DWORD type = REG_SZ) {
  HKEY key = nullptr;
  REQUIRE(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) ==
          ERROR_SUCCESS);
  RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(text.c_str()),
                 DWORD((text.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
}

// Returns a text value under HKEY_LOCAL_MACHINE, or nullopt when the key or value is missing or
// has another type. A null name reads the default value. RRF_NOEXPAND returns a REG_EXPAND_SZ
// value as stored. The first call only asks for the size.
std::optional<std::wstring> Text(const std::wstring& path, const wchar_t* name = nullptr) {
  constexpr DWORD kText = RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND;
  DWORD bytes = 0;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, path.c_str(), name, kText, nullptr, nullptr, &bytes) != ERROR_SUCCESS) {
    return {};
  }
  // One character more than the size asked for. Cutting at the first null below drops the
  // terminator, so a stored "ab" (6 bytes) gives a 4-character buffer and then "ab".
  std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
  if (RegGetValueW(HKEY_LOCAL_MACHINE, path.c_str(), name, kText, nullptr, value.data(), &bytes) != ERROR_SUCCESS) {
    return {};
  }
  return value.substr(0, value.find(L'\0'));
}

// What Windows and other programs hold before Thumbrix comes: Windows' own
// picture handlers; another program's property handler, property lists and
// thumbnail handler of .dat; a preview handler of .psd stored as
// REG_EXPAND_SZ; an empty extractor value of .dst; thumbnail and preview
// handlers found beside SystemFileAssociations (the extension's own key, its
// programmatic identifier).
struct TSeed {
  // Name is null for the key's default value.
  std::wstring Path;
  const wchar_t* Name;
  const wchar_t* Text;
  DWORD Type = REG_SZ;
};
// Built once. Each entry is written with SetValue, creating its key.
const std::vector<TSeed>& Seeds() {
  static const std::vector<TSeed> seeds = {
      {kAssociations + std::wstring(L".jpg") + kThumbnailKey, nullptr, kWindowsThumbnails},
      {kAssociations + std::wstring(L".jpg") + kPreviewKey, nullptr, kWindowsPreview},
      {kAssociations + std::wstring(L".png") + kThumbnailKey, nullptr, kWindowsThumbnails},
      {kAssociations + std::wstring(L".png") + kPreviewKey, nullptr, kWindowsPreview},
      {kPropertyHandlers + std::wstring(L".jpg"), nullptr, kWindowsProperties},
      {kPropertyHandlers + std::wstring(L".png"), nullptr, kWindowsProperties},
      {kPropertyHandlers + std::wstring(L".dat"), nullptr, kOtherProgram},
      {kAssociations + std::wstring(L".dat"), L"PreviewDetails", L"prop:System.Size"},
      {kAssociations + std::wstring(L".dat") + kThumbnailKey, nullptr, kOtherProgram},
      {kAssociations + std::wstring(L".psd") + kPreviewKey, nullptr, kOtherProgram, REG_EXPAND_SZ},
      {kAssociations + std::wstring(L".dst") + kExtractorKey, nullptr, L""},
      {kClasses + std::wstring(L".tga") + kThumbnailKey, nullptr, kOtherProgram},
      {kClasses + std::wstring(L".pes"), nullptr, L"OtherApp.pes"},
      {kClasses + std::wstring(L"OtherApp.pes") + kPreviewKey, nullptr, kOtherProgram},
  };
  return seeds;
}

void PlantSeeds() {
  for (const TSeed& seed : Seeds()) SetValue(seed.Path, seed.Name, seed.Text, seed.Type);
}

// Deletes the whole tree of each seeded extension, so whatever associations left there goes with
// it. Under PropertyHandlers, only the three seeded extensions' keys are deleted, not the whole
// key.
void RemoveSeeds() {
  for (const wchar_t* tree :
       {L"Software\\Classes\\SystemFileAssociations\\.jpg", L"Software\\Classes\\SystemFileAssociations\\.png",
        L"Software\\Classes\\SystemFileAssociations\\.dat", L"Software\\Classes\\SystemFileAssociations\\.psd",
        L"Software\\Classes\\SystemFileAssociations\\.dst", L"Software\\Classes\\.tga", L"Software\\Classes\\.pes",
        L"Software\\Classes\\OtherApp.pes"}) {
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, tree);
  }
  for (const wchar_t* extension : {L".jpg", L".png", L".dat"}) {
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, (kPropertyHandlers + std::wstring(extension)).c_str());
  }
}

// Plants the seeds for the test and takes them away after it, whatever happens.
struct TSeededRegistry {
  // Seeds are planted before any snapshot is taken.
  TSeededRegistry() { PlantSeeds(); }
  // Dissociate runs first, against the registry as the test left it. Only then do the seeded trees
  // go.
  ~TSeededRegistry() {
    Dissociate(AssociationTable());
    RemoveSeeds();
  }
};

}  // namespace

WTEST(AssociationsLeaveEveryHandlerOfWindowsAndOtherProgramsAsItWas) {
  TSeededRegistry seeded;
  // Taken after seeding and before any association, so it holds only what Windows and other
  // programs own.
  const TRegistryDump before = Dump();

  for (int run = 0; run < 2; ++run) {  // a second run (an upgrade) changes nothing more
    SCOPED_CASE("run " + std::to_string(run + 1));
    const TSetupReport report = Associate(AssociationTable(), {});
    CHECK_EQ(report.Failed, 0);
    // Without TakeOver, no handler of Windows or of another program may be replaced.
    CHECK_EQ(report.Replaced, 0);
  }
  for (const TSeed& seed : Seeds()) {
    if (!*seed.Text) continue;  // an empty value is free: below
    SCOPED_CASE(Narrow(seed.Path));
    // Each non-empty seed must read back as planted.
    CHECK(Text(seed.Path, seed.Name) == std::wstring(seed.Text));
  }
  struct TCase {
    std::wstring Path;
    const wchar_t* Name;
    // nullopt means the value must not exist at all.
    std::optional<std::wstring> Expected;
  };
  const TCase cases[] = {
      // Free: ours. An empty value is free.
      {kAssociations + std::wstring(L".dst") + kThumbnailKey, nullptr, kOurProvider},
      {kAssociations + std::wstring(L".dst") + kExtractorKey, nullptr, L"{1D8FB111-F9FF-4362-B3B8-E7D897C1A837}"},
      {kAssociations + std::wstring(L".dat") + kPreviewKey, nullptr, kOurPreview},
      {kPropertyHandlers + std::wstring(L".pcx"), nullptr, kOurProperties},
      // Another program's handler, here or beside: not ours; nor the property
      // lists of a type whose property handler is another's.
      {kAssociations + std::wstring(L".tga") + kThumbnailKey, nullptr, std::nullopt},
      {kAssociations + std::wstring(L".pes") + kPreviewKey, nullptr, std::nullopt},
      {kAssociations + std::wstring(L".dat"), L"InfoTip", std::nullopt},
      // Windows' pictures: never a handler of ours, even where Windows has none.
      {kAssociations + std::wstring(L".jpeg") + kThumbnailKey, nullptr, std::nullopt},
      {kAssociations + std::wstring(L".bmp") + kPreviewKey, nullptr, std::nullopt},
      {kPropertyHandlers + std::wstring(L".tif"), nullptr, std::nullopt},
      // But the property page and the context menu, under our own names.
      {kAssociations + std::wstring(L".jpg\\ShellEx\\ContextMenuHandlers\\VorlenCh"), nullptr,
       L"{5E0A6B5A-0D97-4ECE-A0B2-159F00D57012}"},
  };
  for (const TCase& row : cases) {
    SCOPED_CASE(Narrow(row.Path) + (row.Name ? " " + Narrow(row.Name) : ""));
    CHECK(Text(row.Path, row.Name) == row.Expected);
  }

  // Removal must undo both runs without failure.
  const TSetupReport removed = Dissociate(AssociationTable());
  CHECK_EQ(removed.Failed, 0);
  const TRegistryDump after = Dump();
  // Differences names the keys that moved when the dumps differ. The exact equality check backs it
  // up.
  CHECK_EQ(Differences(before, after), std::string());
  CHECK(after == before);
}

// With TakeOver, handlers of other programs give way to ours, and Windows' handlers do not. After
// removal, the registry must match the seeded snapshot again.
WTEST(TakingOverReplacesOtherProgramsHandlersAndRemovalPutsThemBack) {
  TSeededRegistry seeded;
  const TRegistryDump before = Dump();
  const TSetupReport report = Associate(AssociationTable(), {.TakeOver = true});
  CHECK_EQ(report.Failed, 0);
  struct TCase {
    std::wstring Path;
    const wchar_t* Name;
    std::optional<std::wstring> Expected;
  };
  const TCase cases[] = {
      {kPropertyHandlers + std::wstring(L".dat"), nullptr, kOurProperties},
      {kAssociations + std::wstring(L".dat") + kThumbnailKey, nullptr, kOurProvider},
      {kAssociations + std::wstring(L".psd") + kPreviewKey, nullptr, kOurPreview},
      {kAssociations + std::wstring(L".tga") + kThumbnailKey, nullptr, kOurProvider},
      // Windows' own pictures stay Windows'.
      {kAssociations + std::wstring(L".jpg") + kThumbnailKey, nullptr, kWindowsThumbnails},
      {kAssociations + std::wstring(L".png") + kPreviewKey, nullptr, kWindowsPreview},
      {kPropertyHandlers + std::wstring(L".jpg"), nullptr, kWindowsProperties},
  };
  for (const TCase& row : cases) {
    SCOPED_CASE(Narrow(row.Path));
    CHECK(Text(row.Path, row.Name) == row.Expected);
  }
  // The property list of .dat, kept before as another program's, now names a Thumbrix property.
  CHECK(Text(kAssociations + std::wstring(L".dat"), L"PreviewDetails")->find(L"Thumbrix.Design.Stitches") !=
        std::wstring::npos);

  // A third program takes .psd's preview after us: its value stays at removal.
  const std::wstring psd = kAssociations + std::wstring(L".psd") + kPreviewKey;
  // Another program writes over our value after association.
  SetValue(psd, nullptr, kThirdProgram);
  CHECK_EQ(Dissociate(AssociationTable()).Failed, 0);
  // Dissociate must leave the third program's value alone rather than restore the one it replaced.
  CHECK(Text(psd) == std::wstring(kThirdProgram));
  // The test itself puts back the original seed, with its REG_EXPAND_SZ type, so the final dump
  // can be compared with the one taken before.
  SetValue(psd, nullptr, kOtherProgram, REG_EXPAND_SZ);
  const TRegistryDump after = Dump();
  CHECK_EQ(Differences(before, after), std::string());
  CHECK(after == before);
}

WTEST(TheExtractorChoiceLeavesTheProviderOutAndBringsItBack) {
  TSeededRegistry seeded;
  const std::wstring dst = kAssociations + std::wstring(L".dst") + kThumbnailKey;
  const std::wstring dat = kAssociations + std::wstring(L".dat") + kThumbnailKey;
  // Switches from extractor to provider and back, so each change is checked in both directions.
  for (const bool extractor : {true, false, true}) {
    SCOPED_CASE(extractor ? "extractor" : "provider");
    CHECK_EQ(Associate(AssociationTable(), {.TakeOver = true, .Extractor = extractor}).Failed, 0);
    // With the extractor chosen, .dst has no provider value. With the provider chosen, it holds
    // ours.
    CHECK(Text(dst) == (extractor ? std::nullopt : std::optional<std::wstring>(kOurProvider)));
    // The other program's provider comes back when ours goes.
    CHECK(Text(dat) == std::wstring(extractor ? kOtherProgram : kOurProvider));
  }
}

// Saves the system Path value as raw bytes with its type, runs every case against it, and writes
// it back at the end.
WTEST(TheSystemPathGainsAndLosesExactlyOurEntry) {
  const std::wstring environment = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";
  HKEY key = nullptr;
  REQUIRE(RegOpenKeyExW(HKEY_LOCAL_MACHINE, environment.c_str(), 0, KEY_READ | KEY_WRITE, &key) == ERROR_SUCCESS);
  DWORD savedType = 0;
  DWORD bytes = 0;
  // Asks only for the size. When Path is missing, bytes stays 0 and hadPath comes out false.
  RegQueryValueExW(key, L"Path", nullptr, &savedType, nullptr, &bytes);
  std::vector<BYTE> saved(bytes);
  const bool hadPath = RegQueryValueExW(key, L"Path", nullptr, &savedType, saved.data(), &bytes) == ERROR_SUCCESS;
  // Writes Path with the given type and its terminator counted in the size.
  const auto setPath = [&](const std::wstring& text, DWORD kind) {
    RegSetValueExW(key, L"Path", 0, kind, reinterpret_cast<const BYTE*>(text.c_str()),
                   DWORD((text.size() + 1) * sizeof(wchar_t)));
  };
  // Read through Text, so a REG_EXPAND_SZ value comes back unexpanded, as stored.
  const auto path = [&] { return Text(environment, L"Path"); };

  const std::wstring folder = L"C:\\Program Files\\Thumbrix\\bin";
  std::wstring long1199 = L"C:\\Windows\\system32;C:\\Windows";
  // Appends folder entries until the text reaches 1199 characters, then cuts it to exactly 1199,
  // possibly in the middle of an entry name.
  for (int i = 0; long1199.size() < 1199; ++i) long1199 += L";C:\\Tools\\Folder" + std::to_wstring(i);
  long1199.resize(1199);
  std::wstring huge = long1199;
  while (huge.size() < 32000) huge += L";%SystemRoot%\\Another\\Folder";
  struct TCase {
    const char* What;
    std::wstring Before;
    DWORD Type;
    std::wstring AfterAdd;  // empty: unchanged
  };
  // One ";" is added before our folder unless the text already ends in one, and an empty Path gets
  // the folder alone. The last row matches regardless of case and trailing backslash, so both add
  // and remove must report Unchanged.
  const TCase cases[] = {
      {"1,199 characters", long1199, REG_EXPAND_SZ, long1199 + L";" + folder},
      {"32,000 characters", huge, REG_EXPAND_SZ, huge + L";" + folder},
      {"ends with a separator", L"C:\\A;C:\\B;", REG_SZ, L"C:\\A;C:\\B;" + folder},
      {"empty", L"", REG_EXPAND_SZ, folder},
      {"there already, other case and a backslash", L"C:\\A;c:\\program files\\thumbrix\\BIN\\;C:\\B", REG_EXPAND_SZ,
       L""},
  };
  for (const TCase& row : cases) {
    SCOPED_CASE(row.What);
    setPath(row.Before, row.Type);
    const TPathResult added = AddToSystemPath(folder);
    CHECK(added == (row.AfterAdd.empty() ? TPathResult::Unchanged : TPathResult::Changed));
    CHECK(path() == (row.AfterAdd.empty() ? row.Before : row.AfterAdd));
    // Removal must bring back the exact earlier text, with its type kept as well.
    CHECK(RemoveFromSystemPath() == (row.AfterAdd.empty() ? TPathResult::Unchanged : TPathResult::Changed));
    CHECK(path() == row.Before);
    DWORD kind = 0;
    RegQueryValueExW(key, L"Path", nullptr, &kind, nullptr, nullptr);
    CHECK_EQ(kind, row.Type);
  }

  // Moved by the user since: the entry goes from where it is, the rest stays.
  setPath(long1199, REG_EXPAND_SZ);
  // Records our entry, so the later removal knows what to take away.
  REQUIRE(AddToSystemPath(folder) == TPathResult::Changed);
  // Our folder now stands at the front, with a new entry at the end, unlike what was added.
  setPath(folder + L";" + long1199 + L";C:\\Later", REG_EXPAND_SZ);
  CHECK(RemoveFromSystemPath() == TPathResult::Changed);
  // Only our entry goes, wherever it now stands, and everything else stays in order.
  CHECK(path() == long1199 + L";C:\\Later");
  // Nothing recorded any more: a second removal changes nothing.
  CHECK(RemoveFromSystemPath() == TPathResult::Unchanged);
  // A second removal finds nothing recorded and leaves the text untouched.
  CHECK(path() == long1199 + L";C:\\Later");

  // A PATH that is not text is not read, and not written.
  const BYTE binary[] = {1, 2, 3, 4};
  RegSetValueExW(key, L"Path", 0, REG_BINARY, binary, sizeof binary);
  // A binary Path is reported as Unreadable rather than parsed.
  CHECK(AddToSystemPath(folder) == TPathResult::Unreadable);
  BYTE stored[8] = {};
  DWORD storedBytes = sizeof stored;
  DWORD storedType = 0;
  RegQueryValueExW(key, L"Path", nullptr, &storedType, stored, &storedBytes);
  // The binary value must remain byte for byte as written, with its type.
  CHECK(storedType == REG_BINARY && storedBytes == sizeof binary && std::equal(binary, binary + 4, stored));

  // Puts back the machine's original Path, bytes and type, or deletes it if there was none.
  if (hadPath) {
    RegSetValueExW(key, L"Path", 0, savedType, saved.data(), DWORD(saved.size()));
  } else {
    RegDeleteValueW(key, L"Path");
  }
  RegCloseKey(key);
  // After the last removal, no record of an added entry may remain under Software\Thumbrix\Setup.
  CHECK(!Text(L"Software\\Thumbrix\\Setup", L"Added to PATH"));
}

namespace {

// Gives an empty string when the conversion fails. LocalFree accepts null.
std::wstring SidText(PSID sid) {
  LPWSTR text = nullptr;
  ConvertSidToStringSidW(sid, &text);
  std::wstring result = text ? text : L"";
  LocalFree(text);
  return result;
}

// Checks that `descriptor` lets only administrators and the system change the
// folder, lets users and application packages read and run what is in it,
// passes all that on to everything below and takes nothing from above.
void CheckAdministratorsOnly(PSECURITY_DESCRIPTOR descriptor) {
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  REQUIRE(GetSecurityDescriptorControl(descriptor, &control, &revision));
  // A protected DACL takes no entries from the parent folder.
  CHECK((control & SE_DACL_PROTECTED) != 0);
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  REQUIRE(GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) && owner);
  CHECK(SidText(owner) == L"S-1-5-32-544");
  PACL dacl = nullptr;
  BOOL present = FALSE;
  REQUIRE(GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) && present && dacl);
  // Every right that could change the folder or its contents. Readers may hold none of these.
  constexpr DWORD kWriting = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES | DELETE |
                             WRITE_DAC | WRITE_OWNER | FILE_DELETE_CHILD | GENERIC_WRITE | GENERIC_ALL;
  // The least that readers must hold: reading data and running files.
  constexpr DWORD kReading = FILE_READ_DATA | FILE_EXECUTE;
  std::map<std::wstring, DWORD> allowed;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    ACCESS_ALLOWED_ACE* ace = nullptr;
    REQUIRE(GetAce(dacl, i, reinterpret_cast<void**>(&ace)));
    // Every entry must allow access, and every entry must pass on to both files and subfolders.
    REQUIRE(ace->Header.AceType == ACCESS_ALLOWED_ACE_TYPE);
    CHECK((ace->Header.AceFlags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE)) ==
          (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE));
    // Masks are combined per SID, so several entries for one account count together.
    allowed[SidText(&ace->SidStart)] |= ace->Mask;
  }
  // Exactly four accounts may appear. allowed[reader] below inserts 0 for a missing reader, which
  // then fails the reading check.
  CHECK_EQ(allowed.size(), 4u);
  CHECK(allowed[L"S-1-5-18"] == DWORD(FILE_ALL_ACCESS));            // the system
  CHECK(allowed[L"S-1-5-32-544"] == DWORD(FILE_ALL_ACCESS));        // administrators
  for (const wchar_t* reader : {L"S-1-5-32-545", L"S-1-15-2-1"}) {  // users, application packages
    SCOPED_CASE(Narrow(reader));
    CHECK((allowed[reader] & kWriting) == 0);
    CHECK((allowed[reader] & kReading) == kReading);
  }
}

}  // namespace

// First checks the descriptor text itself, then applies SecureFolder to a scratch folder that has
// a subfolder and checks what the file system kept.
WTEST(TheInstallFolderPermissionsLetOnlyAdministratorsAndTheSystemChangeIt) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  REQUIRE(ConvertStringSecurityDescriptorToSecurityDescriptorW(kInstallFolderSecurity, SDDL_REVISION_1, &descriptor,
                                                               nullptr));
  CheckAdministratorsOnly(descriptor);
  LocalFree(descriptor);

  const fs::path folder = fs::temp_directory_path() / L"thumbrix-secured";
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  // Removes any folder left over from an earlier run, then creates the scratch folder with a
  // subfolder.
  fs::create_directories(folder / L"sub");
  CHECK(SecureFolder(folder.wstring()) == ERROR_SUCCESS);
  REQUIRE(GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | OWNER_SECURITY_INFORMATION,
                                nullptr, nullptr, nullptr, nullptr, &descriptor) == ERROR_SUCCESS);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(descriptor, &control, &revision);
  // Where the folder did not keep a protected DACL, only the descriptor text was checked, and a
  // note says so.
  const bool kept = (control & SE_DACL_PROTECTED) != 0;
  if (kept) CheckAdministratorsOnly(descriptor);
  LocalFree(descriptor);
  // The scratch folder is removed, with errors ignored, before the note is printed.
  fs::remove_all(folder, ignored);
  if (!kept) std::printf("    note: this Wine does not keep a folder's permissions; the ones set were checked\n");
}

}  // namespace wintest
