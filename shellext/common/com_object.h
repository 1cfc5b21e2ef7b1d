// Reference counting and QueryInterface for the COM classes of the extensions.
// A class derives from TComObject<Interfaces...> and answers FindInterface.
#pragma once

#include "shellext/common/server.h"

#include <atomic>
#include <new>

namespace thumbrix::shell {

template <class... Interfaces>
class TComObject : public Interfaces... {
 public:
  TComObject() { ObjectCreated(); }
  TComObject(const TComObject&) = delete;
  TComObject& operator=(const TComObject&) = delete;
  virtual ~TComObject() { ObjectDestroyed(); }

  STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = FindInterface(iid);
    if (!*object) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++References_; }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG left = --References_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  // The interface pointer for `iid`, or nullptr.
  virtual void* FindInterface(REFIID iid) = 0;

 private:
  std::atomic<ULONG> References_{1};
};

// Creates an object of class `T` and asks it for `iid`; the class factory's
// CreateInstance for the DLL's one class.
template <class T>
HRESULT CreateComObject(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  T* created = new (std::nothrow) T();
  if (!created) return E_OUTOFMEMORY;
  const HRESULT result = created->QueryInterface(iid, object);
  created->Release();  // drops the creation reference; the object dies if QI failed
  return result;
}

// Holds one reference to a COM object and releases it on scope exit.
template <class T>
class TComPtr {
 public:
  TComPtr() = default;
  TComPtr(const TComPtr&) = delete;
  TComPtr& operator=(const TComPtr&) = delete;
  ~TComPtr() { Reset(); }

  T* Get() const { return Pointer_; }
  T* operator->() const { return Pointer_; }
  explicit operator bool() const { return Pointer_ != nullptr; }
  // Takes a new reference to `pointer` and drops the old one.
  void Reset(T* pointer = nullptr) {
    if (pointer) pointer->AddRef();
    if (Pointer_) Pointer_->Release();
    Pointer_ = pointer;
  }

 private:
  T* Pointer_ = nullptr;
};

}  // namespace thumbrix::shell
