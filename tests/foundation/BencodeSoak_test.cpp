// A bounded mutation soak of the bencode reader. The reader takes whatever
// a folder on disk holds, inside Explorer, so no input may crash it, hang
// it, or make it read outside its bytes. Valid records (command messages,
// folder identities, placeholder status, random nested values) are cut,
// flipped, spliced, given huge lengths and deep nesting; every result is
// parsed with its last byte against a no-access page, on a thread with a
// small stack. Whatever parses must write back in a form that parses to the
// same bytes again, and every unmutated record (keys with NUL bytes among
// them) must write back as exactly its own bytes. The seed is fixed and the
// run stops after a few seconds.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "foundation/Bencode.h"
#include "support/GuardedBytes.h"
#include "support/SmallStack.h"

namespace {

using namespace std::string_literals;
using vantrel::test::GuardedBytes;
using vantrel::test::RunOnSmallStack;

constexpr size_t kMaxInput = 2 * 1024 * 1024;
constexpr auto kTimeBudget = std::chrono::milliseconds(2500);
constexpr int kMaxIterations = 400000;

std::string Write(const BencEntity& value) {
  size_t length = 0;
  char* block = SerializeBencodeToBuffer(value, &length);
  std::string bytes(block != nullptr ? block : "", length);
  free(block);
  return bytes;
}

void RandomValue(std::mt19937_64& rng, BencEntity& out, int depth) {
  const int kind = depth >= 6 ? static_cast<int>(rng() % 2) : static_cast<int>(rng() % 4);
  switch (kind) {
    case 0:
      out.SetInt64(static_cast<int64_t>(rng()) >> (rng() % 64));
      break;
    case 1: {
      std::string bytes(rng() % 40, '\0');
      for (char& c : bytes) c = static_cast<char>(rng());
      out.SetBytes(bytes.data(), bytes.size());
      break;
    }
    case 2: {
      out.SetEmptyList();
      for (int i = static_cast<int>(rng() % 6); i > 0; --i) {
        BencEntity item;
        RandomValue(rng, item, depth + 1);
        out.Append(item);
      }
      break;
    }
    default: {
      out.SetEmptyDict();
      for (int i = static_cast<int>(rng() % 6); i > 0; --i) {
        // Short keys from few letters, so that keys share starts; some
        // hold NULs, which the writer must keep.
        std::string key(rng() % 5, 'a');
        for (char& c : key) c = rng() % 4 == 0 ? '\0' : static_cast<char>('a' + rng() % 3);
        ByteBuffer keyBytes;
        keyBytes.AssignCopy(key.data(), key.size());
        BencEntity value;
        RandomValue(rng, value, depth + 1);
        out.InsertKey(keyBytes, value, nullptr, false);
      }
      break;
    }
  }
}

std::vector<std::string> Corpus(std::mt19937_64& rng) {
  std::vector<std::string> corpus = {
      "d6:actioni7e5:filesl13:C:\\Sync\\a.txt15:C:\\Sync\\B\xC3\xBC" "chere4:lasti1ee",
      "d6:actioni5e4:path13:C:\\Sync\\a.txte",
      "d6:actioni5e4:lasti1e4:path15:C:\\Sync\\B\xC3\xBC" "chere",
      "d6:actioni7e5:filesle4:lasti1ee",
      "d4:modei1e5:owner4:root4:typei2ee",
      "d10:kvx_statusi55e8:kvx_typei2ee",
      "d10:kvx_statusi-3e8:kvx_type1:xe",
      "ld1:ai1eeli2eel3:abcee",
      "d1:ai1e3:a\0bi2ee"s,
      "d0:i0e1:\0i1e2:\0\0i2ee"s,
  };
  for (int i = 0; i < 24; ++i) {
    BencEntity value;
    if (i % 2 == 0) {
      value.SetEmptyDict();
      BencEntity inner;
      RandomValue(rng, inner, 1);
      value.Insert("root", inner);
    } else {
      RandomValue(rng, value, 0);
    }
    const std::string bytes = Write(value);
    if (!bytes.empty()) corpus.push_back(bytes);
  }
  return corpus;
}

const char* const kHugeLengths[] = {
    "18446744073709551615:", "18446744073709551619:", "4294967299:", "4294967296:",
    "2147483648:",           "2147483647:",           "99999999999999999999999:", "9:",
};

std::string Mutate(std::mt19937_64& rng, const std::vector<std::string>& corpus) {
  std::string s = corpus[rng() % corpus.size()];
  const int steps = 1 + static_cast<int>(rng() % 3);
  for (int step = 0; step < steps; ++step) {
    const size_t at = s.empty() ? 0 : rng() % (s.size() + 1);
    switch (rng() % 8) {
      case 0:  // truncate
        s.resize(at);
        break;
      case 1:  // flip one bit
        if (!s.empty()) s[rng() % s.size()] ^= static_cast<char>(1u << (rng() % 8));
        break;
      case 2: {  // a byte that means something to the reader
        static const char kTokens[] = "0123456789:ilde-+ ";
        if (!s.empty()) s[rng() % s.size()] = kTokens[rng() % (sizeof kTokens - 1)];
        break;
      }
      case 3:  // a huge or lying length
        s.insert(at, kHugeLengths[rng() % (sizeof kHugeLengths / sizeof kHugeLengths[0])]);
        break;
      case 4: {  // deep nesting, closed or not
        const size_t depth = 1 + rng() % 2000;
        std::string open;
        for (size_t i = 0; i < depth; ++i) open += (rng() % 2) != 0 ? "l" : "d1:k";
        s.insert(at, open);
        if (rng() % 2 != 0) s.append(depth, 'e');
        break;
      }
      case 5: {  // splice with another record
        const std::string& other = corpus[rng() % corpus.size()];
        s = s.substr(0, at) + other.substr(other.empty() ? 0 : rng() % other.size());
        break;
      }
      case 6: {  // repeat a slice
        if (s.empty()) break;
        const size_t from = rng() % s.size();
        const size_t n = 1 + rng() % (s.size() - from);
        s.insert(at, s.substr(from, n));
        break;
      }
      default:  // random bytes
        for (int i = static_cast<int>(rng() % 4); i >= 0; --i) s.insert(at, 1, static_cast<char>(rng()));
        break;
    }
    if (s.size() > kMaxInput / 2) s.resize(kMaxInput / 2);
  }
  return s;
}

struct SoakResult {
  int parsed = 0;
  int accepted = 0;
  std::vector<std::string> failures;
};

// Parses one input in every way the library offers; records what broke.
void Check(GuardedBytes& guard, const std::string& input, SoakResult& result) {
  const char* begin = guard.Place(input);
  const char* end = begin + input.size();
  ++result.parsed;

  BencEntity::AllocateMemRegime regime;
  BencParser parser(begin, end);
  BencEntity out;
  const bool ok = ParseBencode(out, parser, regime);
  if (parser.cur < begin || parser.cur > end) result.failures.push_back("cursor left the input: " + input.substr(0, 80));
  if (!ok && out.type != BencType::None) result.failures.push_back("failed parse left a value: " + input.substr(0, 80));
  if (ok) {
    ++result.accepted;
    const std::string once = Write(out);
    BencEntity again;
    if (!ParseBencodeWhole(once.data(), once.size(), again) || Write(again) != once)
      result.failures.push_back("rewritten form does not parse back: " + input.substr(0, 80));
  }

  // The token reader on its own, as a caller drawing tokens would use it.
  KeySpanParser spans(begin, end, "kvx_status", 10);
  const char* start;
  size_t length;
  for (size_t tokens = 0; tokens <= input.size() + 1; ++tokens) {
    const BencTokenKind kind = spans.NextToken(&start, &length);
    if (kind == BencTokenKind::EndOfInput) break;
    if (kind == BencTokenKind::String && (start < begin || start + length > end))
      result.failures.push_back("string token outside the input: " + input.substr(0, 80));
  }
  if (spans.cur < begin || spans.cur > end) result.failures.push_back("token cursor left the input");
  if (spans.spanStart != nullptr && spans.spanEnd != nullptr &&
      (spans.spanStart < begin || spans.spanEnd > end || spans.spanEnd < spans.spanStart))
    result.failures.push_back("key span outside the input: " + input.substr(0, 80));
}

TEST(BencodeSoak, EveryTruncationOfEveryRecordFailsOrParsesCleanly) {
  SoakResult result;
  RunOnSmallStack([&] {
    std::mt19937_64 rng(0x5EED0001);
    GuardedBytes guard(kMaxInput);
    for (const std::string& record : Corpus(rng)) {
      for (size_t n = 0; n <= record.size(); ++n) Check(guard, record.substr(0, n), result);
      // Each list or dictionary record is in the writer's form: it reads
      // and writes back byte for byte. (Some random records are scalars,
      // which no top level takes.)
      if (record[0] != 'l' && record[0] != 'd') continue;
      BencEntity value;
      if (!ParseBencodeWhole(record.data(), record.size(), value) || Write(value) != record)
        result.failures.push_back("record does not round-trip: " + record.substr(0, 80));
    }
  });
  EXPECT_TRUE(result.failures.empty()) << result.failures.size() << " failures, first: " << result.failures[0];
  EXPECT_GT(result.accepted, 0);
}

TEST(BencodeSoak, MutatedRecordsNeverCrashOrReadOutside) {
  SoakResult result;
  RunOnSmallStack([&] {
    std::mt19937_64 rng(0x5EED0002);
    GuardedBytes guard(kMaxInput);
    const std::vector<std::string> corpus = Corpus(rng);
    const auto stop = std::chrono::steady_clock::now() + kTimeBudget;
    for (int i = 0; i < kMaxIterations && std::chrono::steady_clock::now() < stop; ++i) {
      Check(guard, Mutate(rng, corpus), result);
    }
    // Hostile shapes that matter most, whatever the budget left.
    Check(guard, std::string(1000000, 'l'), result);
    Check(guard, std::string(500000, 'd'), result);
    std::string deep;
    for (int i = 0; i < 200000; ++i) deep += "d1:k";
    Check(guard, deep, result);
    Check(guard, "d1:a18446744073709551615:"s, result);
    Check(guard, "l4294967296:"s + std::string(16, 'x'), result);
  });
  EXPECT_TRUE(result.failures.empty()) << result.failures.size() << " failures, first: " << result.failures[0];
  EXPECT_GT(result.parsed, 1000);
  printf("soak: %d inputs, %d parsed\n", result.parsed, result.accepted);
}

}  // namespace
