/*
 * Writes the registry entries of a COM class and its type library under the machine's classes, and
 * removes them again. TRegKey closes each opened key when it goes out of scope, and TReleaser
 * releases the loaded type library. Unregistering counts an entry that is already gone as success,
 * so running it twice still returns S_OK.
 */
#include "shellext/common/registration.h"

#include <oleauto.h>

#include "shellext/common/reg_key.h"

namespace thumbrix::shell {
namespace {

// The machine's classes. HKEY_CLASSES_ROOT would write to the installing
// user's own classes wherever a key of the same name exists there.
constexpr wchar_t kMachineClasses[] = L"Software\\Classes\\";

LSTATUS SetText(HKEY key, const wchar_t* name, const std::wstring& value) {
  // The size is in bytes and includes the terminating null: "abc" gives (3+1)*2 = 8 bytes.
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                        DWORD((value.size() + 1) * sizeof(wchar_t)));
}

// Releases a COM interface pointer on scope exit.
template <class T>
struct TReleaser {
  T* Pointer = nullptr;
  ~TReleaser() {
    if (Pointer) Pointer->Release();
  }
};

}  // namespace

std::wstring GuidText(const GUID& guid) {
  wchar_t text[40] = {};
  // Forty characters hold the 38-character braced GUID text plus its null.
  StringFromGUID2(guid, text, 40);
  return text;
}

HRESULT RegisterServerClass(const TServerClass& server, const std::filesystem::path& module) {
  // For example, Software\Classes\CLSID\{...} below HKEY_LOCAL_MACHINE.
  const std::wstring classKey = kMachineClasses + (L"CLSID\\" + GuidText(server.Clsid));
  TRegKey key;
  // RegCreateKeyExW opens the key if it already exists. A failure part way through returns E_FAIL
  // and leaves in place whatever was already written.
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, classKey.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, key.Out(), nullptr) !=
          ERROR_SUCCESS ||
      SetText(key.Get(), nullptr, server.Description) != ERROR_SUCCESS) {
    return E_FAIL;
  }
  TRegKey inproc;
  // InprocServer32's default value is the module's full path, and ThreadingModel comes from the
  // class.
  if (RegCreateKeyExW(key.Get(), L"InprocServer32", 0, nullptr, 0, KEY_WRITE, nullptr, inproc.Out(), nullptr) !=
          ERROR_SUCCESS ||
      SetText(inproc.Get(), nullptr, module.wstring()) != ERROR_SUCCESS ||
      SetText(inproc.Get(), L"ThreadingModel", server.ThreadingModel) != ERROR_SUCCESS) {
    return E_FAIL;
  }
  return S_OK;
}

HRESULT RegisterTypeLibrary(const std::filesystem::path& module) {
  TReleaser<ITypeLib> library;
  // REGKIND_REGISTER loads and registers the library in one call.
  return LoadTypeLibEx(module.c_str(), REGKIND_REGISTER, &library.Pointer);
}

HRESULT SetClassesRootText(const std::wstring& key, const wchar_t* name, const wchar_t* value) {
  TRegKey opened;
  const std::wstring path = kMachineClasses + key;
  // A nullptr value means delete. A key that cannot be opened holds no value, so there is nothing
  // to remove.
  if (!value) {
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_SET_VALUE, opened.Out()) != ERROR_SUCCESS) {
      return S_OK;  // no key, no value
    }
    const LSTATUS removed = RegDeleteValueW(opened.Get(), name);
    return removed == ERROR_SUCCESS || removed == ERROR_FILE_NOT_FOUND ? S_OK : E_FAIL;
  }
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, opened.Out(), nullptr) !=
      ERROR_SUCCESS) {
    return E_FAIL;
  }
  return SetText(opened.Get(), name, value) == ERROR_SUCCESS ? S_OK : E_FAIL;
}

HRESULT UnregisterServerClass(const TServerClass& server) {
  const std::wstring classKey = kMachineClasses + (L"CLSID\\" + GuidText(server.Clsid));
  // RegDeleteTreeW removes the key together with its InprocServer32 subkey. A key that is already
  // missing counts as removed.
  const LSTATUS removed = RegDeleteTreeW(HKEY_LOCAL_MACHINE, classKey.c_str());
  return removed == ERROR_SUCCESS || removed == ERROR_FILE_NOT_FOUND ? S_OK : E_FAIL;
}

HRESULT UnregisterTypeLibrary(const std::filesystem::path& module) {
  TReleaser<ITypeLib> library;
  if (FAILED(LoadTypeLibEx(module.c_str(), REGKIND_NONE, &library.Pointer))) return E_FAIL;
  TLIBATTR* attributes = nullptr;
  if (FAILED(library.Pointer->GetLibAttr(&attributes))) return E_FAIL;
  // The attributes are copied because the library frees its own block on the next line.
  const TLIBATTR copy = *attributes;
  library.Pointer->ReleaseTLibAttr(attributes);
  BSTR registered = nullptr;
  // The library is unregistered only when the registry records a path for it.
  if (FAILED(QueryPathOfRegTypeLib(copy.guid, copy.wMajorVerNum, copy.wMinorVerNum, copy.lcid, &registered))) {
    return S_OK;  // not registered: nothing to remove
  }
  // QueryPathOfRegTypeLib allocates the path string, and only its success matters here.
  SysFreeString(registered);
  return UnRegisterTypeLib(copy.guid, copy.wMajorVerNum, copy.wMinorVerNum, copy.lcid, copy.syskind);
}

}  // namespace thumbrix::shell
