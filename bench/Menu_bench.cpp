// What a right-click on placeholders costs: QueryContextMenu of the context
// menu for 1 and for 1,000 selected placeholders in a selective sync
// folder of the user, against the bare reads of those placeholders'
// status streams (ReadPlaceholderStatus alone, measured in the same run as
// the baseline). The status reads are the part the menu cannot avoid; the
// ratio shows what the menu adds on top of them (the data object, the path
// reads, the attribute queries, the folder's identity, the menu items).
// Best of several rounds.
// bench-libs: menuext_core localization testsupport
#include <windows.h>
#include <shlobj.h>

#include <cstdio>
#include <string>
#include <vector>

#include "foundation/SyncIdentity.h"
#include "foundation/com/ComServer.h"
#include "menuext/ShellContextMenu.h"
#include "support/HdropDataObject.h"
#include "support/PipeServer.h"
#include "support/SyncFolderBuilder.h"
#include "support/TempFolder.h"

namespace {

constexpr int kRounds = 7;

double Seconds(LARGE_INTEGER from, LARGE_INTEGER to) {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  return double(to.QuadPart - from.QuadPart) / double(frequency.QuadPart);
}

// Best time of `repeat` runs of body, per run, in microseconds.
template <typename Body>
double BestMicroseconds(int repeat, Body body) {
  double best = 1e30;
  for (int round = 0; round < kRounds; ++round) {
    LARGE_INTEGER start;
    LARGE_INTEGER end;
    QueryPerformanceCounter(&start);
    for (int i = 0; i < repeat; ++i) body();
    QueryPerformanceCounter(&end);
    const double us = Seconds(start, end) * 1e6 / repeat;
    if (us < best) best = us;
  }
  return best;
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
    const int repeat = count == 1 ? 200 : 3;
    HRESULT answer = S_OK;
    const double query = BestMicroseconds(repeat, [&] {
      HMENU popup = CreatePopupMenu();
      answer = menu->QueryContextMenu(popup, 0, 1, 100, CMF_NORMAL);
      DestroyMenu(popup);
    });
    int sum = 0;
    const double reads = BestMicroseconds(repeat, [&] {
      for (const std::wstring& path : selection) sum += ReadPlaceholderStatus(path).percent;
    });
    init->Initialize(nullptr, nullptr, nullptr);
    data->Release();
    if (answer != 6 || sum < 0) ok = false;
    std::printf("%4zu placeholders: QueryContextMenu %10.1f us, status reads %10.1f us, ratio %.2f\n",
                count, query, reads, query / reads);
  }
  init->Release();
  menu->Release();
  if (!ok) std::printf("a query failed; the figures do not count\n");
  return ok ? 0 : 1;
}
