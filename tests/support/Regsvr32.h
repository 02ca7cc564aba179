// The system's regsvr32, run the way an installer runs it: in a process of
// its own, of the test's architecture (system32 for x64, the WOW64 system
// folder for x86), so that a DLL's rows land in the registry view its
// architecture writes.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace vantrel::test {

// regsvr32 exit codes.
inline constexpr DWORD kRegsvrOk = 0;
inline constexpr DWORD kRegsvrInstallFailed = 5;

// Full path of the regsvr32 of this program's architecture.
std::wstring Regsvr32Path();

// Runs regsvr32 with the arguments (at most a minute) and answers its exit
// code; a regsvr32 that does not start or does not end fails the test.
DWORD RunRegsvr32(const std::vector<std::wstring>& arguments);

}  // namespace vantrel::test
