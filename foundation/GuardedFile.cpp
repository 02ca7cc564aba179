// Writing, verifying and safely replacing guarded bencode files.
//
// The entry is recognised only right after the opening "d"; readers also
// accept the key "file_guard" and lowercase digits, which older writers
// produced. The digest is computed before the target is opened, so a
// system without SHA-1 fails the write without truncating the file.
#include "foundation/GuardedFile.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>
#include <string>
#include <vector>

#include "foundation/BencEntity.h"
#include "foundation/Bencode.h"
#include "foundation/FileUtil.h"
#include "foundation/Hash.h"
#include "foundation/strfmt.h"

namespace {

// Both keys are ten characters long and both announce a 40-digit value, so the digits and the rest
// of the data begin at the same offsets whichever key a file carries.
constexpr char kGuardPrefix[] = "d10:.fileguard40:";
constexpr char kLegacyGuardPrefix[] = "d10:file_guard40:";
constexpr size_t kPrefixLength = sizeof(kGuardPrefix) - 1;  // 17
constexpr size_t kDigestLength = 20;
constexpr size_t kHeaderLength = kPrefixLength + 2 * kDigestLength;  // 57
// The entry added to the plain data: the header less the dictionary's "d".
constexpr size_t kEntryLength = kHeaderLength - 1;  // 56
static_assert(sizeof(kLegacyGuardPrefix) == sizeof(kGuardPrefix), "both keys fill the same place");

// Closes the handle on every way out of the scope. Copying is deleted because two owners would
// close the same handle twice.
class OwnedFile {
 public:
  explicit OwnedFile(HANDLE handle) : handle_(handle) {}
  ~OwnedFile() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  OwnedFile(const OwnedFile&) = delete;
  OwnedFile& operator=(const OwnedFile&) = delete;
  HANDLE Get() const { return handle_; }
  bool IsValid() const { return handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_;
};

// Answers -1 for anything that is not a hexadecimal digit, so the caller must test the result
// before combining two digits into a byte.
int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool WriteGuardedFile(const wchar_t* path, const char* data, size_t length) {
  // The length is tested first, so data may be null when length is 0.
  const bool guarded = length > 0 && data[0] == 'd';
  char header[60];
  if (guarded) {
    // The digest covers the plain data with its leading "d", the same bytes that ReadGuardedFile
    // puts back together before it hashes them.
    Sha1 sha1;
    const std::vector<uint8_t> digest = sha1.HashBuffer(data, length);
    if (digest.size() != kDigestLength) return false;
    // Any other count would shift the data behind the header, and the reader cuts at fixed
    // offsets.
    if (FormatToBufferA(header, sizeof(header), "d10:.fileguard40:%B", &digest) != int(kHeaderLength)) {
      return false;
    }
  }
  OwnedFile file(CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, CREATE_ALWAYS, FILE_FLAG_SEQUENTIAL_SCAN | FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.IsValid()) return false;
  uint32_t code = 0;
  if (guarded) {
    code = WriteFileAll(file.Get(), header, kHeaderLength);
    // The header already supplied the "d". Plain data of 8 bytes becomes 57 + 7 = 64 bytes in the
    // file.
    if (code == 0) code = WriteFileAll(file.Get(), data + 1, length - 1);
  } else if (length > 0) {
    code = WriteFileAll(file.Get(), data, length);
  }
  FlushFileBuffers(file.Get());
  return code == 0;
}

// Works in place: the entry is cut out of the block that ReadWholeFile returned, and length is
// lowered to match the plain data.
char* ReadGuardedFile(const wchar_t* path, size_t& length, int& error) {
  error = 0;
  char* data = static_cast<char*>(ReadWholeFile(path, length));
  if (data == nullptr) return nullptr;
  // The block always ends in a NUL, so data[0] is readable even when empty.
  if (data[0] != 'd' || length < kHeaderLength) return data;
  // The length test above guarantees 57 readable bytes, which covers this comparison and the digit
  // loop.
  if (std::memcmp(data, kGuardPrefix, kPrefixLength) != 0 &&
      std::memcmp(data, kLegacyGuardPrefix, kPrefixLength) != 0) {
    return data;
  }
  uint8_t stored[kDigestLength];
  for (size_t i = 0; i < kDigestLength; ++i) {
    const int high = HexDigitValue(data[kPrefixLength + 2 * i]);
    const int low = HexDigitValue(data[kPrefixLength + 2 * i + 1]);
    if (high < 0 || low < 0) {
      // Once the key is recognised, a bad digit means a damaged entry; the file is no longer
      // passed through as plain data.
      std::free(data);
      length = 0;
      error = kGuardedFileBadEntry;
      return nullptr;
    }
    // The digits "A3" give 10 * 16 + 3 = 163. Comparing bytes instead of text makes the case of
    // the digits irrelevant.
    stored[i] = uint8_t(high * 16 + low);
  }
  length -= kEntryLength;
  // For a 64-byte file length is now 8, and 7 bytes move from offset 57 to offset 1, right behind
  // the "d". The ranges overlap once more than 56 bytes move, hence memmove.
  std::memmove(data + 1, data + kHeaderLength, length - 1);
  data[length] = '\0';  // keeps the block NUL-terminated as ReadWholeFile made it
  Sha1 sha1;
  const std::vector<uint8_t> digest = sha1.HashBuffer(data, length);
  if (digest.size() != kDigestLength || std::memcmp(digest.data(), stored, kDigestLength) != 0) {
    std::free(data);
    length = 0;
    error = kGuardedFileBadEntry;
    return nullptr;
  }
  return data;
}

int LoadGuardedBencode(const wchar_t* path, BencEntity& out) {
  // Tested separately because ReadGuardedFile answers null for a missing file and an unreadable
  // one alike.
  if (!IsExistingFile(path)) return kGuardedLoadMissing;
  size_t length = 0;
  int error = 0;
  char* data = ReadGuardedFile(path, length, error);
  if (data == nullptr) return kGuardedLoadUnverified;
  // The parser must stop exactly at the end of the data, so bytes left over after a complete value
  // are refused too.
  const bool whole = ParseBencodeRange(data, out, data + length) == data + length;
  std::free(data);
  return whole ? kGuardedLoadOk : kGuardedLoadNotBencode;
}

bool SaveGuardedFile(const wchar_t* path, const char* data, size_t length, BencEntity& scratch) {
  const std::wstring newPath = FormatToStdWString(L"%s.new", path);
  const std::wstring oldPath = FormatToStdWString(L"%s.old", path);
  if (!WriteGuardedFile(newPath.c_str(), data, length)) return false;
  // Data that is not one complete bencode value stops here, although WriteGuardedFile stores it.
  // The ".new" file stays behind and the next save truncates it.
  if (LoadGuardedBencode(newPath.c_str(), scratch) != kGuardedLoadOk) return false;
  // A first save has nothing to keep.
  MoveFileReplacing(path, oldPath.c_str());
  return MoveFileReplacing(newPath.c_str(), path);
}

GuardedSaveRequest* MakeGuardedSaveRequest(const wchar_t* path, const void* data, size_t length) {
  if (path == nullptr || (length > 0 && data == nullptr)) return nullptr;
  const size_t pathLength = wcslen(path);
  const size_t capacity = sizeof(GuardedSaveRequest::path) / sizeof(wchar_t);
  // A cut path would save somewhere else.
  if (pathLength >= capacity) return nullptr;
  // Without this test the sum could wrap, and the copy below would run past a block that is too
  // small.
  if (length > SIZE_MAX - sizeof(GuardedSaveRequest)) return nullptr;
  auto* request = static_cast<GuardedSaveRequest*>(std::malloc(sizeof(GuardedSaveRequest) + length));
  if (request == nullptr) return nullptr;
  request->length = length;
  // Clearing the whole array also supplies the terminator, since pathLength is below capacity.
  std::wmemset(request->path, L'\0', capacity);
  std::wmemcpy(request->path, path, pathLength);
  if (length > 0) std::memcpy(reinterpret_cast<char*>(request) + sizeof(GuardedSaveRequest), data, length);
  return request;
}

DWORD WINAPI SaveGuardedFileThread(void* parameter) {
  auto* request = static_cast<GuardedSaveRequest*>(parameter);
  if (request == nullptr) return 0;
  // Declared outside the try block so that it can still be cleared after an exception.
  BencEntity scratch;
  const size_t capacity = sizeof(GuardedSaveRequest::path) / sizeof(wchar_t);
  // Nothing may leave a thread procedure; a save that runs out of memory
  // simply does not happen.
  try {
    // The path must end inside its array before it is used as a string, and the length must
    // survive the cast to size_t, which is narrower in a 32-bit build.
    if (std::wmemchr(request->path, L'\0', capacity) != nullptr && uint64_t(size_t(request->length)) == request->length) {
      SaveGuardedFile(request->path, reinterpret_cast<const char*>(request) + sizeof(GuardedSaveRequest),
                      size_t(request->length), scratch);
    }
  } catch (const std::bad_alloc&) {
  }
  // Placed after the try block so that the request is freed on the exception path as well.
  std::free(request);
  scratch.Clear();
  return 0;
}

// A path whose attributes cannot be queried, for whatever reason, counts as not existing.
bool IsExistingFile(const wchar_t* path) {
  const DWORD attributes = GetFileAttributesW(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool MoveFileReplacing(const wchar_t* from, const wchar_t* to) {
  return MoveFileExW(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED) != FALSE;
}
