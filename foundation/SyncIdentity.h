// The sync state that the sync application leaves on disk, read for both
// extensions. A folder is a sync folder when it holds the marker file
// ".sync\ID"; the marker's alternate data stream "com.vantrel.Sync" (or,
// when that does not exist, the older "_TYPE") holds the folder's identity
// as one bencoded dictionary with "type", "mode" and "owner". A placeholder
// file (".vxln") holds its download status in its own streams: a dictionary
// with "kvx_status" and "kvx_type" in "com.vantrel.Sync" or the older
// "com.skelvorant.sync", else the 8-byte value "KVXDOWN".
//
// An older stream stands in only for a newer one that does not exist
// (ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND). A newer stream that exists
// but cannot be opened or read now (held without sharing while the
// application rewrites it, access denied during a replace) or is over
// kMetadataStreamLimit answers "unreadable": the older one would show
// stale values as current.
//
// Paths are given and answered in the caller's form; each one built for a
// file call goes to the system in its long form when the plain form would
// be refused or altered (LongPathForm, utilexternal.h): Explorer is not
// long-path aware, and a sync folder deep enough, or named with a
// trailing dot or blank, would otherwise be missed or mistaken, and a
// placeholder named like a device ("aux.pdf.vxln") read from the device.
// Only disk files are read (OpenMetadataFile, FileUtil.h): a stream path
// that lands on a device or a pipe is closed unread.
//
// The readers return what is stored; each extension applies its own rule
// (owner, type, mode). They run on every overlay query and every
// right-click in Explorer, so they do only what the answer needs: one
// attribute query per folder climbed, one open and one read per stream.
// Metadata streams are small: one larger than kMetadataStreamLimit is not
// read and counts as unreadable. No state is kept between calls;
// any thread may call at any time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// {type, mode, owner} of a sync folder. Callers preset {0, false, empty}:
// ReadFolderIdentity leaves the record untouched when no identity stream
// opens.
struct FolderIdentity {
  int32_t type;        // low 32 bits of "type"; 1 read-only, 2 read-write; 0 when absent
  bool mode;           // "mode" present and not 0: selective-sync mode
  std::wstring owner;  // "owner" decoded from UTF-8; empty when absent
};

// The download status of a placeholder.
struct PlaceholderStatus {
  int32_t percent;  // -1 when no status can be read, else RoundStatusPercent of the stored value
  bool isFolder;    // "kvx_type" is 2: the placeholder stands for a folder
};

// Largest metadata stream that is read, in bytes.
constexpr uint64_t kMetadataStreamLimit = 64 * 1024;

// True when dir + "\.sync\ID" exists and is not a directory. dir is given
// without a trailing backslash; nothing is added or removed.
bool HasSyncId(const std::wstring& dir);

// The nearest folder above path that holds the marker, or empty. The walk
// starts at the text before path's last backslash (path itself is never
// tested; a trailing backslash makes the first candidate the folder
// itself) and cuts one backslash-separated component per step. It never
// climbs above the root of the path: for "C:\a\f.txt" the last candidate is
// "C:" (testing "C:\.sync\ID"), for "\\server\share\a\f.txt" it is
// "\\server\share", for "\\?\C:\a" "\\?\C:" and for
// "\\?\UNC\server\share\a" "\\?\UNC\server\share". A path starting with a
// single backslash ends with the empty candidate (the current drive's
// root); a relative path ends at its first component. '/' is an ordinary
// character.
std::wstring FindSyncRoot(const std::wstring& path);

// The length of the root that FindSyncRoot never climbs above: 2 for a
// drive ("C:"), the server and share of a UNC path, the prefix with its
// drive, volume or UNC server and share for "\\?\" and "\\.\" paths, 0 for
// anything else.
size_t SyncPathRootLength(const std::wstring& path);

// The folders FindSyncRoot tests for path, nearest first (without the
// marker's name), from the walk FindSyncRoot itself takes.
std::vector<std::wstring> SyncRootCandidates(const std::wstring& path);

// Reads the identity of the sync folder root (no trailing backslash). True
// when an identity stream was read: out then holds what it says, {0, false,
// empty} for an empty or unparsable stream and for absent keys. False, out
// untouched, when root is empty, when neither stream exists, and when the
// stream there cannot be opened or read now or is oversized.
bool ReadFolderIdentity(const std::wstring& root, FolderIdentity& out);

// The status of the placeholder at file; {-1, false} when nothing can be
// read. The first of "com.vantrel.Sync" and "com.skelvorant.sync" that
// exists decides, even when it is empty, oversized or cannot be had now;
// "KVXDOWN" is read only when neither exists.
PlaceholderStatus ReadPlaceholderStatus(const std::wstring& file);

// The stored status value rounded: 0xFFFFFFFF (-1) stays -1; otherwise the
// value rounded down to a multiple of 5 in unsigned arithmetic, read as
// signed and capped at 100. Stored 0 to 2147483649 give 0 to 100; the other
// stored negatives give a negative number.
int32_t RoundStatusPercent(uint32_t value);
