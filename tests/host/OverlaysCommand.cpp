// "ShellHost overlays PATH...": does for the given paths what Explorer does
// with icon overlays. It reads the overlay identifiers, the subkeys of
// "Software\Microsoft\Windows\CurrentVersion\Explorer\ShellIconOverlayIdentifiers"
// under HKEY_LOCAL_MACHINE, in the registry's enumeration order (which is
// by name, the order Explorer uses and the reason overlay names begin with
// blanks), takes at most the 15 overlays that Explorer has room for, follows
// each identifier's class identifier to its InprocServer32, creates the
// object, asks GetOverlayInfo and GetPriority once, and then IsMemberOf for
// every path. At the end every object is released and every DLL is asked
// DllCanUnloadNow.
//
// Output (UTF-8), one fact per line:
//   user NAME                        (the Windows user, as GetUserNameW
//                                     gives it: overlays are for the
//                                     owner's folders)
//   setting EnableOverlay VALUE      (the per-user switch under
//                                     HKEY_CURRENT_USER\Software\Vantrel\Sync
//                                     as the registry holds it: a number
//                                     for a REG_DWORD, "missing", or
//                                     "type T" for another type)
//   overlay N "NAME" {CLSID}
//     server PATH (THREADINGMODEL, HIVE)
//     icon FILE index I flags F      (or: icon FILE flags F without an index)
//     priority P
//   path PATH
//     member "NAME" icon FILE index I
//     shown "NAME"                   (the member Explorer draws: lowest
//                                     priority value, then name order)
//     no overlay
//     not found                      (the path does not exist; no overlay
//                                     is asked about it)
//   unload DLLPATH S_OK
// Failures print "  error STEP RESULT" under the overlay or path concerned.
// Exit code: 0; 1 when a path does not exist or an overlay could not be
// loaded or asked; 3 when a DLL refused to unload after everything was
// released.
#include <windows.h>
#include <shlobj.h>

#include <string>
#include <vector>

#include "host/HostCommand.h"
#include "host/HostSupport.h"

namespace vantrel::host {

namespace {

constexpr wchar_t kIdentifiersKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\ShellIconOverlayIdentifiers";
// Explorer keeps 15 overlay slots; identifiers past them are never asked.
constexpr size_t kShellOverlaySlots = 15;

struct Overlay {
  std::wstring name;
  std::wstring clsidText;
  IShellIconOverlayIdentifier* object = nullptr;
  std::wstring iconFile;
  int iconIndex = 0;
  DWORD iconFlags = 0;
  int priority = 0;
};

std::vector<std::wstring> ReadIdentifierNames() {
  std::vector<std::wstring> names;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kIdentifiersKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
    return names;
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    DWORD length = 256;
    LONG rc = RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc == ERROR_SUCCESS) names.emplace_back(name, length);
  }
  RegCloseKey(key);
  return names;
}

std::wstring IconText(const std::wstring& file, int index, DWORD flags) {
  std::wstring text = L"icon " + file;
  if (flags & ISIOI_ICONINDEX) text += L" index " + std::to_wstring(index);
  return text;
}

// Attributes as Explorer hands them to IsMemberOf.
DWORD ShellAttributes(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  DWORD sfgao = SFGAO_FILESYSTEM;
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
    sfgao |= SFGAO_FOLDER;
  return sfgao;
}

// The facts the overlays decide by besides the files: who the user is and
// the per-user switch. Read here by the host itself, so that the words
// beside the overlays' answers need nothing from the overlays.
void PrintUserAndSwitch() {
  wchar_t user[257] = {};
  DWORD length = 257;
  Print(L"user %ls\n", GetUserNameW(user, &length) ? user : L"");
  HKEY key = nullptr;
  DWORD type = REG_NONE;
  DWORD value = 0;
  DWORD size = sizeof(value);
  LONG rc = RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Vantrel\\Sync", 0, KEY_READ, &key);
  if (rc == ERROR_SUCCESS) {
    rc = RegQueryValueExW(key, L"EnableOverlay", nullptr, &type, reinterpret_cast<BYTE*>(&value),
                          &size);
    RegCloseKey(key);
  }
  if (rc == ERROR_FILE_NOT_FOUND)
    Print(L"setting EnableOverlay missing\n");
  else if ((rc == ERROR_SUCCESS || rc == ERROR_MORE_DATA) && type != REG_DWORD)
    Print(L"setting EnableOverlay type %lu\n", static_cast<unsigned long>(type));
  else if (rc == ERROR_SUCCESS)
    Print(L"setting EnableOverlay %lu\n", static_cast<unsigned long>(value));
  else
    Print(L"setting EnableOverlay unreadable %ld\n", static_cast<long>(rc));
}

