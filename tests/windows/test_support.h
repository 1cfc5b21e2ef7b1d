// What the Windows tests share: the DLLs loaded as Explorer loads them, a
// selection data object, samples and the core's own rendering for comparison.
#pragma once

#include <windows.h>
#include <objidl.h>
#include <shlobj.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/preview_request.h"

namespace wintest {

namespace fs = std::filesystem;

// The class identifiers of the three extensions.
extern const CLSID kPropertySheetClsid;
extern const CLSID kContextMenuClsid;
extern const CLSID kThumbnailsClsid;

// One extension DLL loaded with LoadLibrary; its four exports.
class TExtensionDll {
 public:
  explicit TExtensionDll(const wchar_t* name);
  TExtensionDll(const TExtensionDll&) = delete;
  TExtensionDll& operator=(const TExtensionDll&) = delete;
  ~TExtensionDll();

  HMODULE Module() const { return Module_; }
  fs::path Path() const;
  HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** object) const;
  HRESULT CanUnloadNow() const;
  HRESULT RegisterServer() const;
  HRESULT UnregisterServer() const;
  // Creates an object of `clsid` through the DLL's class factory.
  template <class T>
  T* Create(REFCLSID clsid, REFIID iid) const {
    void* object = nullptr;
    CreateObject(clsid, iid, &object);
    return static_cast<T*>(object);
  }

 private:
  HRESULT CreateObject(REFCLSID clsid, REFIID iid, void** object) const;
  HMODULE Module_ = nullptr;
};

// Releases a COM pointer on scope exit.
template <class T>
class TComPtr {
 public:
  TComPtr() = default;
  explicit TComPtr(T* pointer) : Pointer_(pointer) {}
  TComPtr(const TComPtr&) = delete;
  TComPtr& operator=(const TComPtr&) = delete;
  ~TComPtr() { Reset(); }
  T* operator->() const { return Pointer_; }
  T* Get() const { return Pointer_; }
  explicit operator bool() const { return Pointer_ != nullptr; }
  void Reset() {
    if (Pointer_) Pointer_->Release();
    Pointer_ = nullptr;
  }

 private:
  T* Pointer_ = nullptr;
};

// A data object offering `files` as a CF_HDROP list, as Explorer hands a selection over.
IDataObject* MakeSelection(const std::vector<fs::path>& files);

// The folder of the test program and the DLLs.
fs::path ProgramFolder();
// The folder of the real sample files.
fs::path SampleRoot();
// A real sample file, e.g. Sample("dst", "libemb__Star.DST").
fs::path Sample(const char* folder, const char* name);
// The folder of the regression fixtures (inputs that once broke a preview).
fs::path RegressionRoot();
// Copies a sample to `target` as a writable file (the samples are read-only).
void CopySample(const fs::path& sample, const fs::path& target);
// A fresh, empty scratch folder for one test.
fs::path ScratchFolder(const wchar_t* name);

// The core's own rendering of `file`, as the extensions request it with the
// default host settings.
thumbrix::PreviewRequest RenderWithCore(const fs::path& file, int width, int height, bool framed);

// The pixels of a bitmap handle, 24-bit rows top-down.
bool ReadBitmap(HBITMAP handle, thumbrix::TBitmap& bitmap);
bool SamePixels(const thumbrix::TBitmap& a, const thumbrix::TBitmap& b);
// True when some pixel has exactly this colour (blue, green, red bytes).
bool HasColour(const thumbrix::TBitmap& bitmap, std::uint8_t red, std::uint8_t green,
               std::uint8_t blue);

// The summary lines the extensions should show for a finished preview.
std::vector<std::wstring> ExpectedSummary(const thumbrix::PreviewRequest& req, bool millimetres);

// Writes VORLEN.ini beside the DLLs for the lifetime of the object.
class THostSettingsFile {
 public:
  explicit THostSettingsFile(const std::string& text);
  THostSettingsFile(const THostSettingsFile&) = delete;
  THostSettingsFile& operator=(const THostSettingsFile&) = delete;
  ~THostSettingsFile();
};

// Runs the message loop of this thread for `milliseconds`.
void PumpMessages(DWORD milliseconds);

}  // namespace wintest
