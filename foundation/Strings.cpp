// The text layer: growable buffers, adoption of heap strings, UTF-8 / UTF-16
// conversion, pattern replacement, the user's name and SID, and C-string
// helpers.
// Conversion failures end as empty strings; nothing here reports an error.
#include "foundation/Strings.h"

#include <sddl.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>

// ---------------------------------------------------------------------------
// GrowBuffer

GrowBuffer::GrowBuffer(GrowBuffer&& other) noexcept
    : data(other.data), capacity(other.capacity), length(other.length) {
  // The source is emptied so that its destructor's Free finds null; otherwise the block now owned
  // here would be freed twice.
  other.data = nullptr;
  other.capacity = 0;
  other.length = 0;
}

GrowBuffer& GrowBuffer::operator=(GrowBuffer&& other) noexcept {
  // Without this test a self-move would free the content and then take over the cleared fields.
  if (this != &other) {
    Free();
    data = other.data;
    capacity = other.capacity;
    length = other.length;
    other.data = nullptr;
    other.capacity = 0;
    other.length = 0;
  }
  return *this;
}

namespace {

// Reallocates to newCapacity elements; false (buffer untouched) when the
// byte size overflows or the heap refuses.
bool ReallocTo(GrowBuffer& b, size_t newCapacity, size_t elementSize) {
  // Dividing the limit tests the product without computing it, so a wrapped, too small byte size
  // never reaches realloc.
  if (elementSize != 0 && newCapacity > SIZE_MAX / elementSize) return false;
  void* block = realloc(b.data, newCapacity * elementSize);
  // On failure realloc leaves the old block valid, so data and capacity change only after this
  // test.
  if (block == nullptr && newCapacity * elementSize != 0) return false;
  b.data = static_cast<char*>(block);
  b.capacity = newCapacity;
  return true;
}

}  // namespace

bool GrowBuffer::Grow(size_t count, size_t elementSize) {
  if (count > SIZE_MAX - length) return false;
  const size_t needed = length + count;
  if (capacity >= needed) return true;
  // Doubling keeps repeated small appends cheap. With capacity and length 16, adding 1 gives 32,
  // while adding 40 needs 56 and gets exactly that; a first element in an empty buffer gives 16.
  size_t newCapacity = capacity <= SIZE_MAX / 2 ? 2 * capacity : SIZE_MAX;
  if (newCapacity < needed) newCapacity = needed;
  if (newCapacity < kMinCapacity) newCapacity = kMinCapacity;
  return ReallocTo(*this, newCapacity, elementSize);
}

bool GrowBuffer::Append(const void* src, size_t count, size_t elementSize) {
  // src must not point into this buffer, because growing may move the block and leave src
  // dangling.
  if (!Grow(count, elementSize)) return false;
  if (count != 0) memcpy(data + length * elementSize, src, count * elementSize);
  length += count;
  return true;
}

// The new elements count as in use at once, so the caller must fill them. The pointer holds only
// until the next operation that reallocates or releases the block.
void* GrowBuffer::Extend(size_t count, size_t elementSize) {
  if (!Grow(count, elementSize)) return nullptr;
  char* first = data + length * elementSize;
  length += count;
  return first;
}

bool GrowBuffer::PushByte(char c) {
  if (!Grow(1, 1)) return false;
  data[length++] = c;
  return true;
}

char* GrowBuffer::Detach() {
  // Room for the terminator is requested even when nothing is held, so an empty buffer hands out
  // an empty string, not null. If this fails, the buffer keeps its block and content.
  if (!Grow(1, 1)) return nullptr;
  data[length] = '\0';
  char* block = data;
  data = nullptr;
  capacity = 0;
  length = 0;
  return block;
}

wchar_t* GrowBuffer::DetachWide() {
  if (!Grow(1, sizeof(wchar_t))) return nullptr;
  WideData()[length] = L'\0';
  wchar_t* block = WideData();
  data = nullptr;
  capacity = 0;
  length = 0;
  return block;
}

