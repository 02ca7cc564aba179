// What a right-click on placeholders costs: QueryContextMenu of the context
// menu for 1 and for 1,000 selected placeholders in a selective sync
// folder of the user, against the Win32 calls that the menu's rules need,
// made directly in the same order in the same run: the look-up of the user
// pipe's mutex, the Windows user name, per item the attribute query, for
// the first item the walk up to the sync root and the read of its identity
// stream, per placeholder the read of its status stream, and the look-up of
// the sharing switch. The ratio is what the menu adds on top of the calls
// it cannot avoid (the data object, the path reads, the parsing of the
// streams, the menu items). Best of many rounds, the two measured in turns.
//
// Then how a big selection scales: QueryContextMenu for a selective folder
// (which examines every item) and InvokeCommand of the share (which reads
// every path) for 2,000 and for 20,000 selected paths, measured in turns.
// Reading the list once keeps 20,000 within 10 times the time of 2,000;
// reading each path from the start of the list would make it 100 times.
// bench-libs: menuext_core localization testsupport
#include <windows.h>
#include <shlobj.h>

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "foundation/com/ComServer.h"
#include "menuext/ShellContextMenu.h"
#include "support/HdropDataObject.h"
#include "support/PipeServer.h"
#include "support/SyncFolderBuilder.h"
#include "support/TempFolder.h"

namespace {

// Rounds of short turns: the best of many short runs is what a busy
// machine disturbs least.
constexpr int kRounds = 41;

// The best times of two bodies, measured in turns, round after round, so
// that a busy spell of the machine weighs on both alike.
template <typename First, typename Second>
void BestInTurns(int repeat, First first, Second second, double& bestFirst, double& bestSecond) {
  bestFirst = bestSecond = 1e30;
  for (int round = 0; round < kRounds; ++round) {
    const double a = vantrel::bench::MicrosecondsPerCall(repeat, first);
    const double b = vantrel::bench::MicrosecondsPerCall(repeat, second);
    if (a < bestFirst) bestFirst = a;
    if (b < bestSecond) bestSecond = b;
  }
}

// A metadata stream opened, sized and read whole, the way the readers do;
// the count of bytes read.
DWORD ReadStream(const std::wstring& name) {
  const HANDLE file = CreateFileW(name.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN | FILE_ATTRIBUTE_NORMAL,
                                  nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  DWORD got = 0;
  LARGE_INTEGER size;
  if (GetFileSizeEx(file, &size) && size.QuadPart > 0 && size.QuadPart < 65536) {
    char buffer[65536];
    ReadFile(file, buffer, static_cast<DWORD>(size.QuadPart), &got, nullptr);
  }
  CloseHandle(file);
  return got;
}

// The calls of one menu request for the selection, in the menu's order;
// the sum of what they read, so that none can be left out.
DWORD DirectCalls(const std::vector<std::wstring>& selection) {
  DWORD sum = 0;
  HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, L"Local\\pipesynccmd_sync");
  if (mutex != nullptr) {
    ++sum;
    CloseHandle(mutex);
  }
  wchar_t user[256];
  DWORD userSize = 256;
  if (GetUserNameW(user, &userSize)) sum += userSize;
  for (size_t i = 0; i < selection.size(); ++i) {
    const std::wstring& path = selection[i];
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) continue;
    if (i == 0) {
      // The nearest folder above the item that holds the marker file.
      std::wstring root = path;
      for (;;) {
        const size_t slash = root.rfind(L'\\');
        if (slash == std::wstring::npos || slash < 3) {
          root.clear();
          break;
        }
        root.resize(slash);
        const DWORD marker = GetFileAttributesW((root + L"\\.sync\\ID").c_str());
        if (marker != INVALID_FILE_ATTRIBUTES && !(marker & FILE_ATTRIBUTE_DIRECTORY)) break;
      }
      if (root.empty()) break;
      sum += ReadStream(root + L"\\.sync\\ID:com.vantrel.Sync");
    }
    sum += ReadStream(path + L":com.vantrel.Sync");
  }
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Vantrel\\Sync", 0, KEY_READ, &key) ==
      ERROR_SUCCESS) {
    DWORD value = 0;
    DWORD type = 0;
    DWORD size = sizeof(value);
    if (RegQueryValueExW(key, L"ShellMenuFileSharingEnable", nullptr, &type,
                         reinterpret_cast<BYTE*>(&value), &size) == ERROR_SUCCESS) {
      sum += value;
    }
    RegCloseKey(key);
  }
  return sum;
}

// Measures the two sizes of a big selection in turns with one object
// each, already initialised and queried; prints the ratio, true when it is
// within 10. settle runs between the measured calls, outside the timing
// (so that the worker of one invocation does not share the machine with
// the next).
bool CompareSizes(const char* what, IContextMenu* small, IContextMenu* big, size_t smallCount,
                  size_t bigCount, int rounds, const std::function<void(IContextMenu*)>& body,
                  const std::function<void()>& settle) {
  double bestSmall = 1e30;
  double bestBig = 1e30;
  for (int round = 0; round < rounds; ++round) {
    const double a = vantrel::bench::MicrosecondsPerCall(1, [&] { body(small); });
    settle();
    const double b = vantrel::bench::MicrosecondsPerCall(1, [&] { body(big); });
    settle();
    if (a < bestSmall) bestSmall = a;
    if (b < bestBig) bestBig = b;
  }
  const double ratio = bestBig / bestSmall;
  std::printf("%s: %zu paths %10.1f us, %zu paths %10.1f us, ratio %.2f (%s 10)\n", what,
              smallCount, bestSmall, bigCount, bestBig, ratio, ratio <= 10.0 ? "within" : "ABOVE");
  return ratio <= 10.0;
}

}  // namespace

