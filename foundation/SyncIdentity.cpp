// Sync-folder identity and placeholder status readers (see SyncIdentity.h).
// Streams are opened by their "path:stream" names in the metadata open mode
// (read, existing only, sequential, full sharing; OpenMetadataFile keeps
// only disk files) and read in one go into a zero-filled buffer of the
// stream's size. Every path built here goes to the system in its long form
// when the plain one would be refused or altered (LongPathForm): a sync
// folder deep enough, or named with a trailing dot, is still found and
// read, and a placeholder named like a device ("aux.pdf.vxln") is read as
// itself, not as the device.
#include "foundation/SyncIdentity.h"

#include <windows.h>

#include <cstring>
#include <cwchar>

#include "foundation/BencEntity.h"
#include "foundation/Bencode.h"
#include "foundation/FileUtil.h"
#include "foundation/utilexternal.h"

namespace {

constexpr wchar_t kMarker[] = L"\\.sync\\ID";
constexpr size_t kMarkerLength = sizeof(kMarker) / sizeof(wchar_t) - 1;

// markerPath is in the caller's form; it may be rewritten into its long form.
bool IsMarker(std::wstring& markerPath) {
  ApplyLongPathForm(markerPath);
  const DWORD attributes = GetFileAttributesW(markerPath.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// What an open of a metadata stream found.
enum class StreamOpen {
  Opened,
  // The stream (or the item that would carry it) does not exist: only then
  // may an older stream form stand in for it.
  Missing,
  // It is there but cannot be had now: held without sharing while the
  // application rewrites it, access denied during a replace, a drive that
  // fails. An older form would show stale values as current. Something
  // that is no disk file (a device, a pipe) answers the same: it is closed
  // unread, and an older form would be no better.
  Busy,
};

// Owner of one open stream.
class MetadataStream {
 public:
  MetadataStream() = default;
  ~MetadataStream() { CloseFileHandle(&handle); }
  MetadataStream(const MetadataStream&) = delete;
  MetadataStream& operator=(const MetadataStream&) = delete;

  // Opens the stream of item's path (caller's form).
  StreamOpen Open(const std::wstring& item, const wchar_t* stream) {
    CloseFileHandle(&handle);
    std::wstring name = item;
    name += L':';
    name += stream;
    ApplyLongPathForm(name);
    handle = OpenMetadataFile(name.c_str());
    if (handle != INVALID_HANDLE_VALUE) return StreamOpen::Opened;
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? StreamOpen::Missing
                                                                          : StreamOpen::Busy;
  }

  // The whole stream. False, with nothing to go by, when it is larger than
  // kMetadataStreamLimit, its size cannot be had or the read fails; an empty
  // stream gives an empty text. A read that ends early leaves zero bytes at
  // the end.
  bool ReadAll(std::string& content) const {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(handle, &size) || size.QuadPart < 0 ||
        static_cast<uint64_t>(size.QuadPart) > kMetadataStreamLimit) {
      return false;
    }
    content.assign(static_cast<size_t>(size.QuadPart), '\0');
    if (content.empty()) return true;
    uint32_t got = 0;
    return ReadFileCounted(handle, &content[0], static_cast<uint32_t>(content.size()), &got);
  }

  // Exactly count bytes from the start, or false.
  bool ReadExactly(void* buffer, uint32_t count) const {
    uint32_t got = 0;
    return ReadFileCounted(handle, buffer, count, &got) && got == count;
  }

 private:
  HANDLE handle = INVALID_HANDLE_VALUE;
};

// Parses a stream's content; a failed parse leaves dict empty, and every
// key then reads as absent.
void ParseMetadata(const std::string& content, BencodedDict& dict) {
  BencParser parser(content.data(), content.data() + content.size());
  BencEntity::AllocateMemRegime regime;
  ParseBencode(dict, parser, regime);
}

// The position just after `count` backslash-separated components that
// start at `start`: the backslash that ends the last one, or the end of the
// text when it ends first.
size_t EndOfComponents(const std::wstring& path, size_t start, int count) {
  size_t position = start;
  for (int i = 0; i < count; ++i) {
    position = path.find(L'\\', position);
    if (position == std::wstring::npos) return path.size();
    if (i + 1 < count) ++position;
  }
  return position;
}

// One step of FindSyncRoot's walk over path: from the candidate of length
// end (path.size() at the start) to the next one, the text before the last
// backslash below end; npos when there is none or it would lie above root.
size_t NextCandidate(const std::wstring& path, size_t root, size_t end) {
  if (end == 0) return std::wstring::npos;
  const size_t cut = path.rfind(L'\\', end - 1);
  if (cut == std::wstring::npos || cut < root) return std::wstring::npos;
  return cut;
}

// Calls visit(end) for each folder FindSyncRoot tests, the text
// path[0, end), nearest first, until visit answers true. Answers that end,
// or npos when none was accepted.
template <typename Visit>
size_t WalkCandidates(const std::wstring& path, Visit visit) {
  const size_t root = SyncPathRootLength(path);
  for (size_t end = NextCandidate(path, root, path.size()); end != std::wstring::npos;
       end = NextCandidate(path, root, end)) {
    if (visit(end)) return end;
  }
  return std::wstring::npos;
}

}  // namespace

bool HasSyncId(const std::wstring& dir) {
  std::wstring marker = dir + kMarker;
  return IsMarker(marker);
}

size_t SyncPathRootLength(const std::wstring& path) {
  const size_t n = path.size();
  if (n >= 4 && path[0] == L'\\' && path[1] == L'\\' && (path[2] == L'?' || path[2] == L'.') &&
      path[3] == L'\\') {
    if (n >= 8 && _wcsnicmp(path.c_str() + 4, L"UNC\\", 4) == 0) {
      return EndOfComponents(path, 8, 2);
    }
    return EndOfComponents(path, 4, 1);
  }
  if (n >= 2 && path[0] == L'\\' && path[1] == L'\\') return EndOfComponents(path, 2, 2);
  if (n >= 2 && path[1] == L':' && iswalpha(path[0])) return 2;
  return 0;
}

std::wstring FindSyncRoot(const std::wstring& path) {
  // One buffer for every candidate's marker path: no allocation per step.
  std::wstring probe;
  probe.reserve(path.size() + kMarkerLength);
  const size_t found = WalkCandidates(path, [&](size_t end) {
    probe.assign(path, 0, end);
    probe.append(kMarker, kMarkerLength);
    return IsMarker(probe);
  });
  return found == std::wstring::npos ? std::wstring() : path.substr(0, found);
}

std::vector<std::wstring> SyncRootCandidates(const std::wstring& path) {
  std::vector<std::wstring> candidates;
  WalkCandidates(path, [&](size_t end) {
    candidates.push_back(path.substr(0, end));
    return false;
  });
  return candidates;
}

bool ReadFolderIdentity(const std::wstring& root, FolderIdentity& out) {
  // FindSyncRoot's "not found": the empty text would name the marker at the
  // root of the current drive.
  if (root.empty()) return false;
  const std::wstring marker = root + kMarker;
  MetadataStream stream;
  StreamOpen opened = stream.Open(marker, L"com.vantrel.Sync");
  if (opened == StreamOpen::Missing) opened = stream.Open(marker, L"_TYPE");
  if (opened != StreamOpen::Opened) return false;

  std::string content;
  if (!stream.ReadAll(content)) return false;
  BencodedDict dict;
  ParseMetadata(content, dict);
  out.type = dict.GetIntByKey("type");
  out.mode = dict.GetIntByKey("mode") != 0;
  out.owner = dict.GetOwner();
  return true;
}

PlaceholderStatus ReadPlaceholderStatus(const std::wstring& file) {
  PlaceholderStatus result{-1, false};
  MetadataStream stream;
  StreamOpen opened = stream.Open(file, L"com.vantrel.Sync");
  if (opened == StreamOpen::Missing) opened = stream.Open(file, L"com.skelvorant.sync");
  if (opened == StreamOpen::Busy) return result;
  if (opened == StreamOpen::Opened) {
    std::string content;
    if (!stream.ReadAll(content) || content.empty()) return result;
    BencodedDict dict;
    ParseMetadata(content, dict);
    if (const BencEntity* status = dict.Lookup("kvx_status")) {
      const uint32_t stored = status->IsInt() ? static_cast<uint32_t>(status->GetInt64()) : 0;
      result.percent = RoundStatusPercent(stored);
    }
    result.isFolder = dict.GetIntByKey("kvx_type") == 2;
    return result;
  }

  if (stream.Open(file, L"KVXDOWN") != StreamOpen::Opened) return result;
  unsigned char bytes[8];
  std::memset(bytes, 0xFF, sizeof bytes);
  if (stream.ReadExactly(bytes, sizeof bytes)) {
    // The low half of a little-endian 64-bit value; the high half is not read.
    const uint32_t stored = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                            static_cast<uint32_t>(bytes[2]) << 16 |
                            static_cast<uint32_t>(bytes[3]) << 24;
    result.percent = RoundStatusPercent(stored);
  }
  return result;
}

int32_t RoundStatusPercent(uint32_t value) {
  if (value == 0xFFFFFFFFu) return -1;
  const uint32_t rounded = (value / 5u) * 5u;
  const int32_t asSigned = static_cast<int32_t>(rounded);
  return asSigned > 100 ? 100 : asSigned;
}
