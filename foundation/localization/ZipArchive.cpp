// The in-memory zip reader of the language archive (see ZipArchive.h).
#include "foundation/localization/ZipArchive.h"

#include <climits>
#include <cstring>
#include <new>

#include "foundation/LogFile.h"
#include "foundation/ScopedLock.h"
#include "foundation/Strings.h"

namespace {

// Trace level of the archive reader's failure reports.
constexpr int kZipTraceLevel = 0x800;

// minizip's buffer for one member name.
constexpr uLong kNameBufferSize = 260;

// unzLocateFile: compare ASCII letters without regard to case.
constexpr int kCaseInsensitive = 2;

// Deflate cannot expand data by more than about 1032 to 1; a member that
// claims more than that of its compressed bytes is damaged, and taking its
// word would mean a huge allocation.
constexpr uint64_t kMaxDeflateRatio = 1032;
// Flat allowance on top of the ratio, which matters most for tiny members: 10 compressed bytes may
// claim up to 10 * 1032 + 1024 = 11344 bytes.
constexpr uint64_t kInflateSlack = 1024;

MemoryZipStream* AsStream(voidpf stream) { return static_cast<MemoryZipStream*>(stream); }

// Never negative, because reads and seeks keep cur at or after base; with a null block both are
// null and the result is 0.
uint64_t Position(const MemoryZipStream* s) { return static_cast<uint64_t>(s->cur - s->base); }

// Whether the member's declared uncompressed size can come from the
// compressed bytes that the archive holds for it.
bool PlausibleSize(const unz_file_info& info, uint64_t archiveSize) {
  // unzReadCurrentFile returns its byte count as an int, with negative values for errors, so a
  // larger member could not be told from a failure.
  if (info.uncompressed_size > static_cast<uLong>(INT_MAX)) return false;
  if (info.compressed_size > archiveSize) return false;
  // Method 0 is stored data, which cannot be larger than its bytes in the archive. The product is
  // formed in 64 bits because kMaxDeflateRatio is uint64_t, so it does not wrap where uLong has
  // 32.
  const uint64_t limit = info.compression_method == 0
                             ? info.compressed_size
                             : info.compressed_size * kMaxDeflateRatio + kInflateSlack;
  return info.uncompressed_size <= limit;
}

}  // namespace

voidpf ZCALLBACK MemoryZipOpen(voidpf, const char* filename, int) {
  return const_cast<char*>(filename);
}

uLong ZCALLBACK MemoryZipRead(voidpf, voidpf stream, void* buffer, uLong count) {
  MemoryZipStream* s = AsStream(stream);
  const uint64_t left = s->size - Position(s);
  // Compared in 64 bits before narrowing, so the cast only sees a value below count. With 100
  // bytes in the block, position 90 and count 32, n is 10.
  const uLong n = left < count ? static_cast<uLong>(left) : count;
  // The end of the block is a plain zero-byte read, not an error. Leaving here also keeps memcpy
  // away from the null pointer of an empty block.
  if (n == 0) {
    s->error = 0;
    return 0;
  }
  std::memcpy(buffer, s->cur, n);
  s->cur += n;
  return n;
}

uLong ZCALLBACK MemoryZipWrite(voidpf, voidpf, const void*, uLong) { return 0; }

long ZCALLBACK MemoryZipTell(voidpf, voidpf stream) {
  return static_cast<long>(Position(AsStream(stream)));
}

long ZCALLBACK MemoryZipSeek(voidpf, voidpf stream, uLong offset, int origin) {
  MemoryZipStream* s = AsStream(stream);
  // The target is worked out as an offset and checked against the block
  // before any pointer is formed from it.
  uint64_t target;
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET:
      target = offset;
      break;
    case ZLIB_FILEFUNC_SEEK_CUR:
      target = Position(s) + offset;
      break;
    case ZLIB_FILEFUNC_SEEK_END:
      // The offset is unsigned, so from the end only 0 passes the check below.
      target = s->size + offset;
      break;
    default:
      return -1;
  }
  // A target equal to size is allowed: it is the end position, where the next read gives 0 bytes.
  if (target > s->size) return -1;
  s->cur = s->base + target;
  return 0;
}

int ZCALLBACK MemoryZipClose(voidpf, voidpf) { return 0; }

int ZCALLBACK MemoryZipError(voidpf, voidpf stream) {
  return static_cast<int>(AsStream(stream)->error);
}

std::wstring ZipMemberName(const char* buffer, uLong bufferSize, uLong nameLength) {
  const size_t stored = nameLength < bufferSize ? nameLength : bufferSize;
  return Utf8ToWide(std::string(buffer, StrNLen(buffer, stored)));
}

