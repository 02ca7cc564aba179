// The DLL-wide object count (see ObjectCount.h).
#include "foundation/com/ObjectCount.h"

#include "foundation/LogFile.h"

// Constant-initialised to 0 before any constructor can run, so DllCanUnloadNow answers S_OK until
// something is counted.
volatile LONG DllObjectCount = 0;

void AddDllObject() noexcept {
  InterlockedIncrement(&DllObjectCount);
  RefreshLogState();
}

void RemoveDllObject() noexcept {
  InterlockedDecrement(&DllObjectCount);
  RefreshLogState();
}