int main() {
  using namespace vantrel::test;
  TempFolder folder;
  SyncFolderBuilder builder(folder.Path());
  builder.SyncFolder(L"sync", {2, true, std::nullopt});
  std::vector<std::wstring> placeholders;
  for (int i = 0; i < 1000; ++i) {
    placeholders.push_back(
        builder.Placeholder(L"sync\\file" + std::to_wstring(i) + L".vxln", (i * 7) % 101));
  }
  // The user pipe's mutex: the menu is offered.
  MarkerMutex mutex(kTestUserMutex);

  IContextMenu* menu = nullptr;
  if (FAILED(CreateComObject<ShellContextMenu>(IID_IContextMenu, reinterpret_cast<void**>(&menu)))) {
    std::printf("no context menu object\n");
    return 1;
  }
  IShellExtInit* init = nullptr;
  menu->QueryInterface(IID_IShellExtInit, reinterpret_cast<void**>(&init));

  std::printf("%s, best of %d\n", sizeof(void*) == 8 ? "x64" : "x86", kRounds);
  bool ok = true;
  for (size_t count : {size_t(1), size_t(1000)}) {
    const std::vector<std::wstring> selection(placeholders.begin(), placeholders.begin() + count);
    HdropDataObject* data = HdropDataObject::Create(selection);
    init->Initialize(nullptr, data, nullptr);
    const int repeat = count == 1 ? 20 : 1;
    HRESULT answer = S_OK;
    int items = 0;
    DWORD sum = 0;
    double query = 0;
    double direct = 0;
    // The host's popup menu is made and destroyed around both, as the
    // shell does for each request.
    BestInTurns(
        repeat,
        [&] {
          HMENU popup = CreatePopupMenu();
          answer = menu->QueryContextMenu(popup, 0, 1, 100, CMF_NORMAL);
          items = GetMenuItemCount(popup);
          DestroyMenu(popup);
        },
        [&] {
          HMENU popup = CreatePopupMenu();
          sum += DirectCalls(selection);
          DestroyMenu(popup);
        },
        query, direct);
    init->Initialize(nullptr, nullptr, nullptr);
    data->Release();
    // Share, cancel (a downloading placeholder) and remove everywhere at
    // least: the rules ran to their end.
    if (answer != 6 || items < 3 || sum == 0) ok = false;
    std::printf("%4zu placeholders: QueryContextMenu %10.1f us, direct calls %10.1f us, ratio %.2f\n",
                count, query, direct, query / direct);
  }
  init->Release();
  menu->Release();

  // A big selection: the first item a placeholder of the selective folder,
  // the others files below it, which the menu examines and sends. (They are
  // spread over folders of 200: Wine looks a new name up by reading its
  // folder, so one folder of 20,000 would take minutes to fill.)
  constexpr size_t kSmall = 2000;
  constexpr size_t kBig = 20000;
  constexpr int kScalingRounds = 11;
  std::vector<std::wstring> big = {placeholders[0]};
  for (size_t i = 1; i < kBig; ++i) {
    big.push_back(builder.File(L"sync\\big " + std::to_wstring(i / 200) + L"\\selected item number " +
                               std::to_wstring(i) + L".txt"));
  }
  // The application's side, which takes the shares that the invocations
  // below send.
  PipeServer server(kTestUserPipe);
  IContextMenu* sized[2] = {};
  HdropDataObject* sizedData[2] = {};
  for (int i = 0; i < 2; ++i) {
    const size_t count = i == 0 ? kSmall : kBig;
    if (FAILED(CreateComObject<ShellContextMenu>(IID_IContextMenu,
                                                 reinterpret_cast<void**>(&sized[i])))) {
      std::printf("no context menu object\n");
      return 1;
    }
    IShellExtInit* sizedInit = nullptr;
    sized[i]->QueryInterface(IID_IShellExtInit, reinterpret_cast<void**>(&sizedInit));
    sizedData[i] = HdropDataObject::Create(
        std::vector<std::wstring>(big.begin(), big.begin() + static_cast<std::ptrdiff_t>(count)));
    sizedInit->Initialize(nullptr, sizedData[i], nullptr);
    sizedInit->Release();
  }
  HRESULT sizedAnswer = 6;
  CompareSizes("QueryContextMenu, selective folder", sized[0], sized[1], kSmall, kBig,
               kScalingRounds, [&](IContextMenu* object) {
                 HMENU popup = CreatePopupMenu();
                 const HRESULT answer = object->QueryContextMenu(popup, 0, 1, 100, CMF_NORMAL);
                 if (answer != 6) sizedAnswer = answer;
                 DestroyMenu(popup);
               },
               [] {});
  int invoked = 0;
  CompareSizes("InvokeCommand, share", sized[0], sized[1], kSmall, kBig, kScalingRounds,
               [&](IContextMenu* object) {
                 CMINVOKECOMMANDINFO info = {};
                 info.cbSize = sizeof(info);
                 info.lpVerb = MAKEINTRESOURCEA(1);
                 if (object->InvokeCommand(&info) == S_OK) ++invoked;
               },
               [&] { server.WaitForConnections(static_cast<size_t>(invoked), 60000); });
  // Every share reached the application, each with all its paths.
  if (sizedAnswer != 6 || invoked != 2 * kScalingRounds ||
      !server.WaitForConnections(static_cast<size_t>(invoked), 120000)) {
    ok = false;
  } else {
    for (const auto& connection : server.Connections()) {
      if (connection.size() != 1 || connection[0].size() < kSmall * 40) ok = false;
    }
  }
  for (int i = 0; i < 2; ++i) {
    sized[i]->Release();
    sizedData[i]->Release();
  }
  if (!ok) std::printf("a query failed; the figures do not count\n");
  return ok ? 0 : 1;
}
