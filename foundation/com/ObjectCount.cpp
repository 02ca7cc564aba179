// The DLL-wide object count (see ObjectCount.h).
#include "foundation/com/ObjectCount.h"

#include "foundation/LogFile.h"

volatile LONG DllObjectCount = 0;

void AddDllObject() noexcept {
  DllObjectCount = DllObjectCount + 1;
  RefreshLogState();
}

void RemoveDllObject() noexcept {
  DllObjectCount = DllObjectCount - 1;
  RefreshLogState();
}
