// Identifiers the tests use to reach our COM classes and the shell
// interfaces mingw does not name, spelled out here independently of the
// product's own tables so that a wrong table shows as a failing test.
#pragma once

#include <windows.h>

namespace vantrel::test {

// The class identifier of class index i of either DLL: {581FFA0i-FC33-...}.
inline CLSID ProductClassId(unsigned index) {
  return CLSID{0x581FFA00u + index, 0xFC33, 0x0009, {0x05, 0x02, 0x95, 0x00, 0x3A, 0x5C, 0xDE, 0x89}};
}

// IExtractIconW's interface identifier.
inline constexpr IID kIidExtractIconW = {0x000214FA, 0x0000, 0x0000,
                                         {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

}  // namespace vantrel::test
