// "ShellHost menu [--invoke-offset N | --invoke TEXT] [--wait MS] PATH...":
// does for a selection what Explorer does when the user right-clicks it.
// It reads the context-menu handlers registered for the first item's class
// ("*" for a file, "Directory" for a folder), the subkeys of
// "Software\Classes\CLASS\shellex\ContextMenuHandlers" under
// HKEY_CURRENT_USER and then HKEY_LOCAL_MACHINE (a name in both counts once,
// from HKCU, as in the merged HKEY_CLASSES_ROOT), follows each one's class
// identifier to its InprocServer32, creates the object, calls
// IShellExtInit::Initialize with a data object holding the selection as
// CF_HDROP and IContextMenu::QueryContextMenu into a real popup menu, and
// prints the items the handler inserted. With --invoke-offset or --invoke it
// then chooses one item (by its command offset, or by its exact text) and
// calls InvokeCommand, as a click does. Commands are sent from the
// handler's own worker thread: before unloading, the host waits (at most
// --wait milliseconds, 35000 by default) until the DLL can be unloaded.
//
// Beside what the handlers answer, the host says what it sees of the
// application from the outside (Application.h): the facts by which Vantrel
// Sync's menu shows its items, and where a click of it goes.
//
// Output (UTF-8), one fact per line:
//   selection N item(s), first PATH (file|folder): class CLASS
//   account NAME SID session N wine yes|no
//   install HKCU "FOLDER"|none      (the application's uninstall entries)
//   install HKLM "FOLDER"|none
//   handler "NAME" {CLSID} (HIVE)
//     server PATH (THREADINGMODEL, HIVE)
//     scope user|machine|undetermined   (the install scope for that DLL)
//     pipes user present|missing service present|missing
//     QueryContextMenu S_OK ids N
//     item I id ID offset K "TEXT" enabled|grayed bitmap yes|no
//       help "HELP TEXT"
//     invoke offset K "TEXT" RESULT [grayed]   (grayed: the item chosen was
//                                              grayed, and was sent anyway)
//     sender done after N ms        (or: sender still busy after N ms)
//     send ...                      (where the command went, and what the
//     server ...                    pipe's server must be: PrintSendFacts)
//   unload DLLPATH S_OK
// A path that does not exist is reported before the selection as
//   path PATH
//     not found
// and left out of it (Explorer never hands over a missing item); when no
// path is left, "selection empty: no menu" ends the output.
//     error the chosen item is not in the menu   (nothing is invoked, so
//                                                 no sender line follows)
// Exit code: 0; 1 when a path does not exist, a handler could not be loaded
// or asked or the chosen item is not in the menu; 3 when a DLL refused to
// unload.
#include <windows.h>
#include <shlobj.h>

#include <map>
#include <string>
#include <vector>

#include "host/Application.h"
#include "host/HostCommand.h"
#include "host/HostSupport.h"
#include "support/HdropDataObject.h"

