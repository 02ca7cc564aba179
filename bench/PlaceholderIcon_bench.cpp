// Placeholder icon benchmark: what one IExtractIconW::Extract at 256 pixels
// costs with an empty bitmap cache (every handler's destruction empties it,
// so this is what Explorer mostly pays) and with a warm one, against a
// baseline measured in the same run: the shell's own 256-pixel icon fetched
// and handed out as an icon, with no fading, ring or cache. Then the memory
// of one handler that lives throughout while 10,000 placeholders of
// distinct types and percentages are drawn: the cache's entries (never more
// than its capacity), its pixel memory and the process's private bytes,
// which must stay under 64 MiB.
// bench-libs: menuext_core psapi
#include <windows.h>
#include <gdiplus.h>
#include <psapi.h>
#include <shlobj.h>

#include <cstdio>
#include <memory>
#include <string>

#include "bench/BenchSupport.h"
#include "foundation/com/ComServer.h"
#include "menuext/IconBitmap.h"
#include "menuext/PlaceholderIcon.h"
#include "menuext/ShellFileIcon.h"

namespace {

using vantrel::bench::RemoveTree;
using vantrel::bench::WriteBytes;

constexpr IID kIidExtractIconW = {0x000214FA, 0x0000, 0x0000,
                                  {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

template <class Body>
double MicrosecondsPerCall(int iterations, Body body) {
  body();  // once outside the clock
  return vantrel::bench::MicrosecondsPerCall(iterations, body);
}

// A placeholder with a download status, as the application writes it.
bool MakePlaceholder(const std::wstring& path, int percent) {
  const std::string status = "d10:kvx_statusi" + std::to_string(percent) + "ee";
  return WriteBytes(path, "") && WriteBytes(path + L":com.vantrel.Sync", status);
}

size_t PrivateBytes() {
  PROCESS_MEMORY_COUNTERS_EX counters{};
  counters.cb = sizeof(counters);
  GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                       sizeof(counters));
  // Wine leaves PrivateUsage at 0; the commit charge says the same.
  return counters.PrivateUsage ? counters.PrivateUsage : counters.PagefileUsage;
}

struct Handler {
  IExtractIconW* extract = nullptr;
  IPersistFile* file = nullptr;
  Handler() {
    CreateComObject<ShellFileIcon>(kIidExtractIconW, reinterpret_cast<void**>(&extract));
    if (extract) extract->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file));
  }
  ~Handler() {
    if (file) file->Release();
    if (extract) extract->Release();
  }
  // Explorer's request for a 256-pixel icon and the small one.
  bool Extract(const std::wstring& path, UINT sizes = MAKELONG(256, 16)) {
    file->Load(path.c_str(), STGM_READ);
    HICON large = nullptr, small = nullptr;
    const HRESULT hr = extract->Extract(nullptr, 0, &large, &small, sizes);
    if (large) DestroyIcon(large);
    if (small) DestroyIcon(small);
    return hr == S_OK && large && small;
  }
};

}  // namespace

int main() {
  GdiplusUser gdiplus;
  wchar_t tempPath[MAX_PATH];
  GetTempPathW(MAX_PATH, tempPath);
  const std::wstring folder =
      std::wstring(tempPath) + L"vantrel-icon-bench-" + std::to_wstring(GetCurrentProcessId());
  CreateDirectoryW(folder.c_str(), nullptr);
  const std::wstring placeholder = folder + L"\\report.pdf.vxln";
  if (!MakePlaceholder(placeholder, 45)) {
    fprintf(stderr, "cannot write the placeholder\n");
    return 1;
  }

  Handler handler;
  if (!handler.extract || !handler.file || !handler.Extract(placeholder)) {
    fprintf(stderr, "no icon from the handler\n");
    return 1;
  }

  // Baseline: the shell's 256-pixel icon and the small one, handed out as
  // icons, as a handler without composition would.
  const std::wstring target = folder + L"\\report.pdf";
  const double baseline = MicrosecondsPerCall(200, [&] {
    for (bool large : {true, false}) {
      std::unique_ptr<Gdiplus::Bitmap> bitmap(GetShellIconBitmap(target, large, false));
      HICON icon = BitmapToIcon(bitmap.get());
      if (icon) DestroyIcon(icon);
    }
  });
  const double cold = MicrosecondsPerCall(200, [&] {
    EmptyBitmapCache();
    handler.Extract(placeholder);
  });
  const double warm = MicrosecondsPerCall(2000, [&] { handler.Extract(placeholder); });

  printf("Extract, 256-pixel and small icon of a placeholder at 45 %%\n");
  printf("  baseline (shell icons as icons) %9.1f us\n", baseline);
  printf("  cold (empty cache)              %9.1f us   %.2fx baseline\n", cold, cold / baseline);
  printf("  warm (cached bitmaps)           %9.1f us   %.2fx baseline, %.2fx faster than cold\n",
         warm, warm / baseline, cold / warm);

  // Memory: 10,000 placeholders of distinct types, percentages 0 to 100 in
  // steps of 5, drawn by one handler that lives throughout.
  constexpr int kPlaceholders = 10000;
  EmptyBitmapCache();
  const size_t before = PrivateBytes();
  int drawn = 0;
  size_t mostEntries = 0;
  size_t mostPrivate = before;
  for (int i = 0; i < kPlaceholders; ++i) {
    const std::wstring path = folder + L"\\f" + std::to_wstring(i) + L".t" + std::to_wstring(i) + L".vxln";
    if (!MakePlaceholder(path, (i % 21) * 5)) continue;
    if (handler.Extract(path, MAKELONG(48, 16))) ++drawn;
    DeleteFileW((path + L":com.vantrel.Sync").c_str());
    DeleteFileW(path.c_str());
    if (i % 50 == 49) {
      const size_t entries = BitmapCacheKeys().size();
      if (entries > mostEntries) mostEntries = entries;
      const size_t bytes = PrivateBytes();
      if (bytes > mostPrivate) mostPrivate = bytes;
    }
  }
  const size_t entries = BitmapCacheKeys().size();
  const size_t pixels = BitmapCachePixelBytes();
  const size_t after = PrivateBytes();
  EmptyBitmapCache();
  const size_t emptied = PrivateBytes();
  const auto mib = [](size_t bytes) { return bytes / 1048576.0; };
  const auto grown = [before](size_t bytes) { return bytes > before ? bytes - before : 0; };
  printf("One living handler, %d placeholders of distinct types and percentages (%d drawn)\n",
         kPlaceholders, drawn);
  printf("  cache entries %zu at the end, at most %zu seen (capacity %zu); pixel memory %.1f MiB\n",
         entries, mostEntries, kBitmapCacheCapacity, mib(pixels));
  printf("  private bytes %.1f MiB after them (%.1f MiB before, at most %.1f MiB seen): %s 64 MiB\n",
         mib(after), mib(before), mib(mostPrivate), mostPrivate < (64u << 20) ? "under" : "NOT under");
  printf("  grown by %.1f MiB while cached, %.1f MiB after the cache is emptied\n", mib(grown(after)),
         mib(grown(emptied)));

  DeleteFileW((placeholder + L":com.vantrel.Sync").c_str());
  RemoveTree(folder);
  return 0;
}
