/*
 * Installs and removes the program's registry associations under HKLM, edits the system PATH, and
 * sets the install folder's security. Associate walks the association table through TAssociation,
 * writing own values and keys and claiming shared handler slots. Before overwriting a value it
 * saves the old one beside it under a prefixed name. Dissociate removes those values, restores the
 * saved ones and deletes keys the runs created. A record key keeps what undo needs across runs:
 * the list of created keys and the exact text added to PATH. DropEmptyRecord deletes the record
 * key once both are gone.
 */
#include "shellext/setup/setup_actions.h"

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <cwctype>
#include <optional>

#include "shellext/common/reg_key.h"

namespace thumbrix::setup {
namespace {

using shell::TRegKey;

// Entries are processed in table order; a Detail entry acts only if the last Handler entry before
// it ended up ours.
constexpr TAssociationEntry kTable[] = {
#include "vorlen_associations.inc"
};

constexpr wchar_t kCreatedKeys[] = L"Created keys";
constexpr wchar_t kPathAddition[] = L"Added to PATH";
constexpr wchar_t kEnvironmentKey[] = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";
// No registry value we read is near this; a larger one is refused, not read.
constexpr DWORD kMaxValueBytes = 1 << 20;

// A registry value as stored: its type and bytes.
struct TValue {
  DWORD Type = REG_NONE;
  std::vector<BYTE> Data;

  bool IsText() const { return Type == REG_SZ || Type == REG_EXPAND_SZ; }
  // The text up to its first terminating zero (a text value need not have one).
  std::wstring Text() const {
    // A stored byte count that is odd loses its last byte. With no zero inside, the whole data is
    // the text.
    std::wstring text(reinterpret_cast<const wchar_t*>(Data.data()), Data.size() / sizeof(wchar_t));
    return text.substr(0, text.find(L'\0'));
  }
};

std::wstring FullPath(const TAssociationEntry& entry) {
  // Classes entries go under HKLM\Software\Classes, so the machine-wide class keys change; other
  // keys are relative to HKLM.
  return entry.Root == TRoot::Classes ? std::wstring(L"Software\\Classes\\") + entry.Key : entry.Key;
}

bool SameText(const std::wstring& a, const std::wstring& b) {
  // Ordinal comparison ignoring case, with no locale rules, suited to registry names and GUID
  // text.
  return CompareStringOrdinal(a.c_str(), int(a.size()), b.c_str(), int(b.size()), TRUE) == CSTR_EQUAL;
}

// Reads value `name` of `root`\`path`; nothing when the key or value is missing
// or unreadable. `readable` (if given) is false only for a value that exists
// but could not be read.
std::optional<TValue> ReadValue(HKEY root, const std::wstring& path, const wchar_t* name, bool* readable = nullptr) {
  if (readable) *readable = true;
  TRegKey key;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_QUERY_VALUE, key.Out()) != ERROR_SUCCESS) return {};
  TValue value;
  DWORD bytes = 0;
  // The first call asks only for type and size.
  LSTATUS status = RegQueryValueExW(key.Get(), name, nullptr, &value.Type, nullptr, &bytes);
  // The value may grow between the calls: ask again with the new size.
  for (int attempt = 0; status == ERROR_SUCCESS || status == ERROR_MORE_DATA; ++attempt) {
    // A value over 1 MiB, or still growing after four attempts, ends the loop and counts as
    // unreadable.
    if (bytes > kMaxValueBytes || attempt == 4) break;
    value.Data.resize(bytes);
    status = RegQueryValueExW(key.Get(), name, nullptr, &value.Type, value.Data.data(), &bytes);
    if (status == ERROR_SUCCESS) {
      value.Data.resize(bytes);
      return value;
    }
  }
  // A missing value is an ordinary absence. Any other error, including a refused size, marks the
  // value unreadable.
  if (readable) *readable = status == ERROR_FILE_NOT_FOUND;
  return {};
}

