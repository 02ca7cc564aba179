// The internal consistency check. Ordinary input never reaches it: a
// failure means the code itself is wrong, so the report goes to standard
// error and the process stops at once, before state can be corrupted.
#pragma once

// Prints "\nassert failed <unit>:<line> (<version code>)\n" to standard
// error and ends the process. `unit` is the source unit's name ("strfmt",
// "Handle", "utilexternal").
[[noreturn]] void ReportAssertFailure(const char* unit, int line) noexcept;
