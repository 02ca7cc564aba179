// Cost of the overlays' IsMemberOf, the call Explorer makes for every item
// it shows, once per registered overlay. Measured through the real
// ShellOverlayExt.dll (loaded with LoadLibraryW, objects made by its class
// factories) for three items: a miss (a plain folder eight levels deep), a
// folder hit (a read-write sync folder) and a Done hit (a file eight levels
// below a selective sync folder); each with the DLL's log on and off. The
// baseline makes the same Win32 calls directly, in the same order, without
// the DLL: what any implementation of these rules has to pay. The ratio
// ours / baseline is the overhead of the DLL's own code. With the log on,
// a second baseline adds what any log of the calls has to pay: the lines
// the call logs (two for a folder overlay, one for Done), each the same
// bytes written with one WriteFile and FlushFileBuffers.
//
// Usage: Overlay_bench [PATH-TO-ShellOverlayExt.dll] [ITERATIONS]
// (default: ..\overlayext\ShellOverlayExt.dll beside this program's folder).
#include <windows.h>
#include <shlobj.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"

namespace {

using vantrel::bench::Now;
using vantrel::bench::RemoveTree;
using vantrel::bench::WriteBytes;

constexpr wchar_t kSettingsKey[] = L"Software\\Vantrel\\Sync";

using GetClassObjectFunction = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);

// The class ids of the overlays differ only in their first field, to which the index is added:
// index 4 gives 0x581FFA04, the rest stays the same.
CLSID ClassId(unsigned index) {
  return CLSID{0x581FFA00u + index, 0xFC33, 0x0009, {0x05, 0x02, 0x95, 0x00, 0x3A, 0x5C, 0xDE, 0x89}};
}

// Cuts the program's full path at its last backslash, so the result has none at its end and
// callers add their own.
std::wstring ProgramFolder() {
  wchar_t path[MAX_PATH * 2] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH * 2);
  std::wstring p = path;
  return p.substr(0, p.rfind(L'\\'));
}

// Creates every folder along an absolute drive path, outermost first, because CreateDirectoryW
// makes only one level. Starting at index 3 skips the drive root: "C:\a\b" creates "C:\a" at i = 4
// and "C:\a\b" at i = 6. Folders that exist already simply fail to be created, and that result is
// ignored.
void MakeFolders(const std::wstring& path) {
  for (size_t i = 3; i <= path.size(); ++i)
    if (i == path.size() || path[i] == L'\\') CreateDirectoryW(path.substr(0, i).c_str(), nullptr);
}

std::wstring UserName() {
  wchar_t name[257] = {};
  DWORD size = 256;
  return GetUserNameW(name, &size) ? name : L"";
}

std::string Utf8(const std::wstring& text) {
  // A length of -1 makes the count include the terminating null, so three ASCII letters give n = 4
  // and a string of 3. The second call writes all n bytes, its null landing on the string's own
  // terminator. An empty text gives n = 1 and skips that call.
  int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &out[0], n, nullptr, nullptr);
  return out;
}

// A sync folder: marker plus identity stream.
void SyncFolder(const std::wstring& folder, int type, int mode) {
  MakeFolders(folder + L"\\.sync");
  WriteBytes(folder + L"\\.sync\\ID", "");
  const std::string owner = Utf8(UserName());
  // A bencoded dictionary with its keys in sorted order. For mode 0, owner "ann" and type 2 it
  // reads d4:modei0e5:owner3:ann4:typei2ee. The length before the owner counts bytes, so the name
  // is converted to UTF-8 before its size is taken.
  WriteBytes(folder + L"\\.sync\\ID:com.vantrel.Sync",
             "d4:modei" + std::to_string(mode) + "e5:owner" + std::to_string(owner.size()) + ":" +
                 owner + "4:typei" + std::to_string(type) + "ee");
}

// ---------------------------------------------------------------------------
// Baseline: the Win32 calls of each rule, made directly.