std::optional<std::wstring> ReadText(HKEY root, const std::wstring& path, const wchar_t* name) {
  const std::optional<TValue> value = ReadValue(root, path, name);
  if (!value || !value->IsText()) return {};
  return value->Text();
}

TValue TextValue(const std::wstring& text, DWORD type = REG_SZ) {
  TValue value{type, {}};
  const auto* bytes = reinterpret_cast<const BYTE*>(text.c_str());
  // The terminating zero is stored too. For example "ab" becomes 6 bytes.
  value.Data.assign(bytes, bytes + (text.size() + 1) * sizeof(wchar_t));
  return value;
}

// Opens `path` below HKLM for writing, creating the missing keys one level at
// a time so that each one created is noted in `created`.
LSTATUS CreateKeyPath(const std::wstring& path, std::vector<std::wstring>& created, TRegKey& key) {
  std::size_t end = 0;
  while (end != std::wstring::npos) {
    // For "Software\A\B" the levels are "Software", "Software\A" and "Software\A\B". The last find
    // returns npos, and substr then takes the whole path.
    end = path.find(L'\\', end + 1);
    const std::wstring level = path.substr(0, end);
    TRegKey opened;
    DWORD disposition = 0;
    // Intermediate levels are opened read-only and closed at once; only the full path is returned,
    // with set-value access.
    const LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, level.c_str(), 0, nullptr, 0,
                                           end == std::wstring::npos ? KEY_SET_VALUE : KEY_READ, nullptr,
                                           end == std::wstring::npos ? key.Out() : opened.Out(), &disposition);
    if (status != ERROR_SUCCESS) return status;
    if (disposition == REG_CREATED_NEW_KEY) created.push_back(level);
  }
  return ERROR_SUCCESS;
}

LSTATUS WriteValue(const std::wstring& path, const wchar_t* name, const TValue& value,
                   std::vector<std::wstring>& created) {
  TRegKey key;
  const LSTATUS status = CreateKeyPath(path, created, key);
  if (status != ERROR_SUCCESS) return status;
  return RegSetValueExW(key.Get(), name, 0, value.Type, value.Data.data(), DWORD(value.Data.size()));
}

LSTATUS DeleteValue(const std::wstring& path, const wchar_t* name) {
  TRegKey key;
  LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_SET_VALUE, key.Out());
  if (status == ERROR_SUCCESS) status = RegDeleteValueW(key.Get(), name);
  // A key or value already missing counts as deleted.
  return status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : status;
}

bool KeyIsEmpty(const std::wstring& path) {
  TRegKey key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, key.Out()) != ERROR_SUCCESS) {
    // A key that cannot be opened counts as not empty, so callers never try to delete it.
    return false;
  }
  DWORD subkeys = 1;
  DWORD values = 1;
  return RegQueryInfoKeyW(key.Get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr, nullptr,
                          nullptr, nullptr) == ERROR_SUCCESS &&
         subkeys == 0 && values == 0;
}

// Removes the record key, and the product key above it, once nothing is left in them.
void DropEmptyRecord() {
  // The record key goes first so the product key above it can be empty on the same pass.
  for (const wchar_t* path : {kRecordKey, L"Software\\Thumbrix"}) {
    if (KeyIsEmpty(path)) RegDeleteKeyW(HKEY_LOCAL_MACHINE, path);
  }
}

std::vector<std::wstring> RecordedKeys() {
  std::vector<std::wstring> keys;
  const std::optional<TValue> value = ReadValue(HKEY_LOCAL_MACHINE, kRecordKey, kCreatedKeys);
  if (!value || value->Type != REG_MULTI_SZ) return keys;
  const auto* text = reinterpret_cast<const wchar_t*>(value->Data.data());
  const std::size_t length = value->Data.size() / sizeof(wchar_t);
  std::size_t start = 0;
  for (std::size_t i = 0; i < length; ++i) {
    if (text[i] != L'\0') continue;
    // Empty strings between zeros are skipped, e.g. "A\0\0B\0" gives {A, B}. A trailing piece
    // without a zero is dropped.
    if (i > start) keys.emplace_back(text + start, text + i);
    start = i + 1;
  }
  return keys;
}

