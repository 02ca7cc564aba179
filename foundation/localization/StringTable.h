// The UI string table of ShellMenuExt: 310 wide texts indexed by StringId,
// filled once per process from the built-in English texts (with the
// product's names put in for "%APPNAME%" and "%APPSHORTNAME%"), then from
// the translation that the user's locale selects and from the optional
// override file (Language.h). The extension itself reads the byte-size
// units (ids 0 to 6) and the five context-menu texts (ids 260 to 264); the
// other texts belong to the application's other screens.
//
// The table has no lock: the first context-menu object of the process
// fills it before anything reads it, and nothing changes it afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/strfmt.h"

constexpr uint32_t kStringCount = 310;

// Ids that the extension reads.
enum StringId : uint32_t {
  StrUnitB = 0,
  StrUnitEB = 1,
  StrUnitGB = 2,
  StrUnitKB = 3,
  StrUnitMB = 4,
  StrUnitPB = 5,
  StrUnitTB = 6,
  StrCancelReceiving = 260,
  StrRemoveFromAllDevices = 261,
  StrRemoveFromThisDevice = 262,
  StrShareWith = 263,
  StrSyncToThisDevice = 264,
};

inline constexpr wchar_t kAppNamePlaceholder[] = L"%APPNAME%";
inline constexpr wchar_t kAppShortNamePlaceholder[] = L"%APPSHORTNAME%";
inline constexpr wchar_t kAppName[] = L"Vantrel Sync";
inline constexpr wchar_t kAppShortName[] = L"Sync";

// The built-in texts: 7-bit ASCII, in id order, each ended by a NUL byte,
// the block closed by three more NUL bytes; the byte 0x01 inside a text
// stands for an embedded NUL.
extern const char BuiltinEnglishText[];
extern const size_t BuiltinEnglishTextSize;

// The built-in block widened to UTF-16, one unit per byte, 0x01 turned into
// NUL (filled by InitStringTable).
extern wchar_t BuiltinWideText[];
// The first unit of each built-in text in BuiltinWideText, and the number
// of its units before its terminator, embedded NULs counted.
extern const wchar_t* BuiltinStringText[kStringCount];
extern uint16_t BuiltinStringLength[kStringCount];

// The table itself. Entries never hold an embedded NUL.
extern std::wstring StringTable[kStringCount];

// Widens and splits the built-in block, then ResetStringsToEnglish.
void InitStringTable();
// The splitting step alone, over the widened block.
void SplitBuiltinStrings();
// Every entry := its built-in text up to its first NUL, names put in.
void ResetStringsToEnglish();
// "%APPNAME%" -> "Vantrel Sync", then "%APPSHORTNAME%" -> "Sync".
void SubstituteAppNames(std::wstring& text);
// The text of an entry; the empty text for an id outside the table.
const wchar_t* GetTableString(uint32_t id);

// The formatter's byte-size units (%Z, %z) as the table holds them: empty
// until the table is filled, then the loaded language's texts.
const wchar_t* StringTableByteSizeUnitText(ByteSizeUnit unit);
// Makes the formatter of this DLL take its byte-size units from the table.
// ShellMenuExt calls it once at start-up, before anything formats a size.
void UseStringTableForByteSizeUnits();
