// Registry entries of the server's class and its type library.
#pragma once

#include "shellext/common/server.h"

#include <filesystem>
#include <string>

namespace thumbrix::shell {

// "{XXXXXXXX-XXXX-...}" for a GUID.
std::wstring GuidText(const GUID& guid);

// Writes HKCR\CLSID\{clsid} (description), its InprocServer32 subkey (module path,
// ThreadingModel "Apartment") and registers the module's type library.
HRESULT RegisterServerClass(const TServerClass& server, const std::filesystem::path& module);
// Removes the CLSID key with its subkeys and the type-library registration.
HRESULT UnregisterServerClass(const TServerClass& server, const std::filesystem::path& module);

// Sets the text value `name` (nullptr: the default value) of HKCR\`key`,
// creating the key; removes the value when `value` is nullptr.
HRESULT SetClassesRootText(const std::wstring& key, const wchar_t* name, const wchar_t* value);

}  // namespace thumbrix::shell