LSTATUS RecordKeys(const std::vector<std::wstring>& keys) {
  // An empty list removes the value rather than storing an empty multi-string.
  if (keys.empty()) return DeleteValue(kRecordKey, kCreatedKeys);
  std::wstring list;
  // Each key ends with a zero, and TextValue adds one more, giving the double terminator of
  // REG_MULTI_SZ.
  for (const std::wstring& key : keys) list += key + L'\0';
  TValue value = TextValue(list);
  value.Type = REG_MULTI_SZ;
  // Keys created while writing the record itself are not tracked; DropEmptyRecord removes them.
  std::vector<std::wstring> ignored;
  return WriteValue(kRecordKey, kCreatedKeys, value, ignored);
}

std::wstring ValueLabel(const std::wstring& path, const wchar_t* name) {
  // For example "HKLM\Software\X [Name]", or with no bracket part for the default value.
  return L"HKLM\\" + path + (name ? std::wstring(L" [") + name + L"]" : std::wstring());
}

// The default value's saved copy is named after "(default)", since it has no name of its own.
std::wstring RecordName(const wchar_t* name) { return kReplacedPrefix + std::wstring(name ? name : L"(default)"); }

// A handler of the same kind that another program registered for the file type
// where Explorer looks before or beside SystemFileAssociations: the extension's
// own key and its programmatic identifier. Empty when there is none.
std::wstring HandlerElsewhere(const TAssociationEntry& entry) {
  constexpr std::wstring_view kAssociations = L"SystemFileAssociations\\";
  const std::wstring key = entry.Key;
  // Only Classes entries under SystemFileAssociations\<extension>\... are checked. For
  // "SystemFileAssociations\.abc\ShellEx\{x}", the places are ".abc\ShellEx\{x}" and then
  // "<progid>\ShellEx\{x}".
  if (entry.Root != TRoot::Classes || key.rfind(kAssociations, 0) != 0) return {};
  const std::size_t extensionEnd = key.find(L'\\', kAssociations.size());
  if (extensionEnd == std::wstring::npos) return {};
  const std::wstring extension = key.substr(kAssociations.size(), extensionEnd - kAssociations.size());
  const std::wstring below = key.substr(extensionEnd);  // "\ShellEx\{...}"
  std::vector<std::wstring> places = {extension + below};
  if (const auto progId = ReadText(HKEY_CLASSES_ROOT, extension, nullptr); progId && !progId->empty()) {
    places.push_back(*progId + below);
  }
  for (const std::wstring& place : places) {
    const auto other = ReadText(HKEY_CLASSES_ROOT, place, nullptr);
    // The first non-empty default that differs from ours names the other handler; one equal to
    // ours does not count.
    if (other && !other->empty() && !SameText(*other, entry.Text)) return *other;
  }
  return {};
}

class TAssociation {
 public:
  // Starts from the keys recorded by earlier runs, so the record keeps growing across runs until
  // Dissociate.
  explicit TAssociation(TSetupReport& report) : Report_(report), Created_(RecordedKeys()) {}

  void Write(const TAssociationEntry& entry) {
    const std::wstring path = FullPath(entry);
    // An own key is rebuilt from scratch, so values left from earlier content do not survive.
    if (entry.Kind == TEntryKind::OwnKey) RegDeleteTreeW(HKEY_LOCAL_MACHINE, path.c_str());
    Check(WriteValue(path, entry.Name, TextValue(entry.Text), Created_), path, entry.Name);
    ++Report_.Written;
  }

