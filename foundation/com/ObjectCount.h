// The DLL-wide count of live COM objects, class factories and command
// sender threads. The shell frees the DLL once DllCanUnloadNow answers S_OK,
// which it does only while the count is 0, so every object that runs code
// of the DLL holds one count for its whole life. Each change re-reads the
// log switch (RefreshLogState), so turning the "ShellExtLog" setting off or
// on takes effect at the next object without a restart.
//
// The count changes on the shell's threads and on the command sender
// threads at the same time: it is changed with interlocked operations only.
#pragma once

#include <windows.h>

// Live objects of this DLL. Read it with DllObjectCountNow().
extern volatile LONG DllObjectCount;

inline LONG DllObjectCountNow() { return InterlockedCompareExchange(&DllObjectCount, 0, 0); }

// One more live object, then RefreshLogState.
void AddDllObject() noexcept;
// One fewer live object, then RefreshLogState.
void RemoveDllObject() noexcept;

// Counts the object it is part of for that object's whole life. An empty
// private base of every factory and COM object of both DLLs (ComObject adds
// it for its classes); the command sender thread keeps one as a local for
// its whole run. The COM reference count is not kept here: it belongs to
// the deriving class.
class RefCountedObject {
 public:
  RefCountedObject() noexcept { AddDllObject(); }
  ~RefCountedObject() { RemoveDllObject(); }
  // A copy is another live object, counted on its own.
  RefCountedObject(const RefCountedObject&) noexcept { AddDllObject(); }
  RefCountedObject& operator=(const RefCountedObject&) noexcept { return *this; }
};
