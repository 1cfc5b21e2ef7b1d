// The in-process COM server frame shared by the shell-extension DLLs:
// the one class a DLL serves, the server's object count and the module handle.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <filesystem>

namespace thumbrix::shell {

// The one COM class of a DLL. Each DLL defines `kServerClass` once.
struct TServerClass {
  const CLSID& Clsid;
  const wchar_t* Description;
  // Creates a new object and asks it for `iid`.
  HRESULT (*CreateInstance)(REFIID iid, void** object);
  // Writes (`add`) or removes what the class needs beyond its CLSID key and
  // type library; called after registering and before unregistering.
  HRESULT (*RegisterMore)(bool add) = nullptr;
  // InprocServer32's ThreadingModel, as Microsoft documents it for the kind of handler.
  const wchar_t* ThreadingModel = L"Apartment";
};
extern const TServerClass kServerClass;

// This DLL's module handle and full path.
HINSTANCE ModuleHandle();
std::filesystem::path ModuleFile();
std::filesystem::path ModuleFolder();

// The server's object count: every live COM object counts 1; an open property
// page adds 1 through the page's reference counter.
// True in a 32-bit process on 64-bit Windows.
bool RunsUnderWow64();

void ObjectCreated();
void ObjectDestroyed();
UINT* ObjectCountCell();

}  // namespace thumbrix::shell