  // Writes a Handler or Detail where it is free or ours; true when ours afterwards.
  bool Claim(const TAssociationEntry& entry, bool takeOver) {
    const std::wstring path = FullPath(entry);
    const std::optional<TValue> current = ReadValue(HKEY_LOCAL_MACHINE, path, entry.Name);
    // Already ours: nothing is written, counted or saved.
    if (current && current->IsText() && SameText(current->Text(), entry.Text)) return true;
    // A missing value or empty text counts as free. Any other value, including a non-text one,
    // belongs to someone else.
    const bool free = !current || (current->IsText() && current->Text().empty());
    const std::wstring other = free ? (entry.Kind == TEntryKind::Handler ? HandlerElsewhere(entry) : L"")
                                    : (current->IsText() ? current->Text() : L"(not text)");
    // Another owner's value is overwritten only with takeOver; otherwise it is reported and the
    // slot stays theirs.
    if (!other.empty() && !takeOver) {
      ++Report_.LeftAlone;
      Report_.Lines.push_back(L"left alone: " + ValueLabel(path, entry.Name) + L" of " + other);
      return false;
    }
    // Whatever stood there, even an empty text, comes back when ours goes.
    if (current && !Check(WriteValue(path, RecordName(entry.Name).c_str(), *current, Created_), path, entry.Name)) {
      return false;
    }
    if (!Check(WriteValue(path, entry.Name, TextValue(entry.Text), Created_), path, entry.Name)) return false;
    if (other.empty()) {
      ++Report_.Written;
    } else {
      ++Report_.Replaced;
      Report_.Lines.push_back(L"replaced: " + ValueLabel(path, entry.Name) + L" of " + other);
    }
    return true;
  }

  // Removes a Handler or Detail while it is ours, putting back what it replaced.
  void Release(const TAssociationEntry& entry) {
    const std::wstring path = FullPath(entry);
    const std::wstring recordName = RecordName(entry.Name);
    const std::optional<TValue> current = ReadValue(HKEY_LOCAL_MACHINE, path, entry.Name);
    const std::optional<TValue> replaced = ReadValue(HKEY_LOCAL_MACHINE, path, recordName.c_str());
    // Only a value still equal to ours is restored from the saved copy, or deleted when nothing
    // was saved.
    if (current && current->IsText() && SameText(current->Text(), entry.Text)) {
      Check(replaced ? WriteValue(path, entry.Name, *replaced, Created_) : DeleteValue(path, entry.Name), path,
            entry.Name);
    }
    // Ours replaced since by another program: its value stays, the record goes.
    if (replaced) Check(DeleteValue(path, recordName.c_str()), path, recordName.c_str());
  }

  void Remove(const TAssociationEntry& entry) {
    const std::wstring path = FullPath(entry);
    // A missing tree is not a failure.
    if (entry.Kind == TEntryKind::OwnKey) {
      const LSTATUS status = RegDeleteTreeW(HKEY_LOCAL_MACHINE, path.c_str());
      Check(status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : status, path, nullptr);
    } else if (entry.Kind == TEntryKind::OwnValue) {
      Check(DeleteValue(path, entry.Name), path, entry.Name);
    } else {
      Release(entry);
    }
  }

  // Keeps the keys created so far (with those of earlier runs) for RemoveCreatedKeys.
  void RecordCreatedKeys() {
    // Sorting and unique drop keys listed by several runs.
    std::sort(Created_.begin(), Created_.end());
    Created_.erase(std::unique(Created_.begin(), Created_.end()), Created_.end());
    Check(RecordKeys(Created_), kRecordKey, kCreatedKeys);
  }

  // Deletes the keys the runs created, deepest first, where nothing is left in them.
  void RemoveCreatedKeys() {
    // Deeper keys come first, so children are deleted before their parents. For example, "A\B\C"
    // goes before "A\B".
    std::sort(Created_.begin(), Created_.end(), [](const std::wstring& a, const std::wstring& b) {
      return std::count(a.begin(), a.end(), L'\\') > std::count(b.begin(), b.end(), L'\\');
    });
    for (const std::wstring& key : Created_) {
      // A created key that now holds anything, from this program or another, is kept.
      if (KeyIsEmpty(key)) RegDeleteKeyW(HKEY_LOCAL_MACHINE, key.c_str());
    }
    Check(DeleteValue(kRecordKey, kCreatedKeys), kRecordKey, kCreatedKeys);
    DropEmptyRecord();
  }

