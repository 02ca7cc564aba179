// The class factory of every COM class of both DLLs. DllGetClassObject
// makes a new ClassFactory<T> for each call (none is cached or shared) and
// the factory makes a new T for each CreateInstance. T needs a default
// constructor (what T is given belongs to T itself) and an unambiguous
// QueryInterface, AddRef and Release, as ComObject provides.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include "foundation/com/ComObject.h"

template <class T>
class ClassFactory final : public ComObject<ClassFactory<T>, IClassFactory> {
 public:
  // outer must be null: no class of the DLLs supports aggregation.
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    return CreateComObject<T>(riid, ppv);
  }

  // S_OK and nothing else: neither the factory's reference count nor the
  // DLL object count changes, so a locked server can still be unloaded once
  // its factories and objects are gone.
  STDMETHODIMP LockServer(BOOL) override { return S_OK; }
};

// A new ClassFactory<T> queried for riid (IUnknown or IClassFactory): on
// success the caller holds its only reference; on failure no factory is
// left and the DLL object count is back where it was.
template <class T>
HRESULT CreateClassFactory(REFIID riid, void** ppv) noexcept {
  if (ppv == nullptr) return E_POINTER;
  return CreateComObject<ClassFactory<T>>(riid, ppv);
}
