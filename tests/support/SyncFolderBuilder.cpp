// Sync folders and placeholders on disk for tests (see SyncFolderBuilder.h).
#include "support/SyncFolderBuilder.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "support/FileWriter.h"
#include "support/Text.h"

namespace vantrel::test {

namespace {

std::wstring FolderOf(const std::wstring& path) {
  // A bare name without a backslash gives an empty folder, which MakeFile takes as nothing to
  // create.
  const size_t cut = path.rfind(L'\\');
  return cut == std::wstring::npos ? std::wstring() : path.substr(0, cut);
}

void MakeFolders(const std::wstring& path) {
  if (!CreateFolders(path)) ADD_FAILURE() << "cannot create folder " << Utf8FromWide(path);
}

void MakeFile(const std::wstring& path, const std::string& content) {
  const std::wstring folder = FolderOf(path);
  // A folder that cannot be made is recorded but does not stop the write, so one bad path can
  // report two failures.
  if (!folder.empty()) MakeFolders(folder);
  if (!WriteFileBytes(path, content)) ADD_FAILURE() << "cannot write " << Utf8FromWide(path);
}

}  // namespace

std::wstring CurrentUserName() {
  wchar_t name[257] = {};
  DWORD size = 257;
  if (!GetUserNameW(name, &size)) return std::wstring();
  return name;
}

BencodeDict& BencodeDict::Int(const std::string& key, int64_t value) {
  // Values are stored already encoded, so Encode only has to order and join them; 2 becomes "i2e".
  entries_.emplace_back(key, "i" + std::to_string(value) + "e");
  return *this;
}

BencodeDict& BencodeDict::Bytes(const std::string& key, const std::string& value) {
  // The prefix counts bytes, so "abc" becomes "3:abc", and embedded nulls are kept.
  entries_.emplace_back(key, std::to_string(value.size()) + ":" + value);
  return *this;
}

BencodeDict& BencodeDict::Text(const std::string& key, const std::wstring& value) {
  // Converting first makes the length count UTF-8 bytes, not UTF-16 units: a single U+00E9 gets
  // the prefix "2:".
  return Bytes(key, Utf8FromWide(value));
}

std::string BencodeDict::Encode() const {
  // Sorting a copy leaves the entries in call order, so more can be added after an Encode.
  // std::string compares as unsigned bytes, which gives the byte order bencode needs. Duplicate
  // keys are not merged: the stable sort writes them all, in the order they were added.
  auto sorted = entries_;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out = "d";
  for (const auto& [key, value] : sorted) out += std::to_string(key.size()) + ":" + key + value;
  return out + "e";
}

std::string IdentityBytes(const SyncFolderIdentity& identity) {
  // With mode true, owner "ann" and type 2 this yields "d4:modei1e5:owner3:ann4:typei2ee". An
  // owner set to an empty string is written as "0:"; only nullopt falls back to the current user.
  return BencodeDict()
      .Int("mode", identity.mode ? 1 : 0)
      .Text("owner", identity.owner ? *identity.owner : CurrentUserName())
      .Int("type", identity.type)
      .Encode();
}

std::string StatusBytes(std::optional<int64_t> status, std::optional<int64_t> type) {
  // A status of 3 without a type gives "d10:kvx_statusi3ee"; with both left out the result is the
  // empty dictionary "de", not an empty string.
  BencodeDict dict;
  if (status) dict.Int("kvx_status", *status);
  if (type) dict.Int("kvx_type", *type);
  return dict.Encode();
}

std::string DownloadBytes(uint64_t value) {
  std::string bytes(8, '\0');
  // Shifting fixes the byte order whatever the host's own: 0x0102 becomes 02 01 followed by six
  // zero bytes.
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  return bytes;
}

SyncFolderBuilder::SyncFolderBuilder(std::wstring base) : base_(std::move(base)) {}

std::wstring SyncFolderBuilder::PathOf(const std::wstring& relative) const {
  return relative.empty() ? base_ : base_ + L"\\" + relative;
}

std::wstring SyncFolderBuilder::Folder(const std::wstring& relative) {
  const std::wstring path = PathOf(relative);
  MakeFolders(path);
  return path;
}

std::wstring SyncFolderBuilder::File(const std::wstring& relative, const std::string& content) {
  const std::wstring path = PathOf(relative);
  MakeFile(path, content);
  return path;
}

// Takes a full path, unlike the methods with a relative argument, so callers pass what File or
// MarkerOf returned.
void SyncFolderBuilder::Stream(const std::wstring& itemPath, const std::wstring& stream,
                               const std::string& bytes) {
  if (!WriteStreamBytes(itemPath, stream, bytes)) {
    ADD_FAILURE() << "cannot write stream " << Utf8FromWide(itemPath) << ":" << Utf8FromWide(stream);
  }
}

std::wstring SyncFolderBuilder::MarkerOf(const std::wstring& folderPath) {
  return folderPath + L"\\.sync\\ID";
}

std::wstring SyncFolderBuilder::SyncMarker(const std::wstring& relative) {
  const std::wstring folder = Folder(relative);
  // MakeFile also creates the ".sync" folder, as the parent of the marker.
  MakeFile(MarkerOf(folder), std::string());
  return folder;
}

std::wstring SyncFolderBuilder::SyncFolderWithStream(const std::wstring& relative,
                                                     const std::wstring& stream,
                                                     const std::string& bytes) {
  // The marker file has to exist before its stream is written. SyncMarker answers the folder, not
  // the marker, hence the second MarkerOf.
  const std::wstring folder = SyncMarker(relative);
  Stream(MarkerOf(folder), stream, bytes);
  return folder;
}

std::wstring SyncFolderBuilder::SyncFolder(const std::wstring& relative,
                                           const SyncFolderIdentity& identity) {
  return SyncFolderWithStream(relative, kIdentityStream, IdentityBytes(identity));
}

std::wstring SyncFolderBuilder::Placeholder(const std::wstring& relative, const std::wstring& stream,
                                            const std::string& bytes) {
  const std::wstring path = File(relative);
  Stream(path, stream, bytes);
  return path;
}

std::wstring SyncFolderBuilder::Placeholder(const std::wstring& relative,
                                            std::optional<int64_t> status,
                                            std::optional<int64_t> type) {
  // The stream is written even when both values are nullopt, and then holds "de".
  return Placeholder(relative, kStatusStream, StatusBytes(status, type));
}

}  // namespace vantrel::test
