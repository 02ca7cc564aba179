// The language text format and the two layers of texts that come from
// language files: a translation from the archive, paired line by line with
// the archive's english.txt, and the override file beside the host
// executable, made of pairs of an English line and its translation, with
// the report of what it did not cover (see Language.h).
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>
#include <string>
#include <vector>

#include "foundation/FileUtil.h"
#include "foundation/Strings.h"
#include "foundation/localization/Language.h"

const char* LastReportHeader = nullptr;

namespace {

// Which ids a language file has given a text so far.
bool MatchedIds[kStringCount];

void ClearMatchedIds() { std::memset(MatchedIds, 0, sizeof MatchedIds); }

bool IsLineEnd(wchar_t c) { return c == L'\r' || c == L'\n'; }

// The first built-in text, among the ids not yet matched, that equals the
// length units at text (embedded NULs included); -1 when there is none.
// Lengths are compared first, so most texts are skipped unread.
int32_t FindUnmatchedBuiltin(const wchar_t* text, size_t length, int32_t from) {
  for (int32_t id = from; id < static_cast<int32_t>(kStringCount); ++id) {
    if (!MatchedIds[id] && BuiltinStringLength[id] == length &&
        std::wmemcmp(BuiltinStringText[id], text, length) == 0) {
      return id;
    }
  }
  return -1;
}

// Decodes n bytes followed by a NUL (the NUL is decoded too), skipping a
// UTF-8 byte-order mark.
wchar_t* DecodeLanguageBytes(const char* bytes, size_t n) {
  if (n >= 3 && static_cast<unsigned char>(bytes[0]) == 0xEF &&
      static_cast<unsigned char>(bytes[1]) == 0xBB && static_cast<unsigned char>(bytes[2]) == 0xBF) {
    bytes += 3;
    n -= 3;
  }
  return MultiByteToWideAlloc(CP_UTF8, bytes, n + 1, nullptr);
}

// The host executable's path as a buffer of MAX_PATH units takes it (a
// longer path comes cut, as GetModuleFileNameW leaves it); empty when the
// path cannot be had, so that no file is looked for relative to the
// current folder.
std::wstring HostExecutablePath() {
  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  if (n == 0) return std::wstring();
  return std::wstring(path, n < MAX_PATH ? n : MAX_PATH - 1);
}

std::wstring BesideHost(const wchar_t* suffix) {
  const std::wstring host = HostExecutablePath();
  return host.empty() ? host : host + suffix;
}

void AppendBytes(GrowBuffer& report, const char* text) { report.Append(text, std::strlen(text), 1); }

}  // namespace

