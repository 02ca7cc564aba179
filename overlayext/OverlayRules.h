// The decisions of the three icon overlays, apart from COM: whether the
// "EnableOverlay" switch is on, whether a path is a member of the folder
// overlays or of the Done overlay, and which picture an overlay names. The
// COM classes (IconOverlayBase.h) are thin shells over these functions, and
// tests call them directly. Nothing is cached: every call reads the marker
// file, the identity stream, the user name and the switch afresh, so a
// change on disk or in the registry shows at the next question (only the
// switch's key is held open, for its value to cost one query). The switch
// is read first: with the overlays off, no question touches the disk.
#pragma once

#include <windows.h>

#include <string>

// The overlay icon files that may lie beside the DLL, indexed by an
// overlay's icon index: "done.ico", "ro.ico", "rw.ico".
constexpr int kOverlayIconCount = 3;
extern const wchar_t* const OverlayIconFiles[kOverlayIconCount];

// The per-user switch: DWORD "EnableOverlay" under
// HKEY_CURRENT_USER\Software\Vantrel\Sync. On only when the value can be
// read, is stored as REG_DWORD and is not 0; a missing key or value, or a
// value of another type (a REG_SZ "1" or "0" among them), is off.
bool IsOverlayEnabled();

// The extension of the last component of path: a pointer just past the
// last "." when that comes after the last "\" (the empty text for a
// trailing "."), else null. Null for a null path.
const wchar_t* FindExtension(const wchar_t* path);

// True when path names an existing item that is not a folder. The path is
// looked up in its long form where the plain one would be refused or
// altered (LongPathForm).
bool IsExistingFile(const std::wstring& path);

// The folder overlays (read-only: expectedType 1, read-write: 2): path is
// itself a sync folder of that type, owned by exactly the current Windows
// user (case counts, an empty owner does not), and overlays are enabled.
bool IsFolderOverlayMember(const std::wstring& path, int expectedType);

// The Done overlay: path is an existing file of at least 5 characters, not
// a placeholder (extension exactly "vxln"), whose nearest sync folder above
// it is in selective-sync mode and owned by exactly the current user, and
// overlays are enabled.
bool IsDoneOverlayMember(const std::wstring& path);

// GetOverlayInfo without COM. The candidate is the icon file of iconIndex
// in the folder of modulePath; when it exists its path goes to iconFile
// with flags ISIOI_ICONFILE and index untouched, else modulePath itself
// with index = iconIndex and flags ISIOI_ICONFILE | ISIOI_ICONINDEX.
// Never writes more than cchMax characters (terminator included) into
// iconFile: when the chosen path does not fit, the answer is
// HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER), iconFile holds the empty
// text and index and flags are untouched, so the shell never gets a cut
// path. E_POINTER for a null iconFile, index or flags; E_INVALIDARG for a
// cchMax below 1.
HRESULT ChooseOverlayIcon(const std::wstring& modulePath, int iconIndex, wchar_t* iconFile,
                          int cchMax, int* index, DWORD* flags);
