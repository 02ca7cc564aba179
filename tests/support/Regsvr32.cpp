// regsvr32 runner: the program chosen by architecture, run through the
// child-process runner.
#include "support/Regsvr32.h"

#include <gtest/gtest.h>

#include "support/ChildProcess.h"

namespace vantrel::test {

std::wstring Regsvr32Path() {
  wchar_t folder[MAX_PATH] = {};
#ifdef _WIN64
  GetSystemDirectoryW(folder, MAX_PATH);
#else
  // GetSystemWow64DirectoryW returns 0 on a 32-bit Windows, which has no WOW64 folder; there the
  // plain system folder already holds the 32-bit program.
  if (GetSystemWow64DirectoryW(folder, MAX_PATH) == 0) GetSystemDirectoryW(folder, MAX_PATH);
#endif
  return std::wstring(folder) + L"\\regsvr32.exe";
}

DWORD RunRegsvr32(const std::vector<std::wstring>& arguments) {
  ChildOptions options;
  options.program = Regsvr32Path();
  options.arguments = arguments;
  options.timeoutMs = 60000;
  const ChildResult result = RunChild(options);
  // EXPECT rather than ASSERT, because ASSERT cannot return from a function with a result; the
  // caller therefore still gets an exit code after a failure.
  EXPECT_TRUE(result.started && !result.timedOut) << Describe(result);
  return result.exitCode;
}

}  // namespace vantrel::test