bool LoadOverlay(ServerModules& servers, unsigned number, Overlay& overlay) {
  if (!ReadRegistryText(HKEY_LOCAL_MACHINE, std::wstring(kIdentifiersKey) + L"\\" + overlay.name,
                        nullptr, overlay.clsidText)) {
    Print(L"overlay %u \"%ls\"\n  error identifier-key no class identifier\n", number,
          overlay.name.c_str());
    return false;
  }
  Print(L"overlay %u \"%ls\" %ls\n", number, overlay.name.c_str(), overlay.clsidText.c_str());
  InprocServer server;
  if (!servers.CreateRegisteredObject(overlay.clsidText, IID_IShellIconOverlayIdentifier,
                                      reinterpret_cast<void**>(&overlay.object), server))
    return false;
  // Explorer's buffer for the icon file is MAX_PATH characters.
  wchar_t iconFile[MAX_PATH] = {};
  int index = 0;
  DWORD flags = 0;
  HRESULT hr = overlay.object->GetOverlayInfo(iconFile, MAX_PATH, &index, &flags);
  if (FAILED(hr)) {
    Print(L"  error GetOverlayInfo %ls\n", HResultText(hr).c_str());
    return false;
  }
  overlay.iconFile = iconFile;
  overlay.iconIndex = index;
  overlay.iconFlags = flags;
  Print(L"  %ls flags %lu\n", IconText(iconFile, index, flags).c_str(),
        static_cast<unsigned long>(flags));
  int priority = 0;
  hr = overlay.object->GetPriority(&priority);
  if (FAILED(hr)) {
    Print(L"  error GetPriority %ls\n", HResultText(hr).c_str());
    return false;
  }
  overlay.priority = priority;
  Print(L"  priority %d\n", priority);
  return true;
}

int RunOverlays(const std::vector<std::wstring>& args) {
  ParsedArguments parsed;
  if (!ParseArguments(L"overlays", args, {}, parsed)) return kExitUsage;
  const std::vector<std::wstring>& paths = parsed.positional;
  if (paths.empty()) return UsageError(L"overlays", L"no path given");
  PrintUserAndSwitch();
  int code = kExitOk;
  ServerModules servers;
  std::vector<Overlay> overlays;
  std::vector<std::wstring> names = ReadIdentifierNames();
  for (size_t i = 0; i < names.size(); ++i) {
    if (i >= kShellOverlaySlots) {
      Print(L"overlay %u \"%ls\" skipped: beyond the shell's %u overlay slots\n",
            static_cast<unsigned>(i + 1), names[i].c_str(),
            static_cast<unsigned>(kShellOverlaySlots));
      continue;
    }
    Overlay overlay;
    overlay.name = names[i];
    if (LoadOverlay(servers, static_cast<unsigned>(i + 1), overlay)) {
      overlays.push_back(overlay);
    } else {
      code = kExitHandlerFailed;
      if (overlay.object) overlay.object->Release();
    }
  }

  for (const std::wstring& path : paths) {
    Print(L"path %ls\n", path.c_str());
    if (ReportIfMissing(path)) {
      code = kExitHandlerFailed;
      continue;
    }
    const Overlay* shown = nullptr;
    DWORD attributes = ShellAttributes(path);
    for (const Overlay& overlay : overlays) {
      HRESULT hr = overlay.object->IsMemberOf(path.c_str(), attributes);
      if (hr == S_OK) {
        Print(L"  member \"%ls\" %ls\n", overlay.name.c_str(),
              IconText(overlay.iconFile, overlay.iconIndex, overlay.iconFlags).c_str());
        if (!shown || overlay.priority < shown->priority) shown = &overlay;
      } else if (hr != S_FALSE) {
        Print(L"  error IsMemberOf \"%ls\" %ls\n", overlay.name.c_str(), HResultText(hr).c_str());
        code = kExitHandlerFailed;
      }
    }
    if (shown)
      Print(L"  shown \"%ls\"\n", shown->name.c_str());
    else
      Print(L"  no overlay\n");
  }

  for (Overlay& overlay : overlays) {
    overlay.object->Release();
    overlay.object = nullptr;
  }
  if (!servers.UnloadAll() && code == kExitOk) code = kExitDllBusy;
  return code;
}

const HostCommand kOverlays(L"overlays", L"PATH...",
                            L"asks every registered icon overlay about each path", RunOverlays);

}  // namespace

}  // namespace vantrel::host
