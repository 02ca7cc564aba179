// Cost of the sync-state lookup an overlay query or a right-click makes:
// FindSyncRoot of a file six folders below its sync folder plus
// ReadFolderIdentity of the folder found, against the bare Win32 calls the
// lookup needs (one GetFileAttributesW per folder climbed, one open, size
// and read of the identity stream, one close), measured in the same run on
// the same tree. A second pair measures a file outside any sync folder,
// where the walk climbs to the drive: FindSyncRoot against
// GetFileAttributesW for every folder above the file. A third pair repeats
// the first with the sync folder 300 characters deep, where every path
// built goes to the system in its long form, against the bare calls with
// the long-form paths prepared once.
//
// Prints the median time per call of each side over several rounds and
// their ratio (1.00 means no overhead).
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "foundation/SyncIdentity.h"

namespace {

using vantrel::bench::RemoveTree;
using vantrel::bench::WriteBytes;

constexpr int kRounds = 9;
constexpr int kCallsPerRound = 2000;

std::wstring MakeTempRoot() {
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  std::wstring root = std::wstring(temp) + L"vantrel-bench-" + std::to_wstring(GetCurrentProcessId());
  CreateDirectoryW(root.c_str(), nullptr);
  return root;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

volatile long sink = 0;

// What the lookup needs when done by hand: the attribute test of every
// candidate up to the sync folder, then one open, size and read.
void BareSyncLookup(const std::vector<std::wstring>& markers, const std::wstring& stream) {
  for (const auto& marker : markers) {
    const DWORD attributes = GetFileAttributesW(marker.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) break;
  }
  HANDLE file = CreateFileW(stream.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN | FILE_ATTRIBUTE_NORMAL, nullptr);
  LARGE_INTEGER size;
  GetFileSizeEx(file, &size);
  char buffer[256];
  DWORD read = 0;
  ReadFile(file, buffer, static_cast<DWORD>(size.QuadPart), &read, nullptr);
  CloseHandle(file);
  sink += static_cast<long>(read);
}

void BareWalk(const std::vector<std::wstring>& markers) {
  for (const auto& marker : markers) sink += static_cast<long>(GetFileAttributesW(marker.c_str()));
}

void Report(const char* what, const std::vector<double>& ours, const std::vector<double>& bare) {
  const double o = Median(ours);
  const double b = Median(bare);
  std::printf("%-44s %9.2f us   bare Win32 %9.2f us   ratio %.2f\n", what, o, b, o / b);
}

}  // namespace

int main() {
  const std::wstring root = MakeTempRoot();
  const std::wstring sync = root + L"\\Sync";
  CreateDirectoryW(sync.c_str(), nullptr);
  CreateDirectoryW((sync + L"\\.sync").c_str(), nullptr);
  WriteBytes(sync + L"\\.sync\\ID", "");
  WriteBytes(sync + L"\\.sync\\ID:com.vantrel.Sync", "d4:modei1e5:owner4:root4:typei2ee");
  std::wstring folder = sync;
  for (const wchar_t* name : {L"a", L"b", L"c", L"d", L"e", L"f"}) {
    folder += L"\\";
    folder += name;
    CreateDirectoryW(folder.c_str(), nullptr);
  }
  const std::wstring inside = folder + L"\\report.txt";
  WriteBytes(inside, "x");
  const std::wstring outside = root + L"\\Plain\\a\\b\\report.txt";
  CreateDirectoryW((root + L"\\Plain").c_str(), nullptr);
  CreateDirectoryW((root + L"\\Plain\\a").c_str(), nullptr);
  CreateDirectoryW((root + L"\\Plain\\a\\b").c_str(), nullptr);
  WriteBytes(outside, "x");

  // The marker paths the walk tests, built once for the bare side.
  auto markersOf = [](const std::wstring& path) {
    std::vector<std::wstring> markers;
    for (const auto& candidate : SyncRootCandidates(path)) markers.push_back(candidate + L"\\.sync\\ID");
    return markers;
  };
  const std::vector<std::wstring> insideMarkers = markersOf(inside);
  const std::vector<std::wstring> outsideMarkers = markersOf(outside);
  const std::wstring stream = sync + L"\\.sync\\ID:com.vantrel.Sync";

  // The deep tree, built through the long form: a sync folder of 300
  // characters with a file six folders below it.
  std::wstring deepSync = root + L"\\Deep";
  CreateDirectoryW((L"\\\\?\\" + deepSync).c_str(), nullptr);
  while (deepSync.size() < 300) {
    const size_t room = 300 - deepSync.size() - 1;
    deepSync += L"\\" + std::wstring(room > 60 ? 60 : (room == 0 ? 1 : room), L'd');
    CreateDirectoryW((L"\\\\?\\" + deepSync).c_str(), nullptr);
  }
  CreateDirectoryW((L"\\\\?\\" + deepSync + L"\\.sync").c_str(), nullptr);
  WriteBytes(L"\\\\?\\" + deepSync + L"\\.sync\\ID", "");
  WriteBytes(L"\\\\?\\" + deepSync + L"\\.sync\\ID:com.vantrel.Sync", "d4:modei1e5:owner4:root4:typei2ee");
  std::wstring deepFolder = deepSync;
  for (const wchar_t* name : {L"a", L"b", L"c", L"d", L"e", L"f"}) {
    deepFolder += L"\\";
    deepFolder += name;
    CreateDirectoryW((L"\\\\?\\" + deepFolder).c_str(), nullptr);
  }
  const std::wstring deepInside = deepFolder + L"\\report.txt";
  WriteBytes(L"\\\\?\\" + deepInside, "x");
  std::vector<std::wstring> deepMarkers;
  for (const auto& candidate : SyncRootCandidates(deepInside)) {
    std::wstring marker = candidate + L"\\.sync\\ID";
    if (marker.size() >= MAX_PATH) marker.insert(0, L"\\\\?\\");
    deepMarkers.push_back(marker);
  }
  const std::wstring deepStream = L"\\\\?\\" + deepSync + L"\\.sync\\ID:com.vantrel.Sync";

  FolderIdentity check{0, false, std::wstring()};
  if (FindSyncRoot(inside) != sync || !ReadFolderIdentity(sync, check) || check.type != 2 ||
      !FindSyncRoot(outside).empty() || FindSyncRoot(deepInside) != deepSync) {
    std::printf("the test tree does not read as expected\n");
    RemoveTree(root);
    return 1;
  }

  std::vector<double> oursInside, bareInside, oursOutside, bareOutside, oursDeep, bareDeep;
  for (int round = 0; round < kRounds; ++round) {
    oursInside.push_back(vantrel::bench::MicrosecondsPerCall(kCallsPerRound, [&] {
      FolderIdentity identity{0, false, std::wstring()};
      const std::wstring found = FindSyncRoot(inside);
      ReadFolderIdentity(found, identity);
      sink += identity.type;
    }));
    bareInside.push_back(vantrel::bench::MicrosecondsPerCall(kCallsPerRound, [&] { BareSyncLookup(insideMarkers, stream); }));
    oursOutside.push_back(vantrel::bench::MicrosecondsPerCall(kCallsPerRound, [&] { sink += static_cast<long>(FindSyncRoot(outside).size()); }));
    bareOutside.push_back(vantrel::bench::MicrosecondsPerCall(kCallsPerRound, [&] { BareWalk(outsideMarkers); }));
    oursDeep.push_back(vantrel::bench::MicrosecondsPerCall(kCallsPerRound, [&] {
      FolderIdentity identity{0, false, std::wstring()};
      const std::wstring found = FindSyncRoot(deepInside);
      ReadFolderIdentity(found, identity);
      sink += identity.type;
    }));
    bareDeep.push_back(vantrel::bench::MicrosecondsPerCall(kCallsPerRound, [&] { BareSyncLookup(deepMarkers, deepStream); }));
  }

  std::printf("SyncIdentity_bench (%s), median of %d rounds of %d calls\n",
              sizeof(void*) == 8 ? "x64" : "x86", kRounds, kCallsPerRound);
  Report("FindSyncRoot + ReadFolderIdentity (7 up)", oursInside, bareInside);
  Report("FindSyncRoot outside a sync folder", oursOutside, bareOutside);
  Report("the same at 300 characters (long form)", oursDeep, bareDeep);
  RemoveTree(root);
  return 0;
}
