// The text layer shared by both extensions: the growable array that the
// formatter, the bencode writer and the language report write into; the
// adoption of heap C strings into standard strings; UTF-8 / UTF-16
// conversion over the Windows code-page functions; pattern replacement in
// wide strings; the current Windows user name; and small C-string and
// critical-section helpers.
//
// Every C string handed out here comes from the C runtime heap (malloc,
// calloc, realloc): the caller frees it with free, or passes it to
// AdoptWideString / AdoptNarrowString, which copy and free it.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>

// A growable array of elements of one fixed size (bytes, wide characters,
// 16-byte records), held in one C runtime heap block. Operations that add
// elements grow the block by the same rule: when capacity < length + n the
// capacity becomes max(2 * capacity, length + n), never less than 16
// elements. A buffer never shrinks on its own.
//
// The owner frees the block when the buffer goes away (or earlier through
// Free, Detach or Take). Buffers are moved, never copied.
//
// Adding operations answer failure (false / null) and leave the buffer as
// it was when the size would overflow or the heap refuses the block.
struct GrowBuffer {
  // Minimum capacity, in elements, of any block the buffer allocates.
  static constexpr size_t kMinCapacity = 16;
  // Element size of the record forms (EraseAt, PushSlot).
  static constexpr size_t kSlotSize = 16;

  char* data = nullptr;  // elements start here; null while nothing is held
  size_t capacity = 0;   // elements allocated
  size_t length = 0;     // elements in use

  GrowBuffer() = default;
  GrowBuffer(GrowBuffer&& other) noexcept;
  GrowBuffer& operator=(GrowBuffer&& other) noexcept;
  GrowBuffer(const GrowBuffer&) = delete;
  GrowBuffer& operator=(const GrowBuffer&) = delete;
  ~GrowBuffer() { Free(); }

  // The content seen as wide characters (for buffers of wchar_t).
  wchar_t* WideData() const { return reinterpret_cast<wchar_t*>(data); }

  // Makes room for count more elements by the growth rule.
  bool Grow(size_t count, size_t elementSize);
  // Copies count elements to the end.
  bool Append(const void* src, size_t count, size_t elementSize);
  // Adds count uninitialised elements; returns the first of them.
  void* Extend(size_t count, size_t elementSize);
  bool PushByte(char c);
  // Ends the content with a zero element and hands out the block (not
  // shrunk); the buffer is empty afterwards. Null only when the heap fails.
  char* Detach();
  wchar_t* DetachWide();
  // Hands out the block as it is (no terminator); the buffer is empty.
  void* Take(size_t* outLength);
  // Bytes. Nothing when capacity >= n already (so n = 0 does nothing);
  // otherwise capacity := max(n, 16).
  bool Reserve(size_t n);
  // n = 0 frees the block and answers null; otherwise capacity :=
  // max(n, 16) (never below length) and the block is answered.
  void* SetCapacity(size_t n, size_t elementSize);
  // Takes ownership of a heap block holding n elements. Whatever the
  // buffer held before is freed.
  void Adopt(void* block, size_t n);
  void DropLast();
  // 16-byte records: removes the record at index, moving the later ones
  // down.
  void EraseAt(size_t index);
  // 16-byte records: adds one uninitialised record and returns it.
  void* PushSlot();
  // Frees the block; the buffer is empty afterwards.
  void Free();

  // Appends formatted text (the formatter's own conversions, at most
  // 32,767 characters per call). Lives with the formatter in strfmt.cpp.
  void AppendFormat(const char* format, ...);
};

// Standard strings from heap C strings.
std::wstring AdoptWideString(wchar_t* p);
std::string AdoptNarrowString(char* p);
std::wstring WideFromNullable(const wchar_t* p);
std::wstring& AssignNullable(std::wstring& s, const wchar_t* p);

// Replaces the first occurrence of pattern at or after pos by replacement.
// found (when not null) receives its position, or npos. An empty pattern is
// never found.
bool ReplaceFirst(std::wstring& s, const wchar_t* pattern, const wchar_t* replacement,
                  size_t pos, size_t* found);
// Replaces every occurrence present before the call; the search resumes
// after each inserted text, so a replacement holding the pattern is not
// replaced again. True after a replacement.
bool ReplaceAll(std::wstring& s, const wchar_t* pattern, const wchar_t* replacement);

// UTF-8 / UTF-16. Failures give empty strings, never errors.
wchar_t* Utf8ToWideAlloc(const char* text);
std::wstring Utf8ToWide(const char* text);
std::wstring Utf8ToWide(const std::string& text);
std::string WideToUtf8(const wchar_t* text);
std::string WideToUtf8(const std::wstring& text);
char* WideToUtf8Alloc(const wchar_t* text, size_t* outLength);
// Decodes length bytes (strlen when length is (size_t)-1) with codePage
// (CP_UTF8 when 0), retrying with the ANSI code page when that gives
// nothing. Null bytes give null; a length beyond the int range of the
// Windows functions gives an empty string.
wchar_t* MultiByteToWideAlloc(UINT codePage, const char* bytes, size_t length, size_t* outLength);

// The Windows user name, or empty on any failure (also for a name of 256
// characters or more).
std::wstring GetCurrentUserName();
// The user of this process's token as a string SID ("S-1-5-21-…"), or empty
// when it cannot be read.
std::wstring CurrentUserSidText();

// C strings (malloc'd blocks; null in gives null out unless stated).
wchar_t* WideStrDup(const wchar_t* s);
wchar_t* WideStrNDup(const wchar_t* s, size_t n);
wchar_t* ReplaceWideStrDup(wchar_t** slot, const wchar_t* text);
void FreeAndNull(void** slot);
wchar_t* SplitAtBackslash(wchar_t* s);
size_t WideStrNLen(const wchar_t* s, size_t n);
size_t StrNLen(const char* s, size_t n);
// Compares 16-bit units as unsigned values: -1, 0 or 1.
int WideStrCmp(const wchar_t* a, const wchar_t* b);

inline size_t WideStrLen(const wchar_t* s) { return wcslen(s); }
inline int WideStrNCmp(const wchar_t* a, const wchar_t* b, size_t n) { return wcsncmp(a, b, n); }
inline const wchar_t* WideStrChr(const wchar_t* s, wchar_t c) { return wcschr(s, c); }
inline wchar_t* WideStrChr(wchar_t* s, wchar_t c) { return wcschr(s, c); }

inline void CriticalSectionInit(CRITICAL_SECTION* cs) { InitializeCriticalSection(cs); }
inline void CriticalSectionEnter(CRITICAL_SECTION* cs) { EnterCriticalSection(cs); }
inline void CriticalSectionLeave(CRITICAL_SECTION* cs) { LeaveCriticalSection(cs); }
inline void CriticalSectionDelete(CRITICAL_SECTION* cs) { DeleteCriticalSection(cs); }
