// Runs one test of the current test program in a copy of it for which Wine
// switches a system DLL off, for behaviour that shows only when a provider
// the code relies on is missing (no CryptoAPI hashing without bcrypt.dll).
//
// Wine reads a child's WINEDLLOVERRIDES from the Unix environment, not from
// the block that CreateProcessW hands over, so the override goes to the
// registry instead, under AppDefaults for the copy's own name, which leaves
// every other program of the prefix alone. Tests that use it write the
// registry: mark them `// test-lock: registry`. Outside Wine the override
// has no effect; callers skip there.
#pragma once

#include <string>

#include "support/ChildProcess.h"

namespace vantrel::test {

// Runs the disabled test `fullName` ("Suite.DISABLED_Name") in a copy of
// this program with `dll` (a base name such as L"bcrypt") disabled. A result
// with started == false when the copy or the override could not be made.
ChildResult RunTestWithoutDll(const std::string& fullName, const std::wstring& dll);

}  // namespace vantrel::test