zlib_filefunc_def MemoryZipFunctions() {
  zlib_filefunc_def functions;
  functions.zopen_file = MemoryZipOpen;
  functions.zread_file = MemoryZipRead;
  functions.zwrite_file = MemoryZipWrite;
  functions.ztell_file = MemoryZipTell;
  functions.zseek_file = MemoryZipSeek;
  functions.zclose_file = MemoryZipClose;
  functions.zerror_file = MemoryZipError;
  functions.opaque = nullptr;
  return functions;
}

ZipArchive::ZipArchive() { InitializeCriticalSection(&lock); }

ZipArchive::~ZipArchive() {
  // The handle holds the address of stream, so it is closed here, while stream and data still
  // exist; members are destroyed only after this body.
  if (zip != nullptr) unzClose(zip);
  DeleteCriticalSection(&lock);
}

void ZipArchive::Open(std::shared_ptr<ResourceData> block) {
  // The old handle goes first, since it reads through stream and the block that are replaced
  // below.
  if (zip != nullptr) {
    unzClose(zip);
    zip = nullptr;
  }
  names.clear();
  // stream keeps only raw pointers into the block, so this shared ownership is what keeps the
  // bytes alive while the archive is open.
  data = std::move(block);
  if (data == nullptr) {
    lastError = DataNotLoaded;
    return;
  }
  if (data->GetStatus() != DataLoaded) {
    lastError = data->GetStatus();
    return;
  }
  const uint8_t* bytes = static_cast<const uint8_t*>(data->GetData());
  stream.base = bytes;
  stream.size = bytes != nullptr ? data->GetSize() : 0;
  stream.cur = bytes;
  stream.error = 0;

  zlib_filefunc_def functions = MemoryZipFunctions();
  // minizip copies the function table, so a local one will do, but it keeps the address of stream.
  // The object must therefore stay where it is while zip is open.
  zip = unzOpen2(reinterpret_cast<const char*>(&stream), &functions);
  if (zip == nullptr) {
    lastError = ZipOpenFailed;
    return;
  }
  if (unzGoToFirstFile(zip) != UNZ_OK) return;
  do {
    unz_file_info info;
    char name[kNameBufferSize];
    if (unzGetCurrentFileInfo(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK) {
      // In a do-while, continue jumps to the condition, so an unreadable entry is skipped and the
      // walk still advances.
      continue;
    }
    names.push_back(ZipMemberName(name, sizeof name, info.size_filename));
  } while (unzGoToNextFile(zip) == UNZ_OK);
}

bool ZipArchive::ReadEntry(const std::wstring& name, std::vector<uint8_t>& out) {
  // The handle has one current member and stream one read position, so locating, opening, reading
  // and closing must run as one unit.
  ScopedLock guard(&lock);
  // Only one slash goes: "/a/b" becomes "a/b", while "//a" becomes "/a".
  const std::wstring member = (!name.empty() && name[0] == L'/') ? name.substr(1) : name;
  const std::string utf8 = WideToUtf8(member);

  int rc = unzLocateFile(zip, utf8.c_str(), kCaseInsensitive);
  if (rc != UNZ_OK) {
    TraceNoOp(kZipTraceLevel, L"ZIP: Can't locate [%s] in zip, error %d.", member.c_str(), rc);
    lastError = ZipMemberNotFound;
    return false;
  }
  unz_file_info info;
  rc = unzGetCurrentFileInfo(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0);
  if (rc != UNZ_OK) {
    TraceNoOp(kZipTraceLevel, L"ZIP: Can't get info from zip for [%s], error %d.", member.c_str(), rc);
    lastError = ZipMemberOpenFailed;
    return false;
  }
  rc = unzOpenCurrentFile(zip);
  if (rc != UNZ_OK) {
    TraceNoOp(kZipTraceLevel, L"ZIP: Can't open [%s] from zip, error %d.", member.c_str(), rc);
    lastError = ZipMemberOpenFailed;
    return false;
  }

  // Stays negative for an implausible size and for a failed allocation, so both end in the same
  // branch as a read error from minizip.
  int got = -1;
  if (PlausibleSize(info, stream.size)) {
    try {
      out.assign(info.uncompressed_size, 0);
      got = unzReadCurrentFile(zip, out.empty() ? nullptr : out.data(),
                               static_cast<unsigned>(out.size()));
    } catch (const std::bad_alloc&) {
      got = -1;
    }
  }
  // Closed whatever the read gave, so that no member stays open in the shared handle for the next
  // call.
  const int closed = unzCloseCurrentFile(zip);
  if (closed != UNZ_OK) {
    TraceNoOp(kZipTraceLevel, L"ZIP: Can't close [%s] in zip, error %d.", member.c_str(), closed);
  }
  // Zero is a success: an empty member gives an empty vector.
  if (got < 0) {
    TraceNoOp(kZipTraceLevel, L"ZIP: Read [%s] from zip is empty.", member.c_str());
    lastError = ZipReadFailed;
    out.clear();
    return false;
  }
  lastError = ZipOk;
  return true;
}
