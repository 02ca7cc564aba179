// Consistency-check report: written with WriteFile to the standard error
// handle so that it needs no C runtime stream state, then the process ends.
#include "foundation/Assert.h"

#include <windows.h>

#include <cstdio>

#include "foundation/Version.h"

void ReportAssertFailure(const char* unit, int line) noexcept {
  char text[256];
  int n = snprintf(text, sizeof text, "\nassert failed %s:%d (%d)\n",
                   unit ? unit : "", line, static_cast<int>(vantrel::kVersionCode));
  if (n < 0) n = 0;
  if (n > static_cast<int>(sizeof text) - 1) n = sizeof text - 1;
  fflush(stderr);
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  if (err != nullptr && err != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    WriteFile(err, text, static_cast<DWORD>(n), &written, nullptr);
  }
  TerminateProcess(GetCurrentProcess(), 3);
  ExitProcess(3);
}
