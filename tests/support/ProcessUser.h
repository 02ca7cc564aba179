// The user of the running process as the tests and the shell host see it,
// read from the process token on their own (not through the DLLs' code),
// so that what a test compares against does not share the code it checks.
// No test framework here: the host programs compile it in as well.
#pragma once

#include <string>

// The token user's SID as text ("S-1-5-21-…"); empty when it cannot be read.
std::wstring ProcessUserSid();
