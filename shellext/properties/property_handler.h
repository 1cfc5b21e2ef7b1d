// VorlenPr: the property handler that gives Explorer's Details view, Details
// pane, tooltips and Windows Search a design's figures. It is initialised with
// a stream, so that the indexer can run it in its isolated filter host.
#pragma once

#include <windows.h>
#include <propsys.h>

#include <mutex>
#include <string>
#include <vector>

#include "shellext/common/com_object.h"

namespace thumbrix::shell {

// {3A6F0C58-9D21-4E7B-B4A3-1F85C2E06D94}
extern const CLSID CLSID_VorlenPropertyHandler;

// Our own properties (described in thumbrix.propdesc): format {D4B7E2A0-...},
// property ids 2 to 8.
extern const PROPERTYKEY PKEY_Thumbrix_Stitches;       // UInt32
extern const PROPERTYKEY PKEY_Thumbrix_ThreadChanges;  // UInt32
extern const PROPERTYKEY PKEY_Thumbrix_Colours;        // UInt32
extern const PROPERTYKEY PKEY_Thumbrix_DesignWidth;    // text in the user's unit
extern const PROPERTYKEY PKEY_Thumbrix_DesignHeight;   // text in the user's unit
extern const PROPERTYKEY PKEY_Thumbrix_SewingTime;     // text: the estimate at the settings' machine speed
extern const PROPERTYKEY PKEY_Thumbrix_ThreadLength;   // text: the top thread's estimate in metres

class TVorlenPropertyHandler final
    : public TComObject<IPropertyStore, IPropertyStoreCapabilities, IInitializeWithStream> {
 public:
  // IInitializeWithStream: keeps the stream; nothing is read yet.
  STDMETHODIMP Initialize(IStream* stream, DWORD mode) override;

  // IPropertyStore: read-only. The first call reads the stream into memory
  // (within the core's cap), previews it and keeps the figures alone; the
  // bytes and the stream are let go at once, so a Details view of many files
  // holds a few numbers for each. A stream that cannot be read or previewed
  // leaves the store empty (still S_OK: no error reaches the user).
  STDMETHODIMP GetCount(DWORD* count) override;
  STDMETHODIMP GetAt(DWORD index, PROPERTYKEY* key) override;
  STDMETHODIMP GetValue(REFPROPERTYKEY key, PROPVARIANT* value) override;
  STDMETHODIMP SetValue(REFPROPERTYKEY key, REFPROPVARIANT value) override;
  STDMETHODIMP Commit() override;

  // IPropertyStoreCapabilities: nothing is writable.
  STDMETHODIMP IsPropertyWritable(REFPROPERTYKEY key) override;

 protected:
  void* FindInterface(REFIID iid) override;

 private:
  struct TProperty {
    PROPERTYKEY Key;
    bool IsText;
    ULONG Number;
    std::wstring Text;
  };
  // Reads the figures, once.
  void Load();
  void ReadFigures(IStream* stream);

  // Explorer may call from several threads at once (the class is registered
  // for both apartment kinds): the first call loads under the lock.
  std::mutex Lock_;
  bool Initialised_ = false;
  bool Loaded_ = false;
  TComPtr<IStream> Stream_;
  std::vector<TProperty> Properties_;
};

}  // namespace thumbrix::shell
