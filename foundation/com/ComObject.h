// The IUnknown half of every COM class of both DLLs, written once: the
// reference count, Release's self-deletion, the DLL object count (through
// RefCountedObject) and QueryInterface from the class's interface list. A
// class names its interfaces and implements only their own methods:
//
//   class ShellFileIcon : public ComObject<ShellFileIcon, IExtractIconW, IPersistFile> {
//     // IExtractIconW and IPersistFile methods only
//   };
//
// The interface list is the QueryInterface table: IID_IUnknown answers the
// first interface listed (so IUnknown always gives the same pointer), every
// listed interface answers its own part, and any other identifier is
// E_NOINTERFACE with a null out pointer. An interface's base interfaces are
// not answered unless they are listed too.
//
// ComCall is the boundary of every COM method and export: nothing may
// throw into the shell.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <new>

#include "foundation/com/ObjectCount.h"

// Runs body() and turns any exception into an HRESULT: E_OUTOFMEMORY for
// an allocation failure, E_FAIL for anything else.
template <class Body>
HRESULT ComCall(Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}

template <class Derived, class FirstInterface, class... OtherInterfaces>
class ComObject : public FirstInterface, public OtherInterfaces..., private RefCountedObject {
 public:
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (IsEqualIID(riid, IID_IUnknown)) {
      *ppv = static_cast<FirstInterface*>(this);
    } else if (!FindInterface<FirstInterface, OtherInterfaces...>(riid, ppv)) {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }

  STDMETHODIMP_(ULONG) AddRef() override {
    return static_cast<ULONG>(InterlockedIncrement(&refCount));
  }

  STDMETHODIMP_(ULONG) Release() override {
    const LONG count = InterlockedDecrement(&refCount);
    if (count == 0) delete this;
    return static_cast<ULONG>(count);
  }

 protected:
  // A new object has reference count 0: its creator takes the first
  // reference through QueryInterface.
  ComObject() noexcept = default;
  virtual ~ComObject() = default;

 private:
  template <class... Interfaces>
  bool FindInterface(REFIID riid, void** ppv) {
    return ((IsEqualIID(riid, __uuidof(Interfaces))
                 ? (*ppv = static_cast<Interfaces*>(this), true)
                 : false) ||
            ...);
  }

  volatile LONG refCount = 0;
};

// A new T handed out as the interface riid, or nothing: T is constructed
// with reference count 0, takes one reference for the query and drops it
// again, so a failed query (any failure, E_NOINTERFACE included) destroys
// the object and a successful one leaves the caller with the only
// reference. A T that cannot be allocated answers E_OUTOFMEMORY; an
// exception from T's constructor answers through ComCall. ppv must not be
// null (the callers check).
template <class T>
HRESULT CreateComObject(REFIID riid, void** ppv) noexcept {
  *ppv = nullptr;
  return ComCall([&]() -> HRESULT {
    T* object = new (std::nothrow) T();
    if (object == nullptr) return E_OUTOFMEMORY;
    object->AddRef();
    const HRESULT hr = object->QueryInterface(riid, ppv);
    object->Release();
    if (FAILED(hr)) *ppv = nullptr;
    return hr;
  });
}
