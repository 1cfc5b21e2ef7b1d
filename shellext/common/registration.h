// Registry entries of the server's class and its type library, in the machine's classes.
#pragma once

#include "shellext/common/server.h"

#include <filesystem>
#include <string>

namespace thumbrix::shell {

// "{XXXXXXXX-XXXX-...}" for a GUID.
std::wstring GuidText(const GUID& guid);

// Writes HKLM\Software\Classes\CLSID\{clsid} (description) and its InprocServer32
// subkey (module path, the class's ThreadingModel).
HRESULT RegisterServerClass(const TServerClass& server, const std::filesystem::path& module);
// Removes the CLSID key with its subkeys.
HRESULT UnregisterServerClass(const TServerClass& server);

// Registers and unregisters the module's type library.
HRESULT RegisterTypeLibrary(const std::filesystem::path& module);
HRESULT UnregisterTypeLibrary(const std::filesystem::path& module);

// Sets the text value `name` (nullptr: the default value) of `key` below the
// machine's classes (HKLM\Software\Classes), creating the key; removes the
// value when `value` is nullptr.
HRESULT SetClassesRootText(const std::wstring& key, const wchar_t* name, const wchar_t* value);

}  // namespace thumbrix::shell