bool BaseIsFile(const std::wstring& path) {
  DWORD a = GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool BaseHasMarker(const std::wstring& folder) { return BaseIsFile(folder + L"\\.sync\\ID"); }

// Opens the identity stream (or its fallback) and reads it whole.
bool BaseReadIdentity(const std::wstring& root, std::string& bytes) {
  HANDLE h = CreateFileW((root + L"\\.sync\\ID:com.vantrel.Sync").c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  // The second stream name is tried only when the first does not open. The folders built by
  // SyncFolder have the first, so the fallback costs them nothing.
  if (h == INVALID_HANDLE_VALUE)
    h = CreateFileW((root + L"\\.sync\\ID:_TYPE").c_str(), GENERIC_READ,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  // Starts at zero, so a failed size query leaves bytes empty. The answer true therefore means
  // that a stream was opened, not that it held anything.
  LARGE_INTEGER size = {};
  GetFileSizeEx(h, &size);
  bytes.assign(static_cast<size_t>(size.QuadPart), '\0');
  DWORD read = 0;
  if (!bytes.empty()) ReadFile(h, &bytes[0], static_cast<DWORD>(bytes.size()), &read, nullptr);
  CloseHandle(h);
  return true;
}

// Reads the registry anew on each call. A missing key or value, a value of another type and zero
// all count as switched off.
bool BaseEnabled() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  DWORD type = 0, value = 0, size = sizeof(value);
  LONG rc = RegQueryValueExW(key, L"EnableOverlay", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  return rc == ERROR_SUCCESS && type == REG_DWORD && value != 0;
}

// The switch comes first in every rule, read the plain way (an open, a
// query and a close of its key), so that an overlay switched off touches
// no disk.
bool BaseFolderMember(const std::wstring& path, int expectedType) {
  if (!BaseEnabled() || !BaseHasMarker(path)) return false;
  std::string identity;
  BaseReadIdentity(path, identity);
  const bool typeMatches =
      identity.find("4:typei" + std::to_string(expectedType) + "e") != std::string::npos;
  if (!typeMatches) return false;
  return identity.find(Utf8(UserName())) != std::string::npos;
}

bool BaseDoneMember(const std::wstring& path) {
  if (!BaseEnabled() || !BaseIsFile(path) || path.size() < 5) return false;
  if (path.size() >= 5 && path.compare(path.size() - 5, 5, L".vxln") == 0) return false;
  if (!BaseIsFile(path)) return false;
  std::wstring root = path;
  for (;;) {
    size_t slash = root.rfind(L'\\');
    if (slash == std::wstring::npos || slash < 2) return false;
    root.resize(slash);
    if (BaseHasMarker(root)) break;
  }
  std::string identity;
  if (!BaseReadIdentity(root, identity) || identity.find("4:modei1e") == std::string::npos) return false;
  if (identity.find(Utf8(UserName())) == std::string::npos) return false;
  return BaseIsFile(path);
}

// Writes and flushes `lines` lines of about a log line's size for path:
// what each logged line costs at least.
void BaseLogLines(HANDLE file, const std::wstring& path, int lines) {
  static const std::wstring stamp = L"2026-01-01 00:00:00.000 (Overlay_bench.exe:1234) ";
  std::wstring line = stamp + L"ShellFolderOverlayIcon " + path + L"\r\n";
  for (int i = 0; i < lines; ++i) {
    DWORD written = 0;
    WriteFile(file, line.data(), static_cast<DWORD>(line.size() * sizeof(wchar_t)), &written, nullptr);
    FlushFileBuffers(file);
    line = stamp + L"OK\r\n";
  }
}

// ---------------------------------------------------------------------------

struct Settings {
  // Sets a DWORD under HKCU\Software\Vantrel\Sync, remembering what was
  // there to put it back.
  void Set(const wchar_t* name, DWORD value) {
    // When the key cannot be opened or created, nothing is written and nothing is remembered, so
    // the destructor has nothing to undo for this call.
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &key, nullptr);
    if (!key) return;
    Saved saved{name, false, 0};
    DWORD type = 0, size = sizeof(saved.value);
    saved.existed = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&saved.value), &size) ==
                        ERROR_SUCCESS && type == REG_DWORD;
    saved_.push_back(saved);
    RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
    RegCloseKey(key);
  }
  ~Settings() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_WRITE, &key) != ERROR_SUCCESS) return;
    // Undoes the newest change first, because one name can be set several times. If ShellExtLog
    // was absent, the three calls in main save absent, 1 and 0; going backwards writes 0, then 1,
    // then deletes the value. In forward order the value would be left at 0.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->existed)
        RegSetValueExW(key, it->name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&it->value), sizeof(DWORD));
      else
        RegDeleteValueW(key, it->name);
    }
    RegCloseKey(key);
  }
  struct Saved {
    // Only the pointer is kept, so a name must outlive the Settings object; main passes string
    // literals.
    const wchar_t* name;
    bool existed;
    DWORD value;
  };
  std::vector<Saved> saved_;
};

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::wstring dllPath = argc > 1 ? argv[1] : ProgramFolder() + L"\\..\\overlayext\\ShellOverlayExt.dll";
  const int iterations = argc > 2 ? _wtoi(argv[2]) : 2000;
  LocalFree(argv);

  // The tree: T\plain\1..8 (miss), T\RW (folder hit), T\Sel\1..7\f.txt (Done hit).
  wchar_t tempBase[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, tempBase);
  const std::wstring tree = std::wstring(tempBase) + L"overlay-bench-" + std::to_wstring(GetCurrentProcessId());
  const std::wstring miss = tree + L"\\plain\\1\\2\\3\\4\\5\\6\\7\\8";
  const std::wstring folderHit = tree + L"\\RW";
  const std::wstring doneHit = tree + L"\\Sel\\1\\2\\3\\4\\5\\6\\7\\f.txt";
  MakeFolders(miss);
  SyncFolder(folderHit, 2, 0);
  SyncFolder(tree + L"\\Sel", 2, 1);
  MakeFolders(tree + L"\\Sel\\1\\2\\3\\4\\5\\6\\7");
  WriteBytes(doneHit, "done");

  // The log folder, made for the run when it is missing.
  wchar_t appData[MAX_PATH] = {};
  SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, 0, appData);
  const std::wstring logFolder = std::wstring(appData) + L"\\Vantrel Sync";
  const bool madeLogFolder = GetFileAttributesW(logFolder.c_str()) == INVALID_FILE_ATTRIBUTES &&
                             CreateDirectoryW(logFolder.c_str(), nullptr);

  int status = 0;
  {
    Settings settings;
    settings.Set(L"EnableOverlay", 1);
    settings.Set(L"ShellExtLog", 1);

    HMODULE dll = LoadLibraryW(dllPath.c_str());
    auto getClassObject = dll ? reinterpret_cast<GetClassObjectFunction>(
                                    reinterpret_cast<void*>(GetProcAddress(dll, "DllGetClassObject")))
                              : nullptr;
    if (!getClassObject) {
      fwprintf(stderr, L"cannot load %ls\n", dllPath.c_str());
      status = 1;
    } else {
      struct Item {
        const char* name;
        std::wstring path;
      } items[] = {{"miss (plain folder, depth 8)", miss},
                   {"folder hit (read-write sync folder)", folderHit},
                   {"Done hit (file, depth 8)", doneHit}};
      struct Overlay {
        const char* name;
        unsigned clsidIndex;
        int type;  // 0: Done
      } overlays[] = {{"RW", 2, 2}, {"RO", 3, 1}, {"Done", 4, 0}};

      printf("IsMemberOf per call, %d calls each (ours = ShellOverlayExt.dll, base = same Win32 calls)\n",
             iterations);
      // The file of the second baseline, beside the DLL's log.
      const std::wstring baseLogPath = logFolder + L"\\bench-baseline-lines.bin";
      HANDLE baseLog = CreateFileW(baseLogPath.c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
      printf("%-5s %-36s %-4s %12s %12s %8s %14s %8s\n", "", "item", "log", "ours us", "base us", "ratio",
             "base+lines us", "ratio");
      for (bool logOn : {false, true}) {
        settings.Set(L"ShellExtLog", logOn ? 1 : 0);
        const int n = logOn ? iterations / 4 + 1 : iterations;
        for (const Overlay& o : overlays) {
          // The log switch is applied when an object is made.
          IClassFactory* factory = nullptr;
          IShellIconOverlayIdentifier* overlay = nullptr;
          if (FAILED(getClassObject(ClassId(o.clsidIndex), IID_IClassFactory, reinterpret_cast<void**>(&factory))) ||
              FAILED(factory->CreateInstance(nullptr, IID_IShellIconOverlayIdentifier,
                                             reinterpret_cast<void**>(&overlay)))) {
            fprintf(stderr, "cannot create overlay %s\n", o.name);
            status = 1;
            if (factory) factory->Release();
            continue;
          }
          factory->Release();
          for (const Item& item : items) {
            const wchar_t* path = item.path.c_str();
            HRESULT expected = S_FALSE;
            for (int i = 0; i < 20; ++i) expected = overlay->IsMemberOf(path, 0);
            double start = Now();
            for (int i = 0; i < n; ++i) overlay->IsMemberOf(path, 0);
            const double ours = (Now() - start) / n * 1e6;
            bool baseAnswer = false;
            start = Now();
            for (int i = 0; i < n; ++i)
              baseAnswer = o.type ? BaseFolderMember(item.path, o.type) : BaseDoneMember(item.path);
            const double base = (Now() - start) / n * 1e6;
            // With the log on: the rule's calls and the lines of the call.
            double baseLines = 0;
            if (logOn && baseLog != INVALID_HANDLE_VALUE) {
              const int lines = o.type ? 2 : 1;
              start = Now();
              for (int i = 0; i < n; ++i) {
                baseAnswer = o.type ? BaseFolderMember(item.path, o.type) : BaseDoneMember(item.path);
                BaseLogLines(baseLog, item.path, lines);
              }
              baseLines = (Now() - start) / n * 1e6;
            }
            if (baseAnswer != (expected == S_OK)) {
              fprintf(stderr, "answers differ for %s / %s\n", o.name, item.name);
              status = 1;
            }
            if (baseLines > 0) {
              printf("%-5s %-36s %-4s %12.2f %12.2f %8.2f %14.2f %8.2f  (%s)\n", o.name, item.name, "on", ours,
                     base, base > 0 ? ours / base : 0.0, baseLines, ours / baseLines,
                     expected == S_OK ? "member" : "not member");
            } else {
              printf("%-5s %-36s %-4s %12.2f %12.2f %8.2f %14s %8s  (%s)\n", o.name, item.name,
                     logOn ? "on" : "off", ours, base, base > 0 ? ours / base : 0.0, "", "",
                     expected == S_OK ? "member" : "not member");
            }
          }
          overlay->Release();
        }
      }
      if (baseLog != INVALID_HANDLE_VALUE) CloseHandle(baseLog);
      DeleteFileW(baseLogPath.c_str());
      FreeLibrary(dll);
    }
  }
  if (madeLogFolder) RemoveTree(logFolder);
  RemoveTree(tree);
  return status;
}
