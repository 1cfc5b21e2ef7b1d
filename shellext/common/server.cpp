// DLL entry point, class factory, object count and the four exports.
#include "shellext/common/server.h"

#include "shellext/common/registration.h"

#include <atomic>
#include <vector>

namespace thumbrix::shell {
namespace {

HINSTANCE gModule = nullptr;
// LONG-sized so that the property sheet can use it as the page's reference counter.
volatile LONG gObjectCount = 0;
// Locks on the module: every reference a client holds to the class factory,
// and every IClassFactory::LockServer(TRUE) not yet undone.
std::atomic<LONG> gLockCount{0};

// The class factory. The one object lives as long as the module; what its
// references count is the module lock, so that DllCanUnloadNow keeps the DLL
// loaded while a client holds the factory.
class TClassFactory final : public IClassFactory {
 public:
  STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
      *object = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ULONG(++gLockCount); }
  STDMETHODIMP_(ULONG) Release() override { return ULONG(--gLockCount); }

  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    try {
      return kServerClass.CreateInstance(iid, object);
    } catch (...) {
      return E_UNEXPECTED;
    }
  }
  STDMETHODIMP LockServer(BOOL lock) override {
    if (lock) {
      ++gLockCount;
    } else {
      --gLockCount;
    }
    return S_OK;
  }
};

TClassFactory gFactory;

}  // namespace

HINSTANCE ModuleHandle() { return gModule; }

std::filesystem::path ModuleFile() {
  std::vector<wchar_t> name(MAX_PATH);
  for (;;) {
    const DWORD length = GetModuleFileNameW(gModule, name.data(), DWORD(name.size()));
    if (length == 0) return {};
    if (length < name.size()) return std::filesystem::path(std::wstring(name.data(), length));
    name.resize(name.size() * 2);
  }
}

std::filesystem::path ModuleFolder() { return ModuleFile().parent_path(); }

bool RunsUnderWow64() {
  BOOL wow64 = FALSE;
  return IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
}

void ObjectCreated() { InterlockedIncrement(&gObjectCount); }
void ObjectDestroyed() { InterlockedDecrement(&gObjectCount); }
UINT* ObjectCountCell() { return reinterpret_cast<UINT*>(const_cast<LONG*>(&gObjectCount)); }

}  // namespace thumbrix::shell

using namespace thumbrix::shell;

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    gModule = instance;
    DisableThreadLibraryCalls(instance);
  }
  return TRUE;
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (!IsEqualCLSID(clsid, kServerClass.Clsid)) return CLASS_E_CLASSNOTAVAILABLE;
  return gFactory.QueryInterface(iid, object);
}

STDAPI DllCanUnloadNow() {
  return InterlockedCompareExchange(&gObjectCount, 0, 0) == 0 && gLockCount.load() == 0 ? S_OK : S_FALSE;
}

// The class key comes first: without it nothing else can work. What the class
// adds (the preview host, the property schema) does not wait on the type
// library, which no handler needs to be created or called: its registration
// is attempted last and its failure does not fail the registration.
STDAPI DllRegisterServer() {
  try {
    const HRESULT result = RegisterServerClass(kServerClass, ModuleFile());
    if (FAILED(result)) return result;
    const HRESULT more = kServerClass.RegisterMore ? kServerClass.RegisterMore(true) : S_OK;
    RegisterTypeLibrary(ModuleFile());
    return more;
  } catch (...) {
    return E_FAIL;
  }
}

STDAPI DllUnregisterServer() {
  try {
    const HRESULT more = kServerClass.RegisterMore ? kServerClass.RegisterMore(false) : S_OK;
    const HRESULT result = UnregisterServerClass(kServerClass);
    UnregisterTypeLibrary(ModuleFile());
    return FAILED(more) ? more : result;
  } catch (...) {
    return E_FAIL;
  }
}
