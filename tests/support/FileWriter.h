// Fixture helpers that put files, alternate data streams and folders with
// given bytes on disk and read them back, for tests that need real items
// (sync folders with their identity streams, placeholders with their status
// streams, files for the handle family). Streams are addressed as
// "path:stream"; the base file is created first, as NTFS needs it.
#pragma once

#include <optional>
#include <string>

namespace vantrel::test {

// Writes bytes as the whole content of path, creating or emptying the file.
bool WriteFileBytes(const std::wstring& path, const std::string& bytes);

// Writes bytes as the whole content of the stream path:stream, creating the
// base file (empty) first when it is missing.
bool WriteStreamBytes(const std::wstring& path, const std::wstring& stream, const std::string& bytes);

// The whole content of a file (or of any "path:stream" name); nullopt when
// it cannot be opened or read.
std::optional<std::string> ReadFileBytes(const std::wstring& path);
std::optional<std::string> ReadStreamBytes(const std::wstring& path, const std::wstring& stream);

// Creates the folder and every missing folder above it. True when the folder
// exists afterwards.
bool CreateFolders(const std::wstring& path);

// Whether a file or folder of that name exists.
bool PathExists(const std::wstring& path);

// True inside Wine (ntdll exports wine_get_version).
bool IsRunningUnderWine();

// Makes link a folder link to target. Under Wine it is a host symbolic link
// (made with the host's ln), which Wine shows as DIRECTORY|REPARSE_POINT;
// on Windows a directory symbolic link. Only ever for folders: Wine's
// DeleteFileW on a host link to a FILE deletes the target.
bool MakeFolderLink(const std::wstring& link, const std::wstring& target);

// Removes a folder link made by MakeFolderLink (never its target), also
// when its target is gone. Wine cannot remove a host link itself, so the
// host's rm does it there. True when no link is left.
bool RemoveFolderLink(const std::wstring& link);

// Makes "\\?\<name>" (and "\\.\<name>") name the folder target, as a DOS
// device does: on Windows through DefineDosDeviceW, under Wine as a host
// link in the prefix's "dosdevices" folder, where Wine looks such names up.
// name is in lower case. True when the device answers for the folder.
bool MakeDosDevice(const std::wstring& name, const std::wstring& target);

// Removes a device made by MakeDosDevice. True when it is gone.
bool RemoveDosDevice(const std::wstring& name, const std::wstring& target);

}  // namespace vantrel::test
