// Text chores of the tests: UTF-8 to UTF-16 and back (a child's output, a
// log file, the strings of a bencoded message) and text split into lines.
#pragma once

#include <string>
#include <vector>

namespace vantrel::test {

std::wstring WideFromUtf8(const std::string& utf8);
std::string Utf8FromWide(const std::wstring& text);

// Text split at LF; a last line without LF counts, an empty text has none.
std::vector<std::wstring> SplitLines(const std::wstring& text);

}  // namespace vantrel::test