wchar_t* ReadZipEntryText(ZipArchive& zip, const std::wstring& memberName) {
  std::vector<uint8_t> bytes;
  zip.ReadEntry(memberName, bytes);
  try {
    bytes.push_back(0);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return DecodeLanguageBytes(reinterpret_cast<const char*>(bytes.data()), bytes.size() - 1);
}

wchar_t* UnescapeLanguageText(wchar_t* text) {
  const wchar_t* r = text;
  wchar_t* w = text;
  while (*r != L'\0') {
    if (*r == L'\\') {
      const wchar_t next = r[1];
      if (next == L'\0') break;  // a backslash that ends the text is dropped
      *w++ = next == L'n' ? L'\n' : next == L'r' ? L'\r' : next;
      r += 2;
    } else if (*r == L'|' && r[1] == L'|') {
      *w++ = L'\0';
      r += 2;
    } else {
      *w++ = *r++;
    }
  }
  *w = L'\0';
  return w;
}

void NextLanguageLine(std::wstring& line, wchar_t** cursor, size_t* length) {
  wchar_t* const start = *cursor;
  wchar_t* end = start;
  while (*end != L'\0' && !IsLineEnd(*end)) ++end;
  // The next line starts after the run of line ends; at the text's
  // terminator the cursor stays on it, so the caller sees the end.
  wchar_t* next = end;
  while (IsLineEnd(*next)) ++next;
  *cursor = next;
  if (end > start && end[-1] == L'*') --end;
  *end = L'\0';
  const wchar_t* const stop = UnescapeLanguageText(start);
  *length = static_cast<size_t>(stop - start);
  line.assign(start);
}

void ApplyLanguageFile(ZipArchive& zip, const std::wstring& memberName) {
  wchar_t* const translation = ReadZipEntryText(zip, memberName);
  wchar_t* const english = ReadZipEntryText(zip, kEnglishMemberName);
  if (translation != nullptr && english != nullptr) {
    ClearMatchedIds();
    wchar_t* translated = translation;
    wchar_t* original = english;
    std::wstring translatedLine;
    std::wstring englishLine;
    while (*translated != L'\0' && *original != L'\0') {
      size_t translatedLength = 0;
      NextLanguageLine(translatedLine, &translated, &translatedLength);
      SubstituteAppNames(translatedLine);
      // The unescaped English line stays in place at its old cursor, with
      // its embedded NULs.
      const wchar_t* const englishUnits = original;
      size_t englishLength = 0;
      NextLanguageLine(englishLine, &original, &englishLength);
      // Every id with this built-in text takes the line, not only the first.
      for (int32_t id = FindUnmatchedBuiltin(englishUnits, englishLength, 0); id >= 0;
           id = FindUnmatchedBuiltin(englishUnits, englishLength, id + 1)) {
        MatchedIds[id] = true;
        StringTable[id] = translatedLine;
      }
    }
  }
  std::free(translation);
  std::free(english);
}

void AppendLanguageReport(GrowBuffer& report, const char* header, const wchar_t* text,
                          int32_t length) {
  if (header != LastReportHeader) {
    if (LastReportHeader != nullptr) AppendBytes(report, "\r\n\r\n");
    AppendBytes(report, header);
    LastReportHeader = header;
  }
  bool wroteOrdinary = false;
  unsigned char lastOrdinary = 0;
  for (int32_t i = 0; i < length; ++i) {
    const wchar_t unit = text[i];
    if (unit == L'\0') {
      AppendBytes(report, "||");
    } else if (unit == L'\r') {
      AppendBytes(report, "\\r");
    } else if (unit == L'\n') {
      AppendBytes(report, "\\n");
    } else {
      // The report is single-byte text: a unit keeps its low 8 bits.
      lastOrdinary = static_cast<unsigned char>(unit & 0xFF);
      report.PushByte(static_cast<char>(lastOrdinary));
      wroteOrdinary = true;
    }
  }
  // A '*' keeps an empty text, or one that ends in a blank, readable as a line.
  if (length <= 0 || !wroteOrdinary || lastOrdinary == 0 || lastOrdinary == 9 || lastOrdinary == 32) {
    report.PushByte('*');
  }
  AppendBytes(report, "\r\n");
}

void ApplyLanguageOverride(const wchar_t* path) {
  if (path == nullptr || *path == L'\0') return;
  size_t size = 0;
  void* const raw = ReadWholeFile(path, size);
  if (raw == nullptr) return;
  wchar_t* const text = DecodeLanguageBytes(static_cast<const char*>(raw), size);
  std::free(raw);
  if (text == nullptr) return;

  bool expectEnglish = true;
  int32_t current = -1;
  ClearMatchedIds();
  GrowBuffer report;
  // Each report starts its sections afresh, also when an earlier report of
  // this process ended with the same header.
  LastReportHeader = nullptr;

  wchar_t* cursor = text;
  while (*cursor != L'\0') {
    wchar_t* const start = cursor;
    wchar_t* end = start;
    while (*end != L'\0' && !IsLineEnd(*end)) ++end;
    wchar_t* next = end;
    while (IsLineEnd(*next)) ++next;
    cursor = next;
    *end = L'\0';
    size_t length = static_cast<size_t>(UnescapeLanguageText(start) - start);
    if (length == 0) {
      expectEnglish = true;
      continue;
    }
    if (start[length - 1] == L'*') start[--length] = L'\0';
    if (expectEnglish) {
      current = FindUnmatchedBuiltin(start, length, 0);
      if (current >= 0) {
        MatchedIds[current] = true;
      } else {
        AppendLanguageReport(report, kUnknownStringsHeader, start, static_cast<int32_t>(length));
      }
      expectEnglish = false;
    } else {
      const bool keep = length == 1 && start[0] == L'?';
      if (!keep && current >= 0) StringTable[current].assign(start);
      expectEnglish = true;
    }
  }
  std::free(text);

  for (uint32_t id = 0; id < kStringCount; ++id) {
    if (std::wcscmp(StringTable[id].c_str(), BuiltinStringText[id]) == 0) {
      AppendLanguageReport(report, kUntranslatedStringsHeader, BuiltinStringText[id],
                           BuiltinStringLength[id]);
    }
  }
  const std::wstring reportPath = HostLanguageReportPath();
  if (report.length != 0 && !reportPath.empty()) {
    // A report that cannot be written changes nothing for the extension.
    WriteFileSafely(reportPath.c_str(), report.data, report.length);
  }
  report.Free();
}

std::wstring HostLanguageOverridePath() { return BesideHost(kOverrideFileSuffix); }

std::wstring HostLanguageReportPath() { return BesideHost(kOverrideReportSuffix); }
