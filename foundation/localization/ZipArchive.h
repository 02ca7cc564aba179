// The zip reader of the language archive. It reads an archive that lies in
// memory (a ResourceData block) through minizip's unzip half, with I/O
// callbacks of its own that treat the block as the "file": nothing is
// copied, and each member is inflated once, straight into the caller's
// vector. Member names are UTF-8 in the archive and UTF-16 here.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <unzip.h>

#include "foundation/localization/ResourceData.h"

// The "file" that minizip reads: a read position inside one memory block.
struct MemoryZipStream {
  const uint8_t* base = nullptr;  // first byte of the archive
  uint64_t size = 0;              // the archive's byte count
  const uint8_t* cur = nullptr;   // read position, always within [base, base + size]
  uint32_t error = 0;             // what MemoryZipError reports
};

// minizip callbacks over a MemoryZipStream. The opaque argument is unused;
// the stream's address travels as the "file name" given to unzOpen2 and
// becomes the stream handle.
voidpf ZCALLBACK MemoryZipOpen(voidpf opaque, const char* filename, int mode);
uLong ZCALLBACK MemoryZipRead(voidpf opaque, voidpf stream, void* buffer, uLong count);
uLong ZCALLBACK MemoryZipWrite(voidpf opaque, voidpf stream, const void* buffer, uLong count);
long ZCALLBACK MemoryZipTell(voidpf opaque, voidpf stream);
// Moves within the block only: a target before its start or past its end
// answers -1 and leaves the position as it was.
long ZCALLBACK MemoryZipSeek(voidpf opaque, voidpf stream, uLong offset, int origin);
int ZCALLBACK MemoryZipClose(voidpf opaque, voidpf stream);
int ZCALLBACK MemoryZipError(voidpf opaque, voidpf stream);

// The callback table handed to unzOpen2, with a null opaque pointer.
zlib_filefunc_def MemoryZipFunctions();

// The member name that unzGetCurrentFileInfo left in a buffer of
// bufferSize bytes for a name of nameLength bytes (its size_filename).
// minizip terminates the name only when it is shorter than the buffer, so
// the name is taken by its length, cut to the buffer, and ends early only
// at a NUL inside it. The bytes are UTF-8.
std::wstring ZipMemberName(const char* buffer, uLong bufferSize, uLong nameLength);

// Results of ZipArchive::Open and ZipArchive::ReadEntry. Open stores the
// block's own non-zero status (DataStatus) instead when it is not loaded.
enum ZipResult : uint32_t {
  ZipOk = 0,
  ZipMemberNotFound = 1,
  ZipReadFailed = 2,
  ZipMemberOpenFailed = 3,
  ZipOpenFailed = 4,
};

class ZipArchive {
 public:
  ZipArchive();
  ~ZipArchive();
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;

  // Opens the archive held by the block and lists its members. The result
  // is in LastError(). Takes no lock: open before sharing the archive.
  void Open(std::shared_ptr<ResourceData> block);

  // The whole uncompressed member into out. One leading '/' of name is
  // ignored; ASCII letters match without regard to case. On failure
  // LastError() tells which step failed; out is emptied when the member's
  // data could not be read and left untouched for the earlier failures.
  // Safe to call from several threads at once.
  bool ReadEntry(const std::wstring& name, std::vector<uint8_t>& out);

  uint32_t LastError() const { return lastError; }
  // Member names in archive order.
  const std::vector<std::wstring>& Names() const { return names; }

 private:
  std::shared_ptr<ResourceData> data;
  unzFile zip = nullptr;
  MemoryZipStream stream;
  uint32_t lastError = ZipOk;
  std::vector<std::wstring> names;
  CRITICAL_SECTION lock;
};
