// Bencode throughput: parse and serialize of a generated dictionary of about
// 1 MB, in MB/s, against two baselines measured in the same run over the
// same bytes: a memcpy (the floor for producing the bytes) and a plain
// byte-by-byte scan (the floor for reading them). Each figure is the best of
// several rounds; the ratios say how many times slower than the baseline
// the real work is.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "foundation/Bencode.h"

namespace {

using vantrel::bench::Now;

constexpr size_t kTargetBytes = 1024 * 1024;
constexpr int kRounds = 15;

// A dictionary shaped like sync metadata: one entry per file, each a
// dictionary of a path, integers, a small list and a binary hash.
void BuildValue(BencEntity& root, int entries) {
  root.SetEmptyDict();
  uint64_t seed = 0x9E3779B97F4A7C15ull;
  for (int i = 0; i < entries; ++i) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    char key[32];
    snprintf(key, sizeof key, "item%06d", i);
    BencEntity entry;
    entry.SetEmptyDict();
    std::wstring path = L"C:\\Users\\someone\\Vantrel Sync\\Projects\\folder" + std::to_wstring(i % 97) +
                        L"\\B\x00fc" L"cher\\file" + std::to_wstring(i) + L".txt";
    entry.AddPath(path.c_str());
    BencEntity size;
    size.SetInt64(static_cast<int64_t>(seed >> 20));
    entry.Insert("size", size);
    entry.AddInt("mtime", static_cast<int32_t>(seed >> 33));
    BencEntity flags;
    flags.SetEmptyList();
    for (int f = 0; f < 3; ++f) {
      BencEntity flag;
      flag.SetInt((i + f) % 5);
      flags.Append(flag);
    }
    entry.Insert("flags", flags);
    char hash[20];
    for (int b = 0; b < 20; ++b) hash[b] = static_cast<char>(seed >> (b % 8 * 8));
    BencEntity hashValue;
    hashValue.SetBytes(hash, sizeof hash);
    entry.Insert("hash", hashValue);
    root.Insert(key, entry);
  }
}

template <typename F>
double Best(F work) {
  double best = 1e30;
  for (int round = 0; round < kRounds; ++round) {
    const double start = Now();
    work();
    const double elapsed = Now() - start;
    if (elapsed < best) best = elapsed;
  }
  return best;
}

double MegabytesPerSecond(size_t bytes, double seconds) { return static_cast<double>(bytes) / (1024.0 * 1024.0) / seconds; }

}  // namespace

int main() {
  // Grow the entry count until the serialized form reaches the target.
  BencEntity value;
  int entries = 4096;
  std::string bytes;
  for (;;) {
    BuildValue(value, entries);
    size_t length = 0;
    char* block = SerializeBencodeToBuffer(value, &length);
    bytes.assign(block, length);
    free(block);
    if (bytes.size() >= kTargetBytes) break;
    entries = static_cast<int>(static_cast<double>(entries) * kTargetBytes / bytes.size()) + 16;
  }

  std::vector<char> copy(bytes.size());
  volatile size_t sink = 0;

  const double memcpyTime = Best([&] {
    memcpy(copy.data(), bytes.data(), bytes.size());
    sink = sink + static_cast<unsigned char>(copy[copy.size() / 2]);
  });
  const double scanTime = Best([&] {
    size_t colons = 0;
    const char* p = bytes.data();
    for (size_t i = 0; i < bytes.size(); ++i) colons += p[i] == ':';
    sink = sink + colons;
  });
  bool parsedOk = true;
  const double parseTime = Best([&] {
    BencEntity parsed;
    parsedOk = parsedOk && ParseBencodeWhole(bytes.data(), bytes.size(), parsed);
    sink = sink + parsed.GetDict()->Count();
  });
  BencEntity parsed;
  ParseBencodeWhole(bytes.data(), bytes.size(), parsed);
  bool sameBytes = true;
  const double serializeTime = Best([&] {
    size_t length = 0;
    char* block = SerializeBencodeToBuffer(parsed, &length);
    sameBytes = sameBytes && length == bytes.size() && memcmp(block, bytes.data(), length) == 0;
    free(block);
  });

#ifdef _WIN64
  const char* arch = "x64";
#else
  const char* arch = "x86";
#endif
  printf("Bencode_bench (%s): %zu bytes, %d entries, best of %d rounds\n", arch, bytes.size(), entries, kRounds);
  printf("  baseline memcpy   %9.1f MB/s\n", MegabytesPerSecond(bytes.size(), memcpyTime));
  printf("  baseline scan     %9.1f MB/s\n", MegabytesPerSecond(bytes.size(), scanTime));
  printf("  parse             %9.1f MB/s   %6.1fx the scan time\n", MegabytesPerSecond(bytes.size(), parseTime),
         parseTime / scanTime);
  printf("  serialize         %9.1f MB/s   %6.1fx the memcpy time\n", MegabytesPerSecond(bytes.size(), serializeTime),
         serializeTime / memcpyTime);
  if (!parsedOk || !sameBytes) {
    printf("  ERROR: the parsed value did not write back to the same bytes\n");
    return 1;
  }
  return 0;
}
