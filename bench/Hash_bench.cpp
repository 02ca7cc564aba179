// Throughput of the library's own Keccak-256 against SHA-256 through BCrypt
// (the system's hash, measured in the same run as the baseline) on a 16 MB
// buffer. Prints MB/s of each and the ratio Keccak-256 / SHA-256; the best
// of several rounds counts, so a slow first touch of the buffer or a busy
// moment of the machine does not decide the figure.
#include <windows.h>

#include <cstdio>
#include <vector>

#include "foundation/Hash.h"
#include "foundation/HashKeccak.h"

namespace {

constexpr size_t kBufferSize = 16u << 20;
constexpr int kRounds = 9;

double Seconds(LARGE_INTEGER from, LARGE_INTEGER to) {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  return double(to.QuadPart - from.QuadPart) / double(frequency.QuadPart);
}

template <typename HashOnce>
double BestMegabytesPerSecond(HashOnce hashOnce) {
  double best = 0;
  for (int round = 0; round < kRounds; ++round) {
    LARGE_INTEGER start;
    LARGE_INTEGER end;
    QueryPerformanceCounter(&start);
    if (!hashOnce()) return 0;
    QueryPerformanceCounter(&end);
    const double rate = double(kBufferSize) / (1024.0 * 1024.0) / Seconds(start, end);
    if (rate > best) best = rate;
  }
  return best;
}

}  // namespace

int main() {
  std::vector<uint8_t> buffer(kBufferSize);
  for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = uint8_t(i * 167 + 13);

  const double keccak = BestMegabytesPerSecond([&] {
    Keccak256 hash;
    hash.Update(buffer.data(), buffer.size());
    return hash.Finish().size() == 32;
  });
  const double sha256 = BestMegabytesPerSecond([&] {
    Sha2 hash;
    hash.Update(buffer.data(), buffer.size());
    return hash.Finish().size() == 32;
  });

  std::printf("%s, 16 MB, best of %d\n", sizeof(void*) == 8 ? "x64" : "x86", kRounds);
  std::printf("Keccak-256 (own sponge)  %8.1f MB/s\n", keccak);
  std::printf("SHA-256 (BCrypt)         %8.1f MB/s\n", sha256);
  if (keccak > 0 && sha256 > 0) {
    std::printf("ratio Keccak-256 / SHA-256: %.2f\n", keccak / sha256);
    return 0;
  }
  std::printf("a hash failed; no ratio\n");
  return 1;
}
