// Speed of the wide formatter against the C runtime's _snwprintf (taken
// from msvcrt.dll itself, so the figures compare with the system's own
// printf and not a statically linked replacement). Each format string is
// run through both with the same arguments into a buffer of 256 characters;
// the ratio is our time over msvcrt's (below 1 means we are faster). A
// second column formats into a std::wstring: FormatToStdWString against
// _snwprintf followed by the copy into a std::wstring.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/strfmt.h"

namespace {

using SnwprintfFn = int(__cdecl*)(wchar_t*, size_t, const wchar_t*, ...);

double Seconds(LARGE_INTEGER a, LARGE_INTEGER b) {
  static LARGE_INTEGER frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
  }();
  return static_cast<double>(b.QuadPart - a.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// Defeats dead-code elimination of the formatted results.
volatile unsigned g_sink = 0;

template <typename F>
double Time(int iterations, const F& body) {
  body();  // warm-up
  LARGE_INTEGER start, end;
  QueryPerformanceCounter(&start);
  for (int i = 0; i < iterations; ++i) body();
  QueryPerformanceCounter(&end);
  return Seconds(start, end) / iterations * 1e9;  // ns per call
}

struct Row {
  const char* name;
  double ours, theirs, oursString, theirsString;
};

void Print(const Row& r) {
  printf("%-28s %9.1f %9.1f %7.2f   %9.1f %9.1f %7.2f\n", r.name, r.ours, r.theirs,
         r.ours / r.theirs, r.oursString, r.theirsString, r.oursString / r.theirsString);
}

}  // namespace

int main() {
  HMODULE msvcrt = LoadLibraryW(L"msvcrt.dll");
  // Through void*: FARPROC's own signature is unrelated to the function's.
  void* proc = msvcrt ? reinterpret_cast<void*>(GetProcAddress(msvcrt, "_snwprintf")) : nullptr;
  const auto snw = reinterpret_cast<SnwprintfFn>(proc);
  if (snw == nullptr) {
    printf("msvcrt _snwprintf not found\n");
    return 1;
  }
  constexpr int kIterations = 200000;
  wchar_t buffer[256];
  const wchar_t* path = L"C:\\Users\\someone\\Vantrel Sync\\Documents\\report.docx";
  const char* narrow = "narrow text of some length";

  printf("%-28s %9s %9s %7s   %9s %9s %7s\n", "format (ns per call)", "ours", "msvcrt", "ratio",
         "ours str", "msvcrt+str", "ratio");

  const auto bench = [&](const char* label, const wchar_t* format, auto... args) {
    Row r{label, 0, 0, 0, 0};
    r.ours = Time(kIterations, [&] {
      g_sink += static_cast<unsigned>(FormatToBufferW(buffer, 256, format, args...));
    });
    r.theirs = Time(kIterations, [&] {
      g_sink += static_cast<unsigned>(snw(buffer, 255, format, args...));
    });
    r.oursString = Time(kIterations, [&] {
      g_sink += static_cast<unsigned>(FormatToStdWString(format, args...).size());
    });
    r.theirsString = Time(kIterations, [&] {
      const int n = snw(buffer, 255, format, args...);
      g_sink += static_cast<unsigned>(std::wstring(buffer, n < 0 ? 255 : n).size());
    });
    Print(r);
  };

  bench("%d", L"%d", 123456);
  bench("%5d|%-5d|%05d", L"%5d|%-5d|%05d", 42, -42, 7);
  bench("%08x-%04X", L"%08x-%04X", 0xDEADBEEFu, 0xBEEFu);
  bench("%s (%s) %s", L"%s (%s) %s", L"2024-01-02 03:04:05.678", L"explorer.exe:1234", path);
  bench("class key text", L"Software\\Classes\\CLSID\\%s\\InprocServer32",
        L"{581FFA00-FC33-0009-0502-95003A5CDE89}");
  bench("%-30s|%.5s", L"%-30s|%.5s", L"left", L"precision");
  bench("%S (narrow)", L"%S", narrow);
  bench("%c%c%c", L"%c%c%c", L'a', L'b', L'c');
  bench("long literal + %d", L"The quick brown fox jumps over the lazy dog, then again: %d", 9);
  bench("%u %u %u %u", L"%u %u %u %u", 1u, 22u, 333u, 4444u);
  return g_sink == 0xFFFFFFFFu ? 2 : 0;
}