 private:
  bool Check(LSTATUS status, const std::wstring& path, const wchar_t* name) {
    if (status == ERROR_SUCCESS) return true;
    ++Report_.Failed;
    // Failures never stop the run; each is counted and listed with its error code.
    Report_.Lines.push_back(L"failed (error " + std::to_wstring(status) + L"): " + ValueLabel(path, name));
    return false;
  }

  TSetupReport& Report_;
  std::vector<std::wstring> Created_;
};

// PATH entries compare without case and without a trailing backslash.
bool SamePathEntry(std::wstring a, std::wstring b) {
  for (std::wstring* entry : {&a, &b}) {
    while (!entry->empty() && (entry->back() == L'\\' || entry->back() == L' ')) entry->pop_back();
  }
  return SameText(a, b);
}

std::vector<std::wstring> SplitPath(const std::wstring& path) {
  std::vector<std::wstring> entries;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = path.find(L';', start);
    // Empty entries are kept, so "a;;b" gives {a, "", b} and "" gives {""}.
    entries.push_back(path.substr(start, end - start));
    if (end == std::wstring::npos) return entries;
    start = end + 1;
  }
}

// The system PATH as stored; nothing when it exists but cannot be read whole
// as text. A missing PATH reads as an empty REG_EXPAND_SZ.
std::optional<TValue> ReadSystemPath() {
  bool readable = true;
  std::optional<TValue> value = ReadValue(HKEY_LOCAL_MACHINE, kEnvironmentKey, L"Path", &readable);
  // A PATH that exists but cannot be read gives nothing, so callers do not overwrite it.
  if (!value) return readable ? std::optional<TValue>(TextValue(L"", REG_EXPAND_SZ)) : std::nullopt;
  if (!value->IsText()) return {};
  return value;
}

TPathResult WriteSystemPath(const std::wstring& text, DWORD type) {
  std::vector<std::wstring> ignored;
  if (WriteValue(kEnvironmentKey, L"Path", TextValue(text, type), ignored) != ERROR_SUCCESS) {
    return TPathResult::Failed;
  }
  const std::optional<TValue> written = ReadSystemPath();
  // The stored value is read back, and only an exact match counts as Changed.
  return written && written->Text() == text ? TPathResult::Changed : TPathResult::Failed;
}

}  // namespace

std::span<const TAssociationEntry> AssociationTable() { return kTable; }

TSetupReport Associate(std::span<const TAssociationEntry> entries, const TAssociateOptions& options) {
  TSetupReport report;
  TAssociation association(report);
  // Set by each Handler entry and read by the Detail entries after it.
  bool handlerOurs = false;
  for (const TAssociationEntry& entry : entries) {
    switch (entry.Kind) {
      case TEntryKind::OwnValue:
      case TEntryKind::OwnKey: association.Write(entry); break;
      case TEntryKind::Handler:
        if (options.Extractor && entry.ThumbnailProvider) {
          // With Extractor set, thumbnail-provider slots are given back instead of claimed, and
          // their Details are skipped.
          association.Release(entry);
          handlerOurs = false;
        } else {
          handlerOurs = association.Claim(entry, options.TakeOver);
        }
        break;
      case TEntryKind::Detail:
        if (handlerOurs) association.Claim(entry, options.TakeOver);
        break;
    }
  }
  // The created keys are saved even when some entries failed, so a later Dissociate can still
  // remove them.
  association.RecordCreatedKeys();
  return report;
}

TSetupReport Dissociate(std::span<const TAssociationEntry> entries) {
  TSetupReport report;
  TAssociation association(report);
  for (const TAssociationEntry& entry : entries) association.Remove(entry);
  association.RemoveCreatedKeys();
  return report;
}

