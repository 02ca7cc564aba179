// A test run with a system DLL switched off (see WineDllOverride.h).
#include "support/WineDllOverride.h"

#include <windows.h>

#include "support/RegistrySandbox.h"
#include "support/TempFolder.h"

namespace vantrel::test {

ChildResult RunTestWithoutDll(const std::string& fullName, const std::wstring& dll) {
  TempFolder folder;
  // The process id gives concurrent test processes different program names, and so different
  // AppDefaults keys.
  const std::wstring name = L"No" + dll + std::to_wstring(GetCurrentProcessId()) + L".exe";
  const std::wstring copy = folder / name;
  ChildResult failed;
  if (!CopyFileW(CurrentProgramPath().c_str(), copy.c_str(), FALSE)) return failed;
  // Declared after folder, so the registry is restored before the copy is removed, and both last
  // until RunChild returns.
  RegistrySandbox registry;
  const std::wstring appKey = L"Software\\Wine\\AppDefaults\\" + name;
  // Preserving the parent key first lets the sandbox remove all of it afterwards, not just
  // DllOverrides.
  if (!registry.Preserve(HKEY_CURRENT_USER, appKey) ||
      !registry.SetString(HKEY_CURRENT_USER, appKey + L"\\DllOverrides", dll.c_str(), L"")) {
    return failed;
  }
  ChildOptions options;
  options.program = copy;
  // Widening char by char is right only for ASCII test names.
  options.arguments = {L"--gtest_filter=" + std::wstring(fullName.begin(), fullName.end()),
                       L"--gtest_also_run_disabled_tests"};
  return RunChild(options);
}

}  // namespace vantrel::test
