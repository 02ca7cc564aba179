// The class identifiers of the system's seven COM classes and the version
// text. The identifier of class index i reads
// {581FFAxx-FC33-0009-0502-95003A5CDE89}, xx the two upper-case hexadecimal
// digits of i, with the version 2.5.9 built in as 9, 5, 2. Every DLL holds
// them twice: as GUID constants, which DllGetClassObject compares (all 16
// bytes), and as texts, which the registration writes and removes. Both
// forms are compile-time constants made from one recipe, so they cannot
// disagree and need no start-up work; MakeClsidString and GetVersionString
// format the same texts at run time.
#pragma once

#include <windows.h>

#include <string>

#include "foundation/Version.h"

// Indices of the system's COM classes.
enum ClsidIndex : unsigned {
  kClsidIndexContextMenuUser = 0,     // ShellContextMenu, per-user registration
  kClsidIndexFileIconUser = 1,        // ShellFileIcon, per-user registration
  kClsidIndexRWFolderOverlay = 2,     // ShellRWFolderOverlayIcon
  kClsidIndexROFolderOverlay = 3,     // ShellROFolderOverlayIcon
  kClsidIndexDoneOverlay = 4,         // ShellDoneOverlayIcon
  kClsidIndexContextMenuMachine = 5,  // ShellContextMenu, machine-wide registration
  kClsidIndexFileIconMachine = 6,     // ShellFileIcon, machine-wide registration
};
constexpr unsigned kClsidCount = 7;

// The class identifier of an index; only its low 8 bits count, as in the
// text form.
constexpr GUID ClsidForIndex(unsigned index) {
  return GUID{0x581FFA00ul + (index & 0xFFu),
              0xFC33,
              static_cast<unsigned short>(vantrel::kVersionPatch),
              {static_cast<unsigned char>(vantrel::kVersionMinor),
               static_cast<unsigned char>(vantrel::kVersionMajor), 0x95, 0x00, 0x3A, 0x5C, 0xDE,
               0x89}};
}

inline constexpr GUID kClsidShellContextMenuUser = ClsidForIndex(kClsidIndexContextMenuUser);
inline constexpr GUID kClsidShellFileIconUser = ClsidForIndex(kClsidIndexFileIconUser);
inline constexpr GUID kClsidShellRWFolderOverlayIcon = ClsidForIndex(kClsidIndexRWFolderOverlay);
inline constexpr GUID kClsidShellROFolderOverlayIcon = ClsidForIndex(kClsidIndexROFolderOverlay);
inline constexpr GUID kClsidShellDoneOverlayIcon = ClsidForIndex(kClsidIndexDoneOverlay);
inline constexpr GUID kClsidShellContextMenuMachine = ClsidForIndex(kClsidIndexContextMenuMachine);
inline constexpr GUID kClsidShellFileIconMachine = ClsidForIndex(kClsidIndexFileIconMachine);

// "{581FFA00-FC33-0009-0502-95003A5CDE89}": 38 characters.
constexpr size_t kClsidTextLength = 38;

namespace clsid_detail {

struct ClsidTextTable {
  wchar_t text[kClsidCount][kClsidTextLength + 1];
};

constexpr wchar_t HexDigit(unsigned value) {
  return static_cast<wchar_t>(value < 10 ? L'0' + value : L'A' + (value - 10));
}

// Writes `digits` upper-case hexadecimal digits of value at out[at...].
constexpr size_t PutHex(wchar_t* out, size_t at, unsigned long value, int digits) {
  for (int i = digits - 1; i >= 0; --i) out[at++] = HexDigit((value >> (4 * i)) & 0xFu);
  return at;
}

// The text form of a GUID, braces and hyphens included.
constexpr void GuidText(const GUID& guid, wchar_t* out) {
  size_t at = 0;
  out[at++] = L'{';
  at = PutHex(out, at, guid.Data1, 8);
  out[at++] = L'-';
  at = PutHex(out, at, guid.Data2, 4);
  out[at++] = L'-';
  at = PutHex(out, at, guid.Data3, 4);
  out[at++] = L'-';
  at = PutHex(out, at, guid.Data4[0], 2);
  at = PutHex(out, at, guid.Data4[1], 2);
  out[at++] = L'-';
  for (int i = 2; i < 8; ++i) at = PutHex(out, at, guid.Data4[i], 2);
  out[at++] = L'}';
  out[at] = L'\0';
}

constexpr ClsidTextTable MakeClsidTextTable() {
  ClsidTextTable table{};
  for (unsigned i = 0; i < kClsidCount; ++i) GuidText(ClsidForIndex(i), table.text[i]);
  return table;
}

inline constexpr ClsidTextTable kClsidTexts = MakeClsidTextTable();

}  // namespace clsid_detail

// ClsidStrings[i] is the text of class index i, NUL-terminated:
// std::wstring(ClsidStrings[i]) == MakeClsidString(i).
inline constexpr const wchar_t (&ClsidStrings)[kClsidCount][kClsidTextLength + 1] =
    clsid_detail::kClsidTexts.text;

// The class-identifier text of an index (its low 8 bits), formatted with
// "{581FFA%02X-FC33-%04X-%02X%02X-95003A5CDE89}" from (index, 9, 5, 2).
std::wstring MakeClsidString(unsigned index);

// "2.5.9".
std::wstring GetVersionString();