TPathResult AddToSystemPath(const std::wstring& folder) {
  const std::optional<TValue> path = ReadSystemPath();
  if (!path) return TPathResult::Unreadable;
  const std::wstring text = path->Text();
  for (const std::wstring& entry : SplitPath(text)) {
    if (SamePathEntry(entry, folder)) return TPathResult::Unchanged;
  }
  // Only one separator is added. "C:\A" with folder "C:\B" stores ";C:\B", while "C:\A;" stores
  // just "C:\B".
  const std::wstring added = text.empty() || text.back() == L';' ? folder : L";" + folder;
  const TPathResult result = WriteSystemPath(text + added, path->Type);
  if (result != TPathResult::Changed) return result;
  std::vector<std::wstring> ignored;
  // The exact added text is recorded so removal can strip it as a suffix.
  return WriteValue(kRecordKey, kPathAddition, TextValue(added), ignored) == ERROR_SUCCESS ? result
                                                                                           : TPathResult::Failed;
}

TPathResult RemoveFromSystemPath() {
  const std::optional<std::wstring> added = ReadText(HKEY_LOCAL_MACHINE, kRecordKey, kPathAddition);
  // With nothing recorded, PATH is left untouched.
  if (!added || added->empty()) return TPathResult::Unchanged;
  const std::optional<TValue> path = ReadSystemPath();
  if (!path) return TPathResult::Unreadable;
  std::wstring text = path->Text();
  TPathResult result = TPathResult::Unchanged;
  // The fast case: PATH still ends with exactly the text that was added, which is cut off.
  if (text.size() >= added->size() && text.compare(text.size() - added->size(), added->size(), *added) == 0) {
    text.resize(text.size() - added->size());
    result = WriteSystemPath(text, path->Type);
  } else {
    // Moved since: the entry goes wherever it is, with one separator.
    const std::wstring folder = added->front() == L';' ? added->substr(1) : *added;
    std::vector<std::wstring> entries = SplitPath(text);
    const auto found = std::find_if(entries.begin(), entries.end(),
                                    [&](const std::wstring& entry) { return SamePathEntry(entry, folder); });
    // If the folder is no longer listed, PATH is not rewritten, and the record is still dropped
    // below.
    if (found != entries.end()) {
      entries.erase(found);
      std::wstring joined;
      for (std::size_t i = 0; i < entries.size(); ++i) joined += (i ? L";" : L"") + entries[i];
      result = WriteSystemPath(joined, path->Type);
    }
  }
  if (result == TPathResult::Failed) return result;
  // The record is deleted only after PATH is settled, so a failed write can be retried.
  if (DeleteValue(kRecordKey, kPathAddition) != ERROR_SUCCESS) return TPathResult::Failed;
  DropEmptyRecord();
  return result;
}

DWORD SecureFolder(const std::wstring& folder) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // The descriptor comes from a fixed SDDL string and is freed with LocalFree on every path below.
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kInstallFolderSecurity, SDDL_REVISION_1, &descriptor,
                                                            nullptr)) {
    return GetLastError();
  }
  PSID owner = nullptr;
  BOOL ownerDefaulted = FALSE;
  PACL dacl = nullptr;
  BOOL present = FALSE;
  BOOL daclDefaulted = FALSE;
  // Stays as the error when the descriptor has no DACL or its parts cannot be read.
  DWORD error = ERROR_INVALID_SECURITY_DESCR;
  if (GetSecurityDescriptorOwner(descriptor, &owner, &ownerDefaulted) &&
      GetSecurityDescriptorDacl(descriptor, &present, &dacl, &daclDefaulted) && present) {
    // The name is copied because SetNamedSecurityInfoW takes a non-const string.
    std::wstring name = folder;
    error = SetNamedSecurityInfoW(
        name.data(), SE_FILE_OBJECT,
        OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, owner, nullptr,
        dacl, nullptr);
  }
  LocalFree(descriptor);
  return error;
}

}  // namespace thumbrix::setup