void* GrowBuffer::Take(size_t* outLength) {
  void* block = data;
  // This is a count of elements, not bytes; the block itself is null when nothing was ever
  // allocated.
  if (outLength != nullptr) *outLength = length;
  data = nullptr;
  capacity = 0;
  length = 0;
  return block;
}

bool GrowBuffer::Reserve(size_t n) {
  // The capacity test comes first, so a request for 0 never drops content.
  if (capacity >= n) return true;
  // The element size is 1, so this suits byte buffers only; for wider elements the capacity would
  // claim more than the block holds.
  return ReallocTo(*this, n < kMinCapacity ? kMinCapacity : n, 1);
}

// This can also shrink spare room: with length 20 and capacity 64, n = 5 is raised to 20. A null
// answer for a nonzero n means that the old block is still held.
void* GrowBuffer::SetCapacity(size_t n, size_t elementSize) {
  if (n == 0) {
    Free();
    return nullptr;
  }
  if (n < length) n = length;  // never cut off elements in use
  if (n < kMinCapacity) n = kMinCapacity;
  if (!ReallocTo(*this, n, elementSize)) return nullptr;
  return data;
}

void GrowBuffer::Adopt(void* block, size_t n) {
  // Handing back the block already held must not free it; then only the counts change.
  if (block != data) free(data);
  data = static_cast<char*>(block);
  length = n;
  capacity = n;
}

void GrowBuffer::DropLast() {
  if (length != 0) --length;
}

void GrowBuffer::EraseAt(size_t index) {
  // This also covers an empty buffer, so the unsigned subtraction below cannot wrap.
  if (index >= length) return;
  char* at = data + index * kSlotSize;
  // The ranges may overlap, hence memmove. With 5 records and index 1, three records (48 bytes)
  // move from offset 32 to offset 16.
  memmove(at, at + kSlotSize, (length - index - 1) * kSlotSize);
  --length;
}

void* GrowBuffer::PushSlot() { return Extend(1, kSlotSize); }

void GrowBuffer::Free() {
  free(data);
  data = nullptr;
  capacity = 0;
  length = 0;
}

// ---------------------------------------------------------------------------
// Standard strings

namespace {

// Copies a malloc'ed string and frees it, also when the copy throws.
template <typename Char>
std::basic_string<Char> AdoptString(Char* p) {
  if (p == nullptr) return std::basic_string<Char>();
  std::basic_string<Char> s;
  try {
    s.assign(p);
  } catch (...) {
    free(p);
    throw;
  }
  free(p);
  return s;
}

}  // namespace

std::wstring AdoptWideString(wchar_t* p) { return AdoptString(p); }

std::string AdoptNarrowString(char* p) { return AdoptString(p); }

std::wstring WideFromNullable(const wchar_t* p) { return p == nullptr ? std::wstring() : std::wstring(p); }

std::wstring& AssignNullable(std::wstring& s, const wchar_t* p) {
  if (p == nullptr) {
    s.clear();
  } else {
    s.assign(p);
  }
  return s;
}

bool ReplaceFirst(std::wstring& s, const wchar_t* pattern, const wchar_t* replacement, size_t pos,
                  size_t* found) {
  // An empty pattern would match at every position, and ReplaceAll's loop would never run out of
  // matches.
  if (pattern == nullptr || *pattern == L'\0') {
    if (found != nullptr) *found = std::wstring::npos;
    return false;
  }
  const size_t at = s.find(pattern, pos);
  if (found != nullptr) *found = at;
  if (at == std::wstring::npos) return false;
  s.replace(at, wcslen(pattern), replacement != nullptr ? replacement : L"");
  return true;
}

bool ReplaceAll(std::wstring& s, const wchar_t* pattern, const wchar_t* replacement) {
  const size_t replacementLength = replacement != nullptr ? wcslen(replacement) : 0;
  size_t pos = 0;
  size_t found = 0;
  while (pos < s.length() && ReplaceFirst(s, pattern, replacement, pos, &found)) {
    // For "aXbX" with X replaced by "XY", the first match at 1 moves pos to 3, past the inserted
    // X; the next match at 4 moves it to 6, the new length, and the loop ends.
    pos = found + replacementLength;
  }
  return pos != 0;
}

