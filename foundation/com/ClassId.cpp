// Run-time forms of the class-identifier and version texts (see ClassId.h).
#include "foundation/com/ClassId.h"

#include <strsafe.h>

namespace {
constexpr size_t kTextBufferLength = 260;
}  // namespace

std::wstring MakeClsidString(unsigned index) {
  wchar_t buffer[kTextBufferLength] = {};
  // The mask keeps the index at two digits: 261 (0x105) formats as 05, the same as 5. Version
  // parts go in patch first, so 2.5.9 becomes 0009-0502.
  StringCchPrintfW(buffer, kTextBufferLength, L"{581FFA%02X-FC33-%04X-%02X%02X-95003A5CDE89}",
                   index & 0xFFu, vantrel::kVersionPatch, vantrel::kVersionMinor,
                   vantrel::kVersionMajor);
  return buffer;
}

std::wstring GetVersionString() {
  wchar_t buffer[kTextBufferLength] = {};
  // Decimal here, hexadecimal in the identifier: a patch of 10 would read 10 here, 000A there.
  StringCchPrintfW(buffer, kTextBufferLength, L"%d.%d.%d", vantrel::kVersionMajor,
                   vantrel::kVersionMinor, vantrel::kVersionPatch);
  return buffer;
}
