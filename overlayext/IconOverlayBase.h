// The COM side of the three icon overlays. IconOverlayBase implements
// IShellIconOverlayIdentifier for all of them; the read-only and read-write
// folder overlays use it as it is, the Done overlay replaces IsMemberOf.
// What an overlay decides lives in OverlayRules.h; here are only reference
// counting, interface lookup, logging and the HRESULTs the shell expects.
#pragma once

#include <windows.h>
#include <shlobj.h>

#include "foundation/com/ObjectCount.h"

// Counts an overlay object in the DLL's object count for its whole life
// (through RefCountedObject, as every other object of the DLLs is counted)
// and holds its COM reference count. AddRef and Release change the count
// with interlocked operations: the classes are registered as "Apartment",
// but the shell may still hand an overlay object to another thread.
class RefCounter : private RefCountedObject {
 protected:
  RefCounter();
  ~RefCounter();
  RefCounter(const RefCounter&) = delete;
  RefCounter& operator=(const RefCounter&) = delete;

  LONG refCount;
};

class IconOverlayBase : public IShellIconOverlayIdentifier, private RefCounter {
 public:
  // iconIndex: the overlay's picture, the index into OverlayIconFiles and
  // the position of its icon group in the DLL. expectedType: the identity
  // type that the folder overlays require.
  IconOverlayBase(int iconIndex, int expectedType);
  virtual ~IconOverlayBase();

  // IUnknown
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  // IShellIconOverlayIdentifier. The attributes argument is not read.
  STDMETHODIMP IsMemberOf(LPCWSTR path, DWORD attributes) override;
  STDMETHODIMP GetOverlayInfo(LPWSTR iconFile, int cchMax, int* index, DWORD* flags) override;
  STDMETHODIMP GetPriority(int* priority) override;

  int IconIndex() const { return iconIndex; }
  int ExpectedType() const { return expectedType; }

 protected:
  const int iconIndex;
  const int expectedType;
};

// A sync folder of type 1 (read-only) owned by the current user.
class ShellROFolderOverlayIcon : public IconOverlayBase {
 public:
  ShellROFolderOverlayIcon() : IconOverlayBase(1, 1) {}
};

// A sync folder of type 2 (read-write) owned by the current user.
class ShellRWFolderOverlayIcon : public IconOverlayBase {
 public:
  ShellRWFolderOverlayIcon() : IconOverlayBase(2, 2) {}
};

// A file, other than a placeholder, in a selective-sync folder owned by the
// current user. Its expected type is never read.
class ShellDoneOverlayIcon : public IconOverlayBase {
 public:
  ShellDoneOverlayIcon() : IconOverlayBase(0, 4) {}
  STDMETHODIMP IsMemberOf(LPCWSTR path, DWORD attributes) override;
};
