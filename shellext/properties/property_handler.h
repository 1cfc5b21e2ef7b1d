// VorlenPr: the property handler that gives Explorer's Details view, Details
// pane, tooltips and Windows Search a design's figures. It is initialised with
// a stream, so that the indexer can run it in its isolated filter host.
#pragma once

#include <windows.h>
#include <propsys.h>

#include <string>
#include <vector>

#include "shellext/common/com_object.h"

namespace thumbrix::shell {

// {3A6F0C58-9D21-4E7B-B4A3-1F85C2E06D94}
extern const CLSID CLSID_VorlenPropertyHandler;

// Our own properties (described in thumbrix.propdesc): format {D4B7E2A0-...},
// property ids 2 to 6.
extern const PROPERTYKEY PKEY_Thumbrix_Stitches;       // UInt32
extern const PROPERTYKEY PKEY_Thumbrix_ThreadChanges;  // UInt32
extern const PROPERTYKEY PKEY_Thumbrix_Colours;        // UInt32
extern const PROPERTYKEY PKEY_Thumbrix_DesignWidth;    // text in the user's unit
extern const PROPERTYKEY PKEY_Thumbrix_DesignHeight;   // text in the user's unit

class TVorlenPropertyHandler final
    : public TComObject<IPropertyStore, IPropertyStoreCapabilities, IInitializeWithStream> {
 public:
  // IInitializeWithStream: reads the figures at once; a stream that cannot be
  // read or previewed leaves the store empty (still S_OK: no error reaches the user).
  STDMETHODIMP Initialize(IStream* stream, DWORD mode) override;

  // IPropertyStore: read-only.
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
  bool Initialised_ = false;
  std::vector<TProperty> Properties_;
};

}  // namespace thumbrix::shell