namespace vantrel::host {

namespace {

constexpr UINT kFirstId = 1;
constexpr UINT kLastId = 0x7FFF;
constexpr DWORD kDefaultWaitMs = 35000;

struct Handler {
  std::wstring name;
  std::wstring clsidText;
  std::wstring hive;
};

// The handlers of one class, HKCU's first; a name registered in both hives
// is taken from HKCU only.
std::vector<Handler> ReadHandlers(const std::wstring& className) {
  const std::wstring key = L"Software\\Classes\\" + className + L"\\shellex\\ContextMenuHandlers";
  std::vector<Handler> handlers;
  std::map<std::wstring, bool> seen;
  for (const ClassesHive& hive : kClassesHives) {
    HKEY handle = nullptr;
    if (RegOpenKeyExW(hive.root, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) continue;
    for (DWORD i = 0;; ++i) {
      wchar_t name[256];
      DWORD length = 256;
      const LONG rc = RegEnumKeyExW(handle, i, name, &length, nullptr, nullptr, nullptr, nullptr);
      if (rc == ERROR_NO_MORE_ITEMS) break;
      if (rc != ERROR_SUCCESS) continue;
      Handler handler{std::wstring(name, length), L"", hive.name};
      if (seen[handler.name]) continue;
      seen[handler.name] = true;
      // The default value names the class; without one the key's own name
      // may be the class identifier.
      if (!ReadRegistryText(hive.root, key + L"\\" + handler.name, nullptr, handler.clsidText) ||
          handler.clsidText.empty())
        handler.clsidText = handler.name;
      handlers.push_back(handler);
    }
    RegCloseKey(handle);
  }
  return handlers;
}

struct MenuEntry {
  UINT id = 0;
  std::wstring text;
  bool grayed = false;
  bool separator = false;
  bool bitmap = false;
};

std::vector<MenuEntry> ReadMenu(HMENU menu) {
  std::vector<MenuEntry> entries;
  const int count = GetMenuItemCount(menu);
  for (int i = 0; i < count; ++i) {
    wchar_t text[1024] = {};
    MENUITEMINFOW info{};
    info.cbSize = sizeof(info);
    info.fMask = MIIM_FTYPE | MIIM_ID | MIIM_STATE | MIIM_STRING | MIIM_BITMAP;
    info.dwTypeData = text;
    info.cch = 1023;
    MenuEntry entry;
    if (GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info)) {
      entry.id = info.wID;
      entry.text = text;
      entry.grayed = (info.fState & (MFS_GRAYED | MFS_DISABLED)) != 0;
      entry.separator = (info.fType & MFT_SEPARATOR) != 0;
      entry.bitmap = info.hbmpItem != nullptr;
    }
    entries.push_back(entry);
  }
  return entries;
}

// Polls the DLL's DllCanUnloadNow until its worker threads are gone.
void WaitForSender(const std::wstring& path, DWORD waitMs) {
  const HMODULE module = GetModuleHandleW(path.c_str());
  if (!module) return;
  using CanUnloadNowFunction = HRESULT(STDAPICALLTYPE*)();
  const auto canUnload = reinterpret_cast<CanUnloadNowFunction>(
      reinterpret_cast<void*>(GetProcAddress(module, "DllCanUnloadNow")));
  if (!canUnload) return;
  const DWORD start = GetTickCount();
  for (;;) {
    const DWORD elapsed = GetTickCount() - start;
    if (canUnload() == S_OK) {
      Print(L"  sender done after %lu ms\n", static_cast<unsigned long>(elapsed));
      return;
    }
    if (elapsed >= waitMs) {
      Print(L"  sender still busy after %lu ms\n", static_cast<unsigned long>(elapsed));
      return;
    }
    Sleep(20);
  }
}

struct Options {
  int invokeOffset = -1;
  std::wstring invokeText;
  DWORD waitMs = kDefaultWaitMs;
  std::vector<std::wstring> paths;
};

// Longest wait for the sender that --wait accepts: an hour.
constexpr unsigned long kMaxWaitMs = 3600000;

bool ParseOptions(const std::vector<std::wstring>& args, Options& options) {
  ParsedArguments parsed;
  if (!ParseArguments(L"menu", args,
                      {{L"--invoke-offset", true, kLastId - kFirstId},
                       {L"--invoke", false, 0},
                       {L"--wait", true, kMaxWaitMs}},
                      parsed))
    return false;
  if (parsed.Has(L"--invoke-offset") && parsed.Has(L"--invoke")) {
    UsageError(L"menu", L"--invoke-offset and --invoke choose an item each: give one of them");
    return false;
  }
  if (parsed.positional.empty()) {
    UsageError(L"menu", L"no path given");
    return false;
  }
  if (parsed.Has(L"--invoke-offset"))
    options.invokeOffset = static_cast<int>(parsed.numbers[L"--invoke-offset"]);
  if (parsed.Has(L"--invoke")) options.invokeText = parsed.text[L"--invoke"];
  if (parsed.Has(L"--wait")) options.waitMs = parsed.numbers[L"--wait"];
  options.paths = parsed.positional;
  return true;
}

// One handler: create, initialise, build the menu, print it, maybe invoke.
int RunHandler(ServerModules& servers, const Handler& handler, IDataObject* data,
               const Options& options) {
  Print(L"handler \"%ls\" %ls (%ls)\n", handler.name.c_str(), handler.clsidText.c_str(),
        handler.hive.c_str());
  InprocServer server;
  IShellExtInit* init = nullptr;
  if (!servers.CreateRegisteredObject(handler.clsidText, IID_IShellExtInit,
                                      reinterpret_cast<void**>(&init), server))
    return kExitHandlerFailed;
  int code = kExitOk;
  IContextMenu* menuHandler = nullptr;
  HRESULT hr = init->Initialize(nullptr, data, nullptr);
  if (FAILED(hr)) {
    Print(L"  error Initialize %ls\n", HResultText(hr).c_str());
    code = kExitHandlerFailed;
  } else if (FAILED(hr = init->QueryInterface(IID_IContextMenu,
                                              reinterpret_cast<void**>(&menuHandler)))) {
    Print(L"  error QueryInterface(IContextMenu) %ls\n", HResultText(hr).c_str());
    code = kExitHandlerFailed;
  }
  init->Release();
  if (!menuHandler) return code;

  Print(L"  scope %ls\n", ScopeText(ScopeFor(server.path)));
  PrintPipeMarks();
  HMENU menu = CreatePopupMenu();
  hr = menuHandler->QueryContextMenu(menu, 0, kFirstId, kLastId, CMF_NORMAL);
  Print(L"  QueryContextMenu %ls ids %u\n", HResultText(SUCCEEDED(hr) ? S_OK : hr).c_str(),
        SUCCEEDED(hr) ? static_cast<unsigned>(HRESULT_CODE(hr)) : 0u);
  const std::vector<MenuEntry> entries = ReadMenu(menu);
  int chosen = -1;
  for (size_t i = 0; i < entries.size(); ++i) {
    const MenuEntry& e = entries[i];
    if (e.separator) {
      Print(L"  item %u separator\n", static_cast<unsigned>(i));
      continue;
    }
    const UINT offset = e.id - kFirstId;
    Print(L"  item %u id %u offset %u \"%ls\" %ls bitmap %ls\n", static_cast<unsigned>(i), e.id,
          offset, e.text.c_str(), e.grayed ? L"grayed" : L"enabled", e.bitmap ? L"yes" : L"no");
    wchar_t help[512] = {};
    if (SUCCEEDED(menuHandler->GetCommandString(offset, GCS_HELPTEXTW, nullptr,
                                                reinterpret_cast<CHAR*>(help), 511)))
      Print(L"    help \"%ls\"\n", help);
    if ((options.invokeOffset >= 0 && offset == static_cast<UINT>(options.invokeOffset)) ||
        (!options.invokeText.empty() && e.text == options.invokeText))
      chosen = static_cast<int>(i);
  }
  DestroyMenu(menu);

  const bool invoking = options.invokeOffset >= 0 || !options.invokeText.empty();
  bool invoked = false;
  PipeMarks marksAtClick;
  if (invoking && chosen < 0) {
    Print(L"  error the chosen item is not in the menu\n");
    code = kExitHandlerFailed;
  } else if (invoking) {
    const MenuEntry& e = entries[static_cast<size_t>(chosen)];
    const UINT offset = e.id - kFirstId;
    CMINVOKECOMMANDINFO info{};
    info.cbSize = sizeof(info);
    info.lpVerb = MAKEINTRESOURCEA(offset);
    info.nShow = SW_SHOWNORMAL;
    // A grayed item is invoked all the same, as a verb or a keyboard
    // accelerator can reach it: the handler sends it, and the application
    // decides.
    const PipeMarks marks = LookAtPipes();
    hr = menuHandler->InvokeCommand(&info);
    Print(L"  invoke offset %u \"%ls\" %ls%ls\n", offset, e.text.c_str(), HResultText(hr).c_str(),
          e.grayed ? L" grayed" : L"");
    if (FAILED(hr)) code = kExitHandlerFailed;
    invoked = SUCCEEDED(hr);
    marksAtClick = marks;
  }
  menuHandler->Release();
  // Only a command that went out has a sender to wait for.
  if (invoking && chosen >= 0) WaitForSender(server.path, options.waitMs);
  if (invoked) PrintSendFacts(server.path, marksAtClick);
  return code;
}

int RunMenu(const std::vector<std::wstring>& args) {
  Options options;
  if (!ParseOptions(args, options)) return kExitUsage;
  // Explorer only ever hands over items that exist: a path that does not is
  // reported and left out of the selection.
  int code = kExitOk;
  std::vector<std::wstring> selection;
  for (const std::wstring& path : options.paths) {
    if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) {
      selection.push_back(path);
      continue;
    }
    Print(L"path %ls\n", path.c_str());
    ReportIfMissing(path);
    code = kExitHandlerFailed;
  }
  if (selection.empty()) {
    Print(L"selection empty: no menu\n");
    return code;
  }
  const DWORD attributes = GetFileAttributesW(selection[0].c_str());
  const bool folder =
      attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
  const std::wstring className = folder ? L"Directory" : L"*";
  Print(L"selection %u item(s), first %ls (%ls): class %ls\n",
        static_cast<unsigned>(selection.size()), selection[0].c_str(),
        folder ? L"folder" : L"file", className.c_str());
  PrintApplicationFacts();

  ServerModules servers;
  vantrel::test::HdropDataObject* data = vantrel::test::HdropDataObject::Create(selection);
  for (const Handler& handler : ReadHandlers(className)) {
    const int result = RunHandler(servers, handler, data, options);
    if (result != kExitOk) code = result;
  }
  data->Release();
  if (!servers.UnloadAll() && code == kExitOk) code = kExitDllBusy;
  return code;
}

const HostCommand kMenu(L"menu", L"[--invoke-offset N | --invoke TEXT] [--wait MS] PATH...",
                        L"builds the context menu of a selection and may choose an item",
                        RunMenu);

}  // namespace

}  // namespace vantrel::host
