// Fixture file helpers over plain Win32 calls, independent of the library
// code under test.
#include "support/FileWriter.h"

#include <windows.h>

#include "support/ChildProcess.h"

namespace vantrel::test {

namespace {

// Puts fixture files, streams, folders, folder links and DOS device names on disk, and reads bytes
// back. Content is written through WriteWhole and read through ReadFileBytes; a stream is simply a
// path with ":stream" appended. Links and devices take one of two routes: on Windows an API call
// does the work directly, under Wine a host ln or rm is started and WaitForExistence polls until
// its effect shows. Failure comes back as false or nullopt, with no error code.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// CREATE_ALWAYS empties an existing file before the write, so a failed write leaves it empty or
// partly written. A size beyond DWORD is cut by the cast, and the comparison with the full size
// then yields false.
bool WriteWhole(const std::wstring& name, const std::string& bytes) {
  HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
            written == bytes.size();
  CloseHandle(file);
  return ok;
}

// Starts a host program under Wine. Wine hands back no usable process
// handle for it, so callers poll for the program's effect.
bool RunHostCommand(const std::wstring& commandLine) {
  // CreateProcessW may write into the command line, so it gets a copy it can modify.
  std::wstring line = commandLine;
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  // True means only that the program was started; whether it succeeded is not known here.
  if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    return false;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

// Polls up to 200 times, 50 ms apart, so it gives up after about 10 seconds. With exists false it
// waits for the path to vanish.
bool WaitForExistence(const std::wstring& path, bool exists) {
  for (int i = 0; i < 200; ++i) {
    if (PathExists(path) == exists) return true;
    Sleep(50);
  }
  return false;
}

}  // namespace

bool WriteFileBytes(const std::wstring& path, const std::string& bytes) { return WriteWhole(path, bytes); }

bool WriteStreamBytes(const std::wstring& path, const std::wstring& stream, const std::string& bytes) {
  // An existing base file keeps its content. CREATE_NEW fails rather than empties a file that
  // appears after the check.
  if (!PathExists(path)) {
    HANDLE base = CreateFileW(path.c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (base == INVALID_HANDLE_VALUE) return false;
    CloseHandle(base);
  }
  return WriteWhole(path + L":" + stream, bytes);
}

// An empty file gives an empty string, not nullopt. A read error midway drops what was already
// collected.
std::optional<std::string> ReadFileBytes(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string content;
  char chunk[65536];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file, chunk, sizeof chunk, &got, nullptr)) {
      CloseHandle(file);
      return std::nullopt;
    }
    if (got == 0) break;
    content.append(chunk, got);
  }
  CloseHandle(file);
  return content;
}

std::optional<std::string> ReadStreamBytes(const std::wstring& path, const std::wstring& stream) {
  return ReadFileBytes(path + L":" + stream);
}

// For C:\a\b the loop skips the backslash after the colon and creates C:\a; the call after it
// creates C:\a\b. Results of the single calls are ignored because a folder may already exist, so
// the final attribute check alone decides. Only backslashes count as separators.
bool CreateFolders(const std::wstring& path) {
  for (size_t i = 0; i < path.size(); ++i) {
    // Every prefix that ends before a separator, skipping the drive root and
    // the leading backslashes of UNC and long-path forms.
    if (path[i] != L'\\' || i == 0 || path[i - 1] == L':' || path[i - 1] == L'\\' || path[i - 1] == L'?') continue;
    CreateDirectoryW(path.substr(0, i).c_str(), nullptr);
  }
  CreateDirectoryW(path.c_str(), nullptr);
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool PathExists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool IsRunningUnderWine() { return RunningUnderWine(); }

bool MakeFolderLink(const std::wstring& link, const std::wstring& target) {
  if (!IsRunningUnderWine()) {
    return CreateSymbolicLinkW(link.c_str(), target.c_str(),
                               SYMBOLIC_LINK_FLAG_DIRECTORY | 0x2 /* allow unprivileged create */) != FALSE;
  }
  std::wstring unixLink = HostPathOf(link);
  std::wstring unixTarget = HostPathOf(target);
  if (unixLink.empty() || unixTarget.empty()) return false;
  // With -n, ln does not follow an existing link at that name and put the new one inside its
  // target.
  if (!RunHostCommand(L"/bin/ln -s -n \"" + unixTarget + L"\" \"" + unixLink + L"\"")) return false;
  return WaitForExistence(link, true);
}

bool RemoveFolderLink(const std::wstring& link) {
  // On Windows a link that is already missing counts as removed.
  if (!IsRunningUnderWine()) return !PathExists(link) || RemoveDirectoryW(link.c_str()) != FALSE;
  // A link whose target is gone is invisible from inside Wine, so rm always
  // runs; it removes a marker after the link, and the marker's going tells
  // that the link is gone.
  const std::wstring marker = link + L".unlinking";
  // The marker must exist before rm starts, or the wait below would succeed at once and prove
  // nothing.
  if (!WriteWhole(marker, std::string())) return false;
  std::wstring unixLink = HostPathOf(link);
  std::wstring unixMarker = HostPathOf(marker);
  if (unixLink.empty() || unixMarker.empty() ||
      !RunHostCommand(L"/bin/rm -f \"" + unixLink + L"\" \"" + unixMarker + L"\"")) {
    // rm never ran, so the marker is cleaned up here.
    DeleteFileW(marker.c_str());
    return false;
  }
  // rm goes on to the marker even when it could not remove the link, hence the second check.
  return WaitForExistence(marker, false) && !PathExists(link);
}

namespace {

// The host folder in which Wine looks up "\\?\<name>"; empty when the prefix
// is unknown.
std::wstring WineDosDevicesFolder() {
  wchar_t prefix[MAX_PATH];
  DWORD length = GetEnvironmentVariableW(L"WINEPREFIX", prefix, MAX_PATH);
  // Zero means no usable value; a value too long for the buffer returns the size it needs, which
  // the second test catches.
  if (length == 0 || length >= MAX_PATH) return std::wstring();
  return std::wstring(prefix, length) + L"/dosdevices/";
}

}  // namespace

bool MakeDosDevice(const std::wstring& name, const std::wstring& target) {
  // The trailing backslash asks for the root folder behind the device, so the probe succeeds only
  // when the target can be reached.
  const std::wstring probe = L"\\\\?\\" + name + L"\\";
  if (!IsRunningUnderWine()) {
    return DefineDosDeviceW(0, name.c_str(), target.c_str()) != FALSE && PathExists(probe);
  }
  const std::wstring devices = WineDosDevicesFolder();
  const std::wstring unixTarget = HostPathOf(target);
  if (devices.empty() || unixTarget.empty()) return false;
  if (!RunHostCommand(L"/bin/ln -s -n \"" + unixTarget + L"\" \"" + devices + name + L"\"")) return false;
  return WaitForExistence(probe, true);
}

bool RemoveDosDevice(const std::wstring& name, const std::wstring& target) {
  const std::wstring probe = L"\\\\?\\" + name + L"\\";
  if (!IsRunningUnderWine()) {
    // The exact match removes only a definition with this target. The result is ignored: the probe
    // decides, so a name never defined counts as gone.
    DefineDosDeviceW(DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE, name.c_str(), target.c_str());
    return !PathExists(probe);
  }
  const std::wstring devices = WineDosDevicesFolder();
  if (devices.empty() || !RunHostCommand(L"/bin/rm -f \"" + devices + name + L"\"")) return false;
  return WaitForExistence(probe, false);
}

}  // namespace vantrel::test