// ---------------------------------------------------------------------------
// Conversions

wchar_t* Utf8ToWideAlloc(const char* text) {
  // A count of -1 includes the terminator in the measured size: "abc" needs 4.
  int needed = text != nullptr ? MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0) : 0;
  // A failed measurement answers 0; the block still needs room for the
  // terminator written below.
  if (needed < 1) needed = 1;
  wchar_t* out = static_cast<wchar_t*>(calloc(static_cast<size_t>(needed), sizeof(wchar_t)));
  if (out == nullptr) return nullptr;
  if (text == nullptr || MultiByteToWideChar(CP_UTF8, 0, text, -1, out, needed) <= 0) out[0] = L'\0';
  return out;
}

std::wstring Utf8ToWide(const char* text) { return AdoptWideString(Utf8ToWideAlloc(text)); }

std::wstring Utf8ToWide(const std::string& text) { return Utf8ToWide(text.c_str()); }

char* WideToUtf8Alloc(const wchar_t* text, size_t* outLength) {
  // Set first, so that every later return, null included, leaves a defined length.
  if (outLength != nullptr) *outLength = 0;
  int needed = text != nullptr ? WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr) : 0;
  if (needed < 1) needed = 1;
  char* out = static_cast<char*>(malloc(static_cast<size_t>(needed)));
  if (out == nullptr) return nullptr;
  const int written =
      text != nullptr ? WideCharToMultiByte(CP_UTF8, 0, text, -1, out, needed, nullptr, nullptr) : 0;
  if (written <= 0) {
    out[0] = '\0';
    return out;
  }
  out[written - 1] = '\0';  // the count includes the terminator
  if (outLength != nullptr) *outLength = static_cast<size_t>(written - 1);
  return out;
}

std::string WideToUtf8(const wchar_t* text) { return AdoptNarrowString(WideToUtf8Alloc(text, nullptr)); }

std::string WideToUtf8(const std::wstring& text) { return WideToUtf8(text.c_str()); }

wchar_t* MultiByteToWideAlloc(UINT codePage, const char* bytes, size_t length, size_t* outLength) {
  if (bytes == nullptr) return nullptr;
  // This must precede the int range test, which would otherwise take the marker value for an
  // oversized length.
  if (length == static_cast<size_t>(-1)) length = strlen(bytes);
  // The Windows functions take the count as an int: a longer input would be
  // cut to some other count (or to -1, "up to the NUL"), so it converts to
  // nothing instead.
  const int count = length <= static_cast<size_t>(INT_MAX) ? static_cast<int>(length) : 0;
  const UINT page = codePage == 0 ? CP_UTF8 : codePage;

  int n = count > 0 ? MultiByteToWideChar(page, 0, bytes, count, nullptr, 0) : 0;
  if (n < 0) n = 0;
  // An explicit count adds no terminator to n, hence the extra element.
  wchar_t* out = static_cast<wchar_t*>(calloc(static_cast<size_t>(n) + 1, sizeof(wchar_t)));
  if (out == nullptr) return nullptr;
  int converted = n > 0 ? MultiByteToWideChar(page, 0, bytes, count, out, n) : 0;
  if (converted <= 0 && count > 0) {
    // Not valid in the first code page: read the bytes as ANSI text.
    const int ansi = MultiByteToWideChar(CP_ACP, 0, bytes, count, nullptr, 0);
    converted = 0;
    if (ansi > 0) {
      // A smaller or equal ANSI result fits the first block, which has n + 1 elements.
      if (ansi > n) {
        wchar_t* bigger = static_cast<wchar_t*>(realloc(out, (static_cast<size_t>(ansi) + 1) * sizeof(wchar_t)));
        if (bigger == nullptr) {
          free(out);
          return nullptr;
        }
        out = bigger;
      }
      converted = MultiByteToWideChar(CP_ACP, 0, bytes, count, out, ansi);
      if (converted < 0) converted = 0;
    }
  }
  out[converted] = L'\0';
  // Measured up to the first NUL, so the five bytes "ab\0cd" report 2, although all five were
  // converted.
  if (outLength != nullptr) *outLength = wcslen(out);
  return out;
}

