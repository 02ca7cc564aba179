// Path vectors: splitting a path into components and joining them again,
// with the long-path and UNC roots held whole as the first component.
#include "foundation/PathVector.h"

#include <cstdlib>
#include <cwchar>

#include "foundation/utilexternal.h"

namespace {

constexpr wchar_t kLongPathPrefix[] = L"\\\\?\\";        // "\\?\"
constexpr wchar_t kLongUncPrefix[] = L"\\\\?\\UNC\\";     // "\\?\UNC\"
constexpr size_t kLongDriveRootUnits = 6;                 // "\\?\C:"
constexpr size_t kLongUncRootUnits = 7;                   // "\\?\UNC"

bool StartsWith(const std::wstring& text, const wchar_t* prefix) {
  return text.compare(0, wcslen(prefix), prefix) == 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// TokenVector

TokenVector::TokenVector(const std::wstring& text) { Split(text); }

void TokenVector::Parse(const std::wstring& text) {
  tokens.clear();
  Split(text);
}

void TokenVector::Split(const std::wstring& text) {
  // The text counts up to its first NUL, as a C string would.
  const wchar_t* p = text.c_str();
  const wchar_t* end = p + wcslen(p);
  while (p < end) {
    const wchar_t* next = std::char_traits<wchar_t>::find(p, static_cast<size_t>(end - p), separator);
    if (next == nullptr) next = end;
    if (next != p) tokens.emplace_back(p, next);
    p = next + (next < end ? 1 : 0);
  }
}

std::wstring TokenVector::Join(wchar_t sep) const {
  std::wstring result;
  result.reserve(256);
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (i != 0) result += sep;
    result += tokens[i];
  }
  return result;
}

bool TokenVector::Equals(const TokenVector& other) const {
  // std::wstring equality compares lengths and every unit; case counts.
  return separator == other.separator && tokens == other.tokens;
}

// ---------------------------------------------------------------------------
// PathVector

PathVector::PathVector(const std::wstring& text) { PathVector::Parse(text); }

void PathVector::Parse(const std::wstring& text) {
  if (text.empty()) return;
  const size_t length = text.size();

  if (length >= kLongDriveRootUnits && StartsWith(text, kLongPathPrefix)) {
    size_t prefix;
    if (text[5] == L':') {
      prefix = kLongDriveRootUnits;
    } else if (length <= 9 || !StartsWith(text, kLongUncPrefix)) {
      return;  // "\\?\" forms other than a drive or UNC are not paths we split.
    } else {
      prefix = kLongUncRootUnits;
    }
    tokens.clear();
    tokens.push_back(text.substr(0, prefix));
    // The unit after the root is its separator; "\\?\C:" alone has no rest.
    if (length > prefix + 1) Split(text.substr(prefix + 1));
    return;
  }

  if (length >= 3 && text[0] == L'\\' && text[1] == L'\\') {
    tokens.clear();
    tokens.push_back(L"\\");
    Split(text.substr(2));
    return;
  }

  TokenVector::Parse(text);
}

// ---------------------------------------------------------------------------
// CanonicalPathVector

CanonicalPathVector::CanonicalPathVector(const PathVector& other) {
  CanonicalPathVector::Parse(other.ToString());
}

void CanonicalPathVector::Parse(const std::wstring& text) {
  if (text.empty()) return;
  wchar_t* full = GetFullPathNormalized(text.c_str());
  PathVector::Parse(full != nullptr ? std::wstring(full) : std::wstring());
  free(full);
}

bool CanonicalPathVector::Equals(const PathVector& other) const {
  if (!other.IsCanonical()) {
    CanonicalPathVector canonical(other);
    return TokenVector::Equals(canonical);
  }
  return TokenVector::Equals(other);
}
