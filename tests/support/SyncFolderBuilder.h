// Builds what the sync application leaves on disk, for tests of the
// identity and status readers and of the extensions that use them: sync
// folders (the marker ".sync\ID" with its identity stream, a bencoded
// dictionary with "type", "mode" and "owner") and placeholder files with
// their status streams. Streams are written through "path:stream" names,
// the base file first, as on NTFS. The bencode here is written by hand,
// independently of the library's writer, in the form the application
// writes: keys in byte order, integers in decimal, strings as UTF-8.
//
// Paths are relative to a base folder (usually a TempFolder). A step that
// cannot be done records a test failure and still answers the path.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantrel::test {

// Stream names the application writes.
inline constexpr wchar_t kIdentityStream[] = L"com.vantrel.Sync";
inline constexpr wchar_t kIdentityFallbackStream[] = L"_TYPE";
inline constexpr wchar_t kStatusStream[] = L"com.vantrel.Sync";
inline constexpr wchar_t kLegacyStatusStream[] = L"com.skelvorant.sync";
inline constexpr wchar_t kDownloadStream[] = L"KVXDOWN";

// The Windows user name of this process (GetUserNameW); empty on failure.
std::wstring CurrentUserName();

// One bencoded dictionary of integers and byte strings.
class BencodeDict {
 public:
  BencodeDict& Int(const std::string& key, int64_t value);
  BencodeDict& Bytes(const std::string& key, const std::string& value);
  // The text as UTF-8.
  BencodeDict& Text(const std::string& key, const std::wstring& value);
  // "d...e", keys in byte order.
  std::string Encode() const;

 private:
  std::vector<std::pair<std::string, std::string>> entries_;  // key, encoded value
};

// What a sync folder's identity stream says.
struct SyncFolderIdentity {
  int64_t type = 2;  // 1 read-only, 2 read-write
  bool mode = true;  // selective sync
  std::optional<std::wstring> owner;  // nullopt: CurrentUserName()
};

// The identity dictionary: "mode", "owner" and "type".
std::string IdentityBytes(const SyncFolderIdentity& identity);

// A placeholder status dictionary; a key whose value is nullopt is left out.
std::string StatusBytes(std::optional<int64_t> status, std::optional<int64_t> type = std::nullopt);

// The "KVXDOWN" stream: one little-endian 64-bit value.
std::string DownloadBytes(uint64_t value);

class SyncFolderBuilder {
 public:
  explicit SyncFolderBuilder(std::wstring base);

  const std::wstring& Base() const { return base_; }
  // base + "\" + relative; the base itself for an empty relative path.
  std::wstring PathOf(const std::wstring& relative) const;

  // A plain folder, with every missing folder above it.
  std::wstring Folder(const std::wstring& relative);
  // A plain file (its folders made as needed).
  std::wstring File(const std::wstring& relative, const std::string& content = std::string());
  // A stream of an item given by its full path (the item is created as an
  // empty file when missing).
  void Stream(const std::wstring& itemPath, const std::wstring& stream, const std::string& bytes);

  // A sync folder: the folder, ".sync\ID" and the identity stream
  // "com.vantrel.Sync".
  std::wstring SyncFolder(const std::wstring& relative, const SyncFolderIdentity& identity = {});
  // The folder and its marker with bytes in the named stream of the marker.
  std::wstring SyncFolderWithStream(const std::wstring& relative, const std::wstring& stream,
                                    const std::string& bytes);
  // The folder and its marker without any stream.
  std::wstring SyncMarker(const std::wstring& relative);
  // The marker's path: folder + "\.sync\ID".
  static std::wstring MarkerOf(const std::wstring& folderPath);

  // A placeholder file (empty unnamed data) with bytes in one stream.
  std::wstring Placeholder(const std::wstring& relative, const std::wstring& stream,
                           const std::string& bytes);
  // A placeholder whose "com.vantrel.Sync" stream holds StatusBytes(status, type).
  std::wstring Placeholder(const std::wstring& relative, std::optional<int64_t> status,
                           std::optional<int64_t> type = std::nullopt);

 private:
  std::wstring base_;
};

}  // namespace vantrel::test
