// What vorlen-setup.exe does for the setup scripts and the installer: the
// associations of the shell extensions, the system PATH entry and the
// permissions of the installation folder. Each touches only what is ours and
// records in HKLM\Software\Thumbrix\Setup (the registry view of the running
// architecture) what it needs to undo exactly that later.
#pragma once

#include <windows.h>

#include <span>
#include <string>
#include <vector>

namespace thumbrix::setup {

enum class TRoot { Machine, Classes };  // HKLM, HKLM\Software\Classes

enum class TEntryKind {
  OwnValue,  // a value of our own name in a shared key (lists such as Approved)
  OwnKey,    // a key of our own name (PropertySheetHandlers\VorlenPS) with our class
  Handler,   // the one handler of a file type: ours only where there is none
  Detail,    // a value that goes with the Handler entry before it
};

struct TAssociationEntry {
  TRoot Root;
  const wchar_t* Key;
  const wchar_t* Name;  // nullptr: the key's default value
  const wchar_t* Text;
  TEntryKind Kind;
  bool ThumbnailProvider;
};

// Every association, from the table that shellext/make_setup.py writes.
std::span<const TAssociationEntry> AssociationTable();

struct TAssociateOptions {
  // Replace a handler of another program (not of Windows' own pictures: those
  // are not in the table), recording it so that Dissociate puts it back.
  bool TakeOver = false;
  // Leave the thumbnail provider out (and take away its associations).
  bool Extractor = false;
};

// What a run did, for the caller to show: one line per entry left alone.
struct TSetupReport {
  int Written = 0;
  int Replaced = 0;
  int LeftAlone = 0;
  int Failed = 0;
  std::vector<std::wstring> Lines;
};

// Writes the entries: own values and keys always; a Handler where the file
// type has none of another class (or, with TakeOver, replacing it); a Detail
// where its Handler was written and it is empty or ours (or TakeOver).
TSetupReport Associate(std::span<const TAssociationEntry> entries, const TAssociateOptions& options);
// Removes what is ours: own values and keys; a Handler or Detail only while it
// still holds our text, putting back the value it replaced; then the keys that
// Associate created, where they are empty.
TSetupReport Dissociate(std::span<const TAssociationEntry> entries);

// The result of a PATH change.
enum class TPathResult { Changed, Unchanged, Unreadable, Failed };

// Appends `folder` to the system PATH unless it is on it already, keeping the
// rest of the value exactly, and records what it added.
TPathResult AddToSystemPath(const std::wstring& folder);
// Takes away exactly what AddToSystemPath added, if it is still there.
TPathResult RemoveFromSystemPath();

// The permissions of an installation folder outside Program Files: owner
// Administrators; full control for the system and administrators; read and
// run (0x1200a9) for users and for all application packages (S-1-15-2-1),
// which hosts such as the preview pane's may run as. Inherited by everything
// below; nothing inherited from above.
inline constexpr wchar_t kInstallFolderSecurity[] =
    L"O:BAD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)(A;OICI;0x1200a9;;;S-1-15-2-1)";

// Gives `folder` (and what it holds) kInstallFolderSecurity. Returns a Win32 error code.
DWORD SecureFolder(const std::wstring& folder);

// The key that holds what the runs recorded, below HKEY_LOCAL_MACHINE.
inline constexpr wchar_t kRecordKey[] = L"Software\\Thumbrix\\Setup";
// The value beside a replaced one that keeps it, for Dissociate to put back.
inline constexpr wchar_t kReplacedPrefix[] = L"Thumbrix replaced ";

}  // namespace thumbrix::setup
