#include "shellext/common/registration.h"

#include <oleauto.h>

namespace thumbrix::shell {
namespace {

class TRegKey {
 public:
  TRegKey() = default;
  TRegKey(const TRegKey&) = delete;
  TRegKey& operator=(const TRegKey&) = delete;
  ~TRegKey() {
    if (Key_) RegCloseKey(Key_);
  }
  HKEY* Out() { return &Key_; }
  HKEY Get() const { return Key_; }

 private:
  HKEY Key_ = nullptr;
};

LSTATUS SetText(HKEY key, const wchar_t* name, const std::wstring& value) {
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
  StringFromGUID2(guid, text, 40);
  return text;
}

HRESULT RegisterServerClass(const TServerClass& server, const std::filesystem::path& module) {
  const std::wstring classKey = L"CLSID\\" + GuidText(server.Clsid);
  TRegKey key;
  if (RegCreateKeyExW(HKEY_CLASSES_ROOT, classKey.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                      key.Out(), nullptr) != ERROR_SUCCESS ||
      SetText(key.Get(), nullptr, server.Description) != ERROR_SUCCESS) {
    return E_FAIL;
  }
  TRegKey inproc;
  if (RegCreateKeyExW(key.Get(), L"InprocServer32", 0, nullptr, 0, KEY_WRITE, nullptr,
                      inproc.Out(), nullptr) != ERROR_SUCCESS ||
      SetText(inproc.Get(), nullptr, module.wstring()) != ERROR_SUCCESS ||
      SetText(inproc.Get(), L"ThreadingModel", L"Apartment") != ERROR_SUCCESS) {
    return E_FAIL;
  }
  TReleaser<ITypeLib> library;
  if (FAILED(LoadTypeLibEx(module.c_str(), REGKIND_REGISTER, &library.Pointer))) return E_FAIL;
  return S_OK;
}

HRESULT SetClassesRootText(const std::wstring& key, const wchar_t* name, const wchar_t* value) {
  TRegKey opened;
  if (!value) {
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_SET_VALUE, opened.Out()) !=
        ERROR_SUCCESS) {
      return S_OK;  // no key, no value
    }
    const LSTATUS removed = RegDeleteValueW(opened.Get(), name);
    return removed == ERROR_SUCCESS || removed == ERROR_FILE_NOT_FOUND ? S_OK : E_FAIL;
  }
  if (RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                      opened.Out(), nullptr) != ERROR_SUCCESS) {
    return E_FAIL;
  }
  return SetText(opened.Get(), name, value) == ERROR_SUCCESS ? S_OK : E_FAIL;
}

HRESULT UnregisterServerClass(const TServerClass& server, const std::filesystem::path& module) {
  const std::wstring classKey = L"CLSID\\" + GuidText(server.Clsid);
  const LSTATUS removed = RegDeleteTreeW(HKEY_CLASSES_ROOT, classKey.c_str());
  if (removed != ERROR_SUCCESS && removed != ERROR_FILE_NOT_FOUND) return E_FAIL;

  TReleaser<ITypeLib> library;
  if (FAILED(LoadTypeLibEx(module.c_str(), REGKIND_NONE, &library.Pointer))) return E_FAIL;
  TLIBATTR* attributes = nullptr;
  if (FAILED(library.Pointer->GetLibAttr(&attributes))) return E_FAIL;
  const TLIBATTR copy = *attributes;
  library.Pointer->ReleaseTLibAttr(attributes);
  BSTR registered = nullptr;
  if (FAILED(QueryPathOfRegTypeLib(copy.guid, copy.wMajorVerNum, copy.wMinorVerNum, copy.lcid,
                                   &registered))) {
    return S_OK;  // not registered: nothing to remove
  }
  SysFreeString(registered);
  return SUCCEEDED(UnRegisterTypeLib(copy.guid, copy.wMajorVerNum, copy.wMinorVerNum, copy.lcid,
                                     copy.syskind))
             ? S_OK
             : E_FAIL;
}

}  // namespace thumbrix::shell
