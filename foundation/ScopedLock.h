// The scoped guard of a Win32 critical section, used by every file-system
// handle operation, the log writer, the language archive reader and the
// placeholder bitmap cache. Critical sections are re-entrant for the owning
// thread, so an operation holding a guard may call another that takes one.
#pragma once

#include <windows.h>

class ScopedLock {
 public:
  explicit ScopedLock(CRITICAL_SECTION* section) : cs(section), held(true) { EnterCriticalSection(cs); }
  ~ScopedLock() { Unlock(); }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

  // Leaves the section once; later calls and the destructor do nothing.
  void Unlock() {
    if (held) {
      LeaveCriticalSection(cs);
      held = false;
    }
  }

  bool IsHeld() const { return held; }

 private:
  CRITICAL_SECTION* cs;
  bool held;
};
