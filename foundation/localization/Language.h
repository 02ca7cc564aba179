// Language loading for the UI string table: the choice of a translation
// from the user's locale, the list of languages that the archive (resource
// "BIN" 111) holds, the language text format of its members and of the
// override file, and the report that the override writes for translators.
//
// Language text format: UTF-8, optionally after the byte-order mark
// EF BB BF; lines end at CR, LF or the end, and any run of CR and LF
// separates two lines; one trailing '*' of a line is dropped (so a line can
// end in a blank or be empty); a backslash followed by 'n' is LF, by 'r' CR,
// by any other character that character; "||" is an embedded NUL.
//
// Language code: up to four ASCII letters packed little-endian into an
// int32 (the first letter in bits 0-7). The full code of a locale is its
// two language letters followed by its two country letters ("ptBR"), the
// short code the language letters alone ("pt"). 0 is English (the built-in
// texts), -1 no code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/Strings.h"
#include "foundation/localization/StringTable.h"
#include "foundation/localization/ZipArchive.h"

constexpr int32_t kEnglishLanguageCode = 0;
constexpr int32_t kNoLanguageCode = -1;
// A code packs at most this many letters; longer codes are cut.
constexpr size_t kMaxLanguageCodeLetters = 4;

inline constexpr wchar_t kEnglishMemberName[] = L"english.txt";
inline constexpr wchar_t kOverrideFileSuffix[] = L".lang.txt";
inline constexpr wchar_t kOverrideReportSuffix[] = L".log";

inline constexpr char kUnknownStringsHeader[] =
    "*******\r\nList of unknown strings in the language file:\r\n*******\r\n";
inline constexpr char kUntranslatedStringsHeader[] =
    "*******\r\nList of strings not found in the language file:\r\n*******\r\n";

struct LanguageEntry {
  char name[32];          // the language's name as the archive names it, NUL-terminated
  int32_t code;           // language code
  std::wstring fileName;  // archive member of the translation; empty for English
};

// Filled by BuildLanguageList; kept until the process ends.
extern std::vector<LanguageEntry> LanguageList;
// The section header that AppendLanguageReport wrote last; null before the
// first entry of each report.
extern const char* LastReportHeader;

// The codes of the user's locale.
void DetectLanguageCode(int32_t* fullCode, int32_t* shortCode);
// Applies the translation that code selects (a negative code: the user's
// locale decides) and then the override file beside the host executable.
void LoadLanguage(const int32_t& code);

void BuildLanguageList(ZipArchive& zip);
// Fills name and code from a member name "<name>!<code>.txt"; a name
// without '!' changes nothing.
void ParseLanguageFileName(LanguageEntry& entry, const std::string& utf8MemberName);
bool LanguageNameLess(const char* a, const char* b);
// Index of the first LanguageList entry with the code, or -1.
int32_t FindLanguage(int32_t code);
// The letters up to '.' or the end packed as a code; -1 for null or "".
int32_t ParseLanguageCode(const char* text);
// The override step of LoadLanguage alone.
void ApplyHostLanguageOverride();
// The host executable's path (GetModuleFileNameW(NULL), at most MAX_PATH
// units) followed by ".lang.txt": the override file; and followed by
// ".log": its report.
std::wstring HostLanguageOverridePath();
std::wstring HostLanguageReportPath();

// A member decoded to UTF-16 (after a byte-order mark, if any), in a block
// that the caller frees with free. A missing member gives an empty text;
// null only when memory runs out.
wchar_t* ReadZipEntryText(ZipArchive& zip, const std::wstring& memberName);
// Reads the line at *cursor: terminates and unescapes it in place, moves
// *cursor to the start of the next line (or leaves it on the text's
// terminator), stores the unescaped length, embedded NULs counted, in
// *length and the text up to its first NUL in line.
void NextLanguageLine(std::wstring& line, wchar_t** cursor, size_t* length);
// Unescapes text in place; returns the position of the new terminator.
wchar_t* UnescapeLanguageText(wchar_t* text);
// Pairs the member's lines with the lines of english.txt and stores each
// translation in every not yet matched id whose built-in text equals the
// English line.
void ApplyLanguageFile(ZipArchive& zip, const std::wstring& memberName);
// Applies the override file (pairs of an English line and its translation)
// and writes the report beside the host executable. No file: nothing.
void ApplyLanguageOverride(const wchar_t* path);
// One report line of length units of text, under header.
void AppendLanguageReport(GrowBuffer& report, const char* header, const wchar_t* text,
                          int32_t length);
