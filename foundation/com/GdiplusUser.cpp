// The shared GDI+ start-up (see GdiplusUser.h). The count and the start-up
// or shut-down that goes with its change happen under one lock, so a user
// made on one thread while the last one goes on another never finds GDI+
// half shut down.
#include "foundation/com/GdiplusUser.h"

#include <gdiplus.h>

volatile LONG GdiplusUseCount = 0;
ULONG_PTR GdiplusToken = 0;

namespace {

SRWLOCK gdiplusLock = SRWLOCK_INIT;

int StartGdiplus(ULONG_PTR* token) {
  Gdiplus::GdiplusStartupInput input;
  input.GdiplusVersion = 1;
  input.DebugEventCallback = nullptr;
  input.SuppressBackgroundThread = FALSE;
  input.SuppressExternalCodecs = FALSE;
  return static_cast<int>(Gdiplus::GdiplusStartup(token, &input, nullptr));
}

void StopGdiplus(ULONG_PTR token) { Gdiplus::GdiplusShutdown(token); }

constexpr GdiplusEntryPoints kGdiplusEntryPoints = {StartGdiplus, StopGdiplus};
const GdiplusEntryPoints* entryPoints = &kGdiplusEntryPoints;

}  // namespace

GdiplusUser::GdiplusUser() noexcept {
  AcquireSRWLockExclusive(&gdiplusLock);
  if (InterlockedCompareExchange(&GdiplusUseCount, 0, 0) == 0) {
    ULONG_PTR token = 0;
    // The status is not acted on: the count rises all the same.
    entryPoints->startup(&token);
    GdiplusToken = token;
  }
  InterlockedIncrement(&GdiplusUseCount);
  ReleaseSRWLockExclusive(&gdiplusLock);
}

GdiplusUser::~GdiplusUser() {
  AcquireSRWLockExclusive(&gdiplusLock);
  if (InterlockedDecrement(&GdiplusUseCount) == 0) {
    entryPoints->shutdown(GdiplusToken);
    GdiplusToken = 0;
  }
  ReleaseSRWLockExclusive(&gdiplusLock);
}

BOOL DeleteGdiObject(HGDIOBJ object) { return DeleteObject(object); }

void SetGdiplusEntryPointsForTest(const GdiplusEntryPoints* hooks) {
  AcquireSRWLockExclusive(&gdiplusLock);
  entryPoints = hooks != nullptr ? hooks : &kGdiplusEntryPoints;
  ReleaseSRWLockExclusive(&gdiplusLock);
}