std::wstring GetCurrentUserName() {
  wchar_t name[256];
  DWORD size = 256;
  if (!GetUserNameW(name, &size)) return std::wstring();
  name[255] = L'\0';
  return std::wstring(name);
}

std::wstring CurrentUserSidText() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return std::wstring();
  union {
    TOKEN_USER user;
    BYTE bytes[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  } info;
  DWORD length = 0;
  const BOOL got = GetTokenInformation(token, TokenUser, &info, sizeof info, &length);
  CloseHandle(token);
  wchar_t* sid = nullptr;
  if (!got || !ConvertSidToStringSidW(info.user.User.Sid, &sid)) return std::wstring();
  std::wstring text = sid;
  LocalFree(sid);
  return text;
}

// ---------------------------------------------------------------------------
// C strings

wchar_t* WideStrDup(const wchar_t* s) {
  if (s == nullptr) return nullptr;
  const size_t bytes = (wcslen(s) + 1) * sizeof(wchar_t);
  wchar_t* copy = static_cast<wchar_t*>(malloc(bytes));
  if (copy != nullptr) memcpy(copy, s, bytes);
  return copy;
}

wchar_t* WideStrNDup(const wchar_t* s, size_t n) {
  // The bound keeps the byte size from wrapping: with a 32-bit size_t the largest n is 0x7FFFFFFE,
  // which asks for 0xFFFFFFFE bytes.
  if (s == nullptr || n > SIZE_MAX / sizeof(wchar_t) - 1) return nullptr;
  wchar_t* copy = static_cast<wchar_t*>(malloc((n + 1) * sizeof(wchar_t)));
  if (copy == nullptr) return nullptr;
  // No terminator is looked for, so s must have n readable units.
  memcpy(copy, s, n * sizeof(wchar_t));
  copy[n] = L'\0';
  return copy;
}

wchar_t* ReplaceWideStrDup(wchar_t** slot, const wchar_t* text) {
  wchar_t* old = *slot;
  // Copying the slot's own text would read it while it is being replaced.
  if (text == nullptr || text == old) text = L"";
  *slot = WideStrDup(text);
  // Freed only after the copy, so text may point inside the old string. If the copy fails, the old
  // text is still freed and the slot holds null.
  free(old);
  return *slot;
}

void FreeAndNull(void** slot) {
  free(*slot);
  *slot = nullptr;
}

wchar_t* SplitAtBackslash(wchar_t* s) {
  if (s == nullptr) return nullptr;
  // Cuts s in place, so s must be writable: "a\b\c" becomes "a" and the answer is "b\c". The
  // answer points into the same block and must not be freed on its own. Without a backslash s
  // stays unchanged.
  wchar_t* at = wcschr(s, L'\\');
  if (at == nullptr) return nullptr;
  *at = L'\0';
  return at + 1;
}

// The bound is tested before each read, so s needs no terminator within its first n units.
size_t WideStrNLen(const wchar_t* s, size_t n) {
  size_t i = 0;
  while (i < n && s[i] != L'\0') ++i;
  return i;
}

size_t StrNLen(const char* s, size_t n) {
  size_t i = 0;
  while (i < n && s[i] != '\0') ++i;
  return i;
}

int WideStrCmp(const wchar_t* a, const wchar_t* b) {
  for (;; ++a, ++b) {
    // Code units are compared, not code points: U+10000 starts with the unit 0xD800 and so sorts
    // before U+FFFD.
    const unsigned ua = static_cast<uint16_t>(*a);
    const unsigned ub = static_cast<uint16_t>(*b);
    if (ua != ub) return ua < ub ? -1 : 1;
    // Both strings ended together. When only one ends, its 0 is the smaller unit above, so "ab"
    // sorts before "abc".
    if (ua == 0) return 0;
  }
}
