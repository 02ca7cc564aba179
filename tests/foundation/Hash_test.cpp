// Digests of Sha1, Sha2 and Keccak256 against published and independently
// computed values, the message life cycle of each class, the splitting of
// long updates into pieces the system accepts, and the answers of hashes
// that have no provider.
//
// The Keccak sponge vectors come from tools/gen_keccak_vectors.py: SHA3-256
// digests from Python's hashlib (our sponge given the two SHA-3 domain bits
// computes the same function), and Keccak-256 and bit-length vectors from a
// reference sponge in that script that is checked against hashlib first.
// The vectors of the sponge's other rates were made the same way (see the
// comment above kRateVectors).
//
// test-lock: registry
#include "foundation/Hash.h"
#include "foundation/HashKeccak.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/WineDllOverride.h"

namespace {

std::string Hex(const std::vector<uint8_t>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (uint8_t b : bytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

std::string Hex(const uint8_t* bytes, size_t n) { return Hex(std::vector<uint8_t>(bytes, bytes + n)); }

// The message pattern of tools/gen_keccak_vectors.py.
std::vector<uint8_t> Pattern(size_t length) {
  std::vector<uint8_t> bytes(length);
  for (size_t i = 0; i < length; ++i) bytes[i] = uint8_t(i * 167 + 13);
  return bytes;
}

const char kTwoBlocks[] = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";

// Restores the defaults that a test changed through HashTestHooks.
class HookGuard {
 public:
  ~HookGuard() {
    HashTestHooks::SetPieceLimit(0);
    HashTestHooks::SetBcryptDisabled(false);
  }
};

// ---------------------------------------------------------------------------
// SHA-1 and SHA-256

enum class Kind { Sha1, Sha2Bcrypt, Sha2CryptoApi };

const char* KindName(Kind kind) {
  return kind == Kind::Sha1 ? "Sha1" : kind == Kind::Sha2Bcrypt ? "Sha2Bcrypt" : "Sha2CryptoApi";
}

void PrintTo(Kind kind, std::ostream* os) { *os << KindName(kind); }

std::unique_ptr<BaseHash> MakeHash(Kind kind) {
  HashTestHooks::SetBcryptDisabled(kind == Kind::Sha2CryptoApi);
  std::unique_ptr<BaseHash> hash;
  if (kind == Kind::Sha1) {
    hash.reset(new Sha1());
  } else {
    hash.reset(new Sha2());
  }
  HashTestHooks::SetBcryptDisabled(false);
  return hash;
}

struct DigestCase {
  const char* name;
  Kind kind;
  std::string input;
  const char* expected;
};

const std::string kMillionA(1000000, 'a');

const DigestCase kDigestCases[] = {
    {"Sha1Empty", Kind::Sha1, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {"Sha1Abc", Kind::Sha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {"Sha1TwoBlocks", Kind::Sha1, kTwoBlocks, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {"Sha1MillionA", Kind::Sha1, kMillionA, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    {"Sha2Empty", Kind::Sha2Bcrypt, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"Sha2Abc", Kind::Sha2Bcrypt, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"Sha2TwoBlocks", Kind::Sha2Bcrypt, kTwoBlocks,
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"Sha2MillionA", Kind::Sha2Bcrypt, kMillionA,
     "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    // Wine's CryptoAPI works whenever its BCrypt does, so the fallback path
    // is taken through the hook that makes Sha2 skip BCrypt.
    {"Sha2CryptoApiEmpty", Kind::Sha2CryptoApi, "",
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"Sha2CryptoApiAbc", Kind::Sha2CryptoApi, "abc",
     "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"Sha2CryptoApiMillionA", Kind::Sha2CryptoApi, kMillionA,
     "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

class DigestTest : public ::testing::TestWithParam<DigestCase> {
 protected:
  HookGuard hooks_;
};

TEST_P(DigestTest, WholeInput) {
  const DigestCase& c = GetParam();
  auto hash = MakeHash(c.kind);
  hash->Update(c.input.data(), c.input.size());
  const std::vector<uint8_t> digest = hash->Finish();
  EXPECT_EQ(Hex(digest), c.expected);
  // The size a caller reserves for the digest is the size it gets.
  EXPECT_EQ(digest.size(), size_t(hash->DigestSize()));
}

// The vector form, and a message fed in pieces that straddle the 64-byte
// blocks, give the same digest.
TEST_P(DigestTest, InPieces) {
  const DigestCase& c = GetParam();
  auto hash = MakeHash(c.kind);
  const std::vector<uint8_t> bytes(c.input.begin(), c.input.end());
  const size_t cuts[] = {1, 63, 64, 65};
  size_t at = 0;
  for (size_t cut : cuts) {
    const size_t n = std::min(cut, bytes.size() - at);
    hash->Update(std::vector<uint8_t>(bytes.begin() + at, bytes.begin() + at + n));
    at += n;
  }
  hash->Update(std::vector<uint8_t>(bytes.begin() + at, bytes.end()));
  EXPECT_EQ(Hex(hash->Finish()), c.expected);
}

// Updates go to the system in pieces of at most the piece limit; a small
// limit stands in for the 32-bit count that a 4 GiB update would overrun.
TEST_P(DigestTest, SplitIntoSmallPieces) {
  const DigestCase& c = GetParam();
  HashTestHooks::SetPieceLimit(c.input.size() > 100000 ? 65539 : 5);
  auto hash = MakeHash(c.kind);
  hash->Update(c.input.data(), c.input.size());
  EXPECT_EQ(Hex(hash->Finish()), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Hash, DigestTest, ::testing::ValuesIn(kDigestCases),
                         [](const ::testing::TestParamInfo<DigestCase>& info) { return info.param.name; });

// What Sha1 and Sha2 hand to the system, call by call. A long update cannot
// be staged here for real (a buffer of more than 4 GiB, hashed several
// times over), so the system's CryptHashData and BCryptHashData are watched
// through a recorder put in front of them; with forwarding off the bytes
// are not even read.
class SystemCalls {
 public:
  explicit SystemCalls(bool forward) { HashTestHooks::SetHashDataRecorder(&Record, this, forward); }
  ~SystemCalls() { HashTestHooks::SetHashDataRecorder(nullptr, nullptr, true); }
  SystemCalls(const SystemCalls&) = delete;
  SystemCalls& operator=(const SystemCalls&) = delete;

  // The calls' sizes, and whether they covered [base, base + length) in
  // order without gap or overlap.
  std::vector<DWORD> Sizes() const {
    std::vector<DWORD> sizes;
    for (const auto& call : calls_) sizes.push_back(call.second);
    return sizes;
  }
  bool CoverInOrder(const void* base, uint64_t length) const {
    uint64_t next = 0;
    for (const auto& call : calls_) {
      if (uintptr_t(call.first) - uintptr_t(base) != next) return false;
      next += call.second;
    }
    return next == length;
  }

 private:
  static void Record(void* context, const void* data, DWORD size) {
    static_cast<SystemCalls*>(context)->calls_.emplace_back(data, size);
  }
  std::vector<std::pair<const void*, DWORD>> calls_;
};

class SplitTest : public ::testing::TestWithParam<Kind> {
 protected:
  HookGuard hooks_;
};

// With the piece limit lowered to 5, a 13-byte update reaches the system
// as 5, 5 and 3 bytes, and the digest is that of the whole message
// (hashlib's sha1 and sha256 of pattern(13)).
TEST_P(SplitTest, UpdateReachesTheSystemInPieces) {
  const std::vector<uint8_t> data = Pattern(13);
  HashTestHooks::SetPieceLimit(5);
  auto hash = MakeHash(GetParam());
  SystemCalls calls(true);
  hash->Update(data.data(), data.size());
  EXPECT_EQ(calls.Sizes(), (std::vector<DWORD>{5, 5, 3}));
  EXPECT_TRUE(calls.CoverInOrder(data.data(), data.size()));
  EXPECT_EQ(Hex(hash->Finish()), GetParam() == Kind::Sha1
                                     ? "9835cda624274a5585ed0e3ccaf4df29cff3aefb"
                                     : "632debdecc64eea9a591d4b80f3ba0eeaac4561a134ff2cacc1f21fbff3accce");
}

#ifdef _WIN64
// An update of 5 GiB and 3 bytes at the default limit: six calls of at
// most 1 GiB that cover it all. A single call would pass the length cut to
// 32 bits, 3 bytes. The range is only reserved, never committed: the
// recorder does not forward, so nothing reads it.
TEST_P(SplitTest, UpdateBeyondFourGiBIsSplit) {
  const size_t length = (size_t(5) << 30) + 3;
  void* range = VirtualAlloc(nullptr, length, MEM_RESERVE, PAGE_NOACCESS);
  ASSERT_NE(range, nullptr) << GetLastError();
  {
    auto hash = MakeHash(GetParam());
    SystemCalls calls(false);
    hash->Update(range, length);
    const DWORD gib = DWORD(1) << 30;
    EXPECT_EQ(calls.Sizes(), (std::vector<DWORD>{gib, gib, gib, gib, gib, 3}));
    EXPECT_TRUE(calls.CoverInOrder(range, length));
  }
  VirtualFree(range, 0, MEM_RELEASE);
}
#endif

INSTANTIATE_TEST_SUITE_P(Hash, SplitTest, ::testing::Values(Kind::Sha1, Kind::Sha2Bcrypt, Kind::Sha2CryptoApi),
                         [](const ::testing::TestParamInfo<Kind>& info) { return KindName(info.param); });

TEST(HashInPieces, PiecesAreContiguousAndWithinTheLimit) {
  const std::vector<uint8_t> data = Pattern(13);
  std::vector<std::pair<size_t, DWORD>> pieces;
  EXPECT_TRUE(HashInPieces(data.data(), data.size(), 5, [&](const uint8_t* p, DWORD n) {
    pieces.emplace_back(size_t(p - data.data()), n);
    return true;
  }));
  EXPECT_EQ(pieces, (std::vector<std::pair<size_t, DWORD>>{{0, 5}, {5, 5}, {10, 3}}));

  int calls = 0;
  EXPECT_FALSE(HashInPieces(data.data(), data.size(), 5, [&](const uint8_t*, DWORD) {
    ++calls;
    return false;
  }));
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(HashInPieces(nullptr, 0, 5, [&](const uint8_t*, DWORD) { return false; }));
}

#ifdef _WIN64
// A 5 GiB update is handed over as pieces that each fit a DWORD. The pieces
// are only counted, never read, so no such buffer is needed.
TEST(HashInPieces, UpdateBeyondFourGiBIsSplit) {
  static const uint8_t base[1] = {0};
  const size_t length = (size_t(5) << 30) + 3;
  uint64_t total = 0;
  size_t next = 0;
  bool contiguous = true;
  int calls = 0;
  EXPECT_TRUE(HashInPieces(base, length, kHashPieceLimit, [&](const uint8_t* p, DWORD n) {
    contiguous = contiguous && size_t(reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(base)) == next;
    next += n;
    total += n;
    ++calls;
    return n > 0;
  }));
  EXPECT_TRUE(contiguous);
  EXPECT_EQ(total, length);
  EXPECT_EQ(calls, 6);
}
#endif

// One Sha1 hashes messages in turn: Finish ends a message, an empty Update
// changes nothing, Finish with no message in between repeats the digest.
TEST(Sha1, ConsecutiveMessages) {
  Sha1 sha1;
  EXPECT_EQ(Hex(sha1.Finish()), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  sha1.Update("abc", 3);
  sha1.Update("", 0);
  EXPECT_EQ(Hex(sha1.Finish()), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(Hex(sha1.Finish()), "a9993e364706816aba3e25717850c26c9cd0d89d");
  sha1.Update(kTwoBlocks, std::strlen(kTwoBlocks));
  EXPECT_EQ(Hex(sha1.Finish()), "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
}

TEST(Sha1, HashBufferEqualsUpdateAndFinish) {
  const std::vector<uint8_t> data = Pattern(1000);
  Sha1 a;
  Sha1 b;
  b.Update(data);
  const std::vector<uint8_t> expected = b.Finish();
  EXPECT_EQ(a.HashBuffer(data.data(), data.size()), expected);
  EXPECT_EQ(expected.size(), 20u);
  // Again on the same object: a fresh message, not a continuation.
  EXPECT_EQ(a.HashBuffer(data.data(), data.size()), expected);
}

// On the CryptoAPI path a Sha2 hashes one message: afterwards the hash is
// gone, Updates do nothing and Finish answers empty.
TEST(Sha2, CryptoApiPathHashesOneMessage) {
  HookGuard hooks;
  auto sha2 = MakeHash(Kind::Sha2CryptoApi);
  sha2->Update("abc", 3);
  EXPECT_EQ(Hex(sha2->Finish()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_TRUE(sha2->Finish().empty());
  sha2->Update("abc", 3);
  EXPECT_TRUE(sha2->Finish().empty());
}

// Runs in a child process whose BCrypt is switched off, which under Wine
// takes the CryptoAPI's provider away as well.
TEST(HashNoProvider, DISABLED_Child) {
  Sha1 sha1;
  EXPECT_TRUE(sha1.Finish().empty()) << "no provider, no message";
  sha1.Update("abc", 3);
  EXPECT_TRUE(sha1.Finish().empty()) << "no provider, a message";
  EXPECT_TRUE(sha1.Finish().empty()) << "nothing to repeat";
  EXPECT_TRUE(sha1.HashBuffer("abc", 3).empty());

  Sha2 sha2;
  sha2.Update("abc", 3);
  EXPECT_TRUE(sha2.Finish().empty());
  HashTestHooks::SetBcryptDisabled(true);
  Sha2 fallback;
  HashTestHooks::SetBcryptDisabled(false);
  fallback.Update("abc", 3);
  EXPECT_TRUE(fallback.Finish().empty());
}

// A hash without a provider reports failure (an empty vector) instead of
// handing out 20 stale bytes as the digest.
TEST(HashNoProvider, FinishAnswersEmpty) {
  if (!vantrel::test::RunningUnderWine()) GTEST_SKIP() << "needs a Wine DLL override to remove the provider";
  const auto result = vantrel::test::RunTestWithoutDll("HashNoProvider.DISABLED_Child", L"bcrypt");
  EXPECT_TRUE(result.started && !result.timedOut && result.exitCode == 0) << vantrel::test::Describe(result);
}

// ---------------------------------------------------------------------------
// Keccak

struct SpongeVector {
  const char* name;
  uint64_t length;  // bytes, or bits for the bit-length table
  const char* expected;
};

// Generated by tools/gen_keccak_vectors.py.
// SHA3-256 from hashlib.sha3_256 of pattern(length).
constexpr SpongeVector kSha3Vectors[] = {
    {"bytes0", 0, "a7ffc6f8bf1ed76651c14756a061d662f580ff4de43b49fa82d80a4b80f8434a"},
    {"bytes1", 1, "cc7fd2d0b9381e25d5f1394227a8a4df0f82d374567632ddae402323ac71427b"},
    {"bytes135", 135, "8ffba2f5ead0112bd957428063b8708360d8f170bf3e3356271a6654492ef4b9"},
    {"bytes136", 136, "8637968a097008c992af0ee4342d218de523a99eef03a4daf8359cccb473a432"},
    {"bytes137", 137, "02d732fe199f4198f8fa57a5990dd8caa812d12b1d2c9fec47b678dc57d1829d"},
    {"bytes271", 271, "ba4361c444f65cfa3eaf0923665e8f4010fbc9488cef44d72fe6aa41b217a5c7"},
    {"bytes272", 272, "067c72dbe4cd02e06b73a398232c1865f9b87450f1973dd585e71db549400850"},
    {"bytes273", 273, "96c3294a4ad144e3a4ab55c63f0cdf9162bec6fe47a4a3ddcd95b7ca97114d2a"},
    {"bytes1000", 1000, "22bfb8535a36080ae647393fee9a3d4738d0d1b59c36f36cbffd7522b6ae3fc7"},
    {"bytes4113", 4113, "7079fbed178b7571ed096df549e0c43a5da2cdb43a0af0f8a3828233d4fd6ed8"},
};
// Keccak-256 of pattern(length).
constexpr SpongeVector kKeccakVectors[] = {
    {"bytes0", 0, "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470"},
    {"bytes1", 1, "df829f8d49cd1705244df720bcef1529453c077e8d6a0fbb20451b3762c9a10c"},
    {"bytes135", 135, "3c2a781e76c98a333fb86900d3cc71b3c4944fcdd88b5c65ee43ea9c7a246d8a"},
    {"bytes136", 136, "abca5e7c163b862d8a6c417445945ffca91700cbd1621a0cd053b616bdefb323"},
    {"bytes137", 137, "d0a678fd68a661a0175b315321624a33c397cce02d47498983f47be4dcff5618"},
    {"bytes271", 271, "3ac2bed24d848a30d6af92a6ef2cc558ea7e7a1dcc141c18354a1ef7218dae38"},
    {"bytes272", 272, "4b3360c886700c08c7a80f40373cbb42a9b3c34aaa68e6e84215a1f4f1d49d3b"},
    {"bytes273", 273, "cfd07c6b81601aa286316106906f6bf1bb1a64be4cc4758d4c7cf29681ea18c9"},
    {"bytes1000", 1000, "4cec503ce34484f58e34dbf33a45467ae218d65fe1fea7a17ebf0e3da7a5aa91"},
    {"bytes4113", 4113, "39b5e2a02c8e088350e44ab212d9d900dc2da479791213d76feb7b353ac53ccc"},
};
// Keccak-256 of the first bitLength bits of pattern(), through Absorb.
// 1087 bits leave one free bit in the block: the padding spills over.
constexpr SpongeVector kKeccakBitVectors[] = {
    {"bits1", 1, "1f9e121db558ff4a6111d06e48b47aa9e8c968222397c5867ed627c82a5bcce4"},
    {"bits7", 7, "68bf6b4db24a1f28b0eb86c8858bd0e68105715d4c078da2d1954ffd9620a881"},
    {"bits1081", 1081, "30b8389f0ded6524603277ba1c8461a61acec64a307b790992066d8749244e08"},
    {"bits1086", 1086, "a2f3b4b308c92aeed789cb79105e17e195e879695e9ca46f34ba07d27990b1b1"},
    {"bits1087", 1087, "c0ecef3917d3d600db6740ade70fdf89d88418b515d78740fd0c03ed4dba4ed9"},
    {"bits1089", 1089, "b21b608cbe1a3918ba36e306e39ed9429d62f5afe1163ede3087465d7990795f"},
    {"bits2175", 2175, "c2855d56c01144cf4abe37701cfd100a5c45fa5bb4d4212ce54553f1ef40b0d7"},
    {"bits2177", 2177, "0dd6f0cfe025b72014b29e8b4102d0eb239dad308d8900b80ad099fc2bae3dc0"},
};
// The sponge at its other rates: those with an absorb of their own (9, 13,
// 16, 18 and 21 lanes, besides Keccak-256's 17) and the general one (1, 10
// and 24 lanes), each around its block boundaries, with outputs that run
// into further blocks.
// The SHA-3 and SHAKE rows are Python's hashlib of pattern(n), e.g.
// hashlib.sha3_384(pattern(n)).hexdigest() and
// hashlib.shake_128(pattern(n)).hexdigest(200): our sponge computes those
// functions when the FIPS 202 domain bits follow the message (0, 1 for
// SHA-3, 1, 1, 1, 1 for SHAKE). hashlib has nothing at rates 1024, 64, 640
// and 1536: those rows are Keccak[r, 1600 - r] (plain padding) of the first
// bits of pattern(), from a plain 64-bit-lane sponge written in Python
// that first reproduced every hashlib row of this table, SHA3-256 and
// SHAKE256 at rate 1088, and the Keccak-256 bit vectors above.
struct RateVector {
  const char* name;
  uint32_t rate;
  uint8_t domainBits;  // absorbed after the message; none when the count is 0
  uint32_t domainBitCount;
  uint64_t messageBits;
  uint32_t outputBytes;
  const char* expected;
};

const RateVector kRateVectors[] = {
    {"Sha3_224_bytes0", 1152, 0x02, 2, 0, 28,
     "6b4e03423667dbb73b6e15454f0eb1abd4597f9a1b078e3f5b5a6bc7"},
    {"Sha3_224_bytes143", 1152, 0x02, 2, 1144, 28,
     "dc076befcd472b7ce8ba2b375925c2e0cb0f57cd0288e29ebd7e4367"},
    {"Sha3_224_bytes144", 1152, 0x02, 2, 1152, 28,
     "90302c42bd7cf225ffce4c852e2b45b4b1a0816f0265d27c9e2d8f69"},
    {"Sha3_224_bytes145", 1152, 0x02, 2, 1160, 28,
     "f18beb18e6e9116b6520ac2c27ad02b51346a09ec14c761708c94b84"},
    {"Sha3_224_bytes288", 1152, 0x02, 2, 2304, 28,
     "31db6ed867d7e5a9ca7fbe0d49c4144158d23e00157ef73bc83280c5"},
    {"Sha3_224_bytes289", 1152, 0x02, 2, 2312, 28,
     "55b12027eeb5c80a52445f84e4fad52677ca4bdc5731801fa68bed71"},
    {"Sha3_384_bytes0", 832, 0x02, 2, 0, 48,
     "0c63a75b845e4f7d01107d852e4c2485c51a50aaaa94fc61995e71bbee983a2ac3713831264adb47fb6bd1e058d5f004"},
    {"Sha3_384_bytes103", 832, 0x02, 2, 824, 48,
     "1f53b7b4d9bab18eba78520dfb0cf7cb3044cb8791c1b94049d29fd4a1b21d29e1e011629a306ac69666e75da9b315b2"},
    {"Sha3_384_bytes104", 832, 0x02, 2, 832, 48,
     "f5a0c2e9d315ccd0384d2bdf1b46f6744d5c0d991eb7f6d9901415f44157c29223fd6a2a84a10289ba75024ce9ba2bf9"},
    {"Sha3_384_bytes105", 832, 0x02, 2, 840, 48,
     "e4f7e0541268c2e62078b16ac26e512249b1992bcd4181067ccea3ef25084819a944110bd951d3bb4952e8ed77fbc491"},
    {"Sha3_384_bytes208", 832, 0x02, 2, 1664, 48,
     "32c73c090fe9899d7a8e6d2956c93d7a65512d1e7f42bca8f1b31ca177ea648e1fbbdfa6146a745efff881fc059e6ddf"},
    {"Sha3_384_bytes209", 832, 0x02, 2, 1672, 48,
     "7eed10bf609b6749fc886df0fcc56445c584a9844a88b47d0932fec1257fbd8624cfba33b9b4a62e2d554179316274ad"},
    {"Sha3_512_bytes0", 576, 0x02, 2, 0, 64,
     "a69f73cca23a9ac5c8b567dc185a756e97c982164fe25859e0d1dcc1475c80a615b2123af1f5f94c11e3e9402c3ac558"
     "f500199d95b6d3e301758586281dcd26"},
    {"Sha3_512_bytes71", 576, 0x02, 2, 568, 64,
     "6f7d12cb8335e56518b14ff8107392c4cb80c69539aa832f6f930dc8d18c560b887867e8797dea02cf07e92c3b1230f0"
     "371d0bb89f77dde55abdf3a808f6ce35"},
    {"Sha3_512_bytes72", 576, 0x02, 2, 576, 64,
     "9276684ee72b6e3e741cdf242f2a4955928959e42af669342456ccdb54a0dfeb2dea9ffa5c8e58d9ad5ac869f8c20ee9"
     "1b88a45c0966f99c8f4325636a20f580"},
    {"Sha3_512_bytes73", 576, 0x02, 2, 584, 64,
     "94a15f9265b12d9e46fc2ca6e56df7eaf9b1d4af57bfd485bca09918cd164a5edeefc413d2cfab533ca2fbd3d05969eb"
     "5d4aaa0a6dd2ccc5a9efbad1209d0c61"},
    {"Sha3_512_bytes144", 576, 0x02, 2, 1152, 64,
     "66cfbd2e36be77a67c0916c9f6375f18177a12bdce46271ac7fe76ce2f221bc848b69b0d6f289dacfc6d945a220018bb"
     "436275b0ec26e38e9a7f23e1c377d32c"},
    {"Sha3_512_bytes145", 576, 0x02, 2, 1160, 64,
     "6056cd7b14495ac98334df7ced18d6546e9691ca654434121b1b42ef8633ca6fb32df069e81085864e9f54b64878f50b"
     "5f9cc65049daa7eb94ef043275a1ac18"},
    {"Shake128_bytes0", 1344, 0x0F, 4, 0, 200,
     "7f9c2ba4e88f827d616045507605853ed73b8093f6efbc88eb1a6eacfa66ef263cb1eea988004b93103cfb0aeefd2a68"
     "6e01fa4a58e8a3639ca8a1e3f9ae57e235b8cc873c23dc62b8d260169afa2f75ab916a58d974918835d25e6a435085b2"
     "badfd6dfaac359a5efbb7bcc4b59d538df9a04302e10c8bc1cbf1a0b3a5120ea17cda7cfad765f5623474d368ccca8af"
     "0007cd9f5e4c849f167a580b14aabdefaee7eef47cb0fca9767be1fda69419dfb927e9df07348b196691abaeb580b32d"
     "ef58538b8d23f877"},
    {"Shake128_bytes167", 1344, 0x0F, 4, 1336, 200,
     "aa0741ecb01d78e39f898a934cfb0f77d96070b896b14c802bbe8a11aa02a29df4a33d9283d03e9f1b7185d8050a801c"
     "3c7a4a5c19384a2389b750ea31ea642c1d35075ee67bca257effada2c6bc621c1bd5ec41293218e0fc8a1a05df9856cb"
     "1af1c2e92311f5b896a1b466a375fd3303ba30b159f4d2fab8c9e928897ce7ff8095a2b8669e61acd08b1f113868cbb9"
     "f89f2bab114ab5f6030dff73f025b2db24d128b87a7b658862b3cf4c1e1048a44bf303442d1368a160ccf8dc3a3bba35"
     "372955529147905f"},
    {"Shake128_bytes168", 1344, 0x0F, 4, 1344, 200,
     "e0c5db947b6300bad3f583a89786919a7cb227b4fb260b82d2a0cf5e686b299c48d271320d9e48373f7e79750469d36c"
     "69f0a33d742e3e05a9db3b6c34082924f118fc64e980d7733929aa4f19fdab009189347890169658928166cd477b8504"
     "9ce56afd4fcdb079f0b85eb8b7823108682a21f3a176bf40ccfef8710a68370a8607bded77ff906ac24bc05ff767e97b"
     "e6348d927b2ce4d94639b1fb428d67763d0aded9f86b98bdda5add673764f0934fcfb45e053f6495d1653071c02938f1"
     "7de4ea2bc2b4982b"},
    {"Shake128_bytes169", 1344, 0x0F, 4, 1352, 200,
     "dfcb6acdb1656033d877297aebb82be282afd1a1eafc6019ffe75c2a0c6107dd01378ab66b0b68808b38ec7e0c9b34b3"
     "f146a441b7a2e2087c5595bb7cb17e59cfdc29fdd53525e46e105e23b8f91ab8dd3bad795c8d3f02c71f1ebded6f5078"
     "43c7eed012cff7a2755e0099d008e47a910bac19ae086438dd024df56b764f53d224ea04b8027e0c4fb224585afda40f"
     "58b11680617f65e8a874d3d0d541b13576c0bddb4cb75e9e5426b36770c68f2ca806cd4ed7df35448e7f63fcf296ae92"
     "126e728324b7bbcc"},
    {"Shake128_bytes336", 1344, 0x0F, 4, 2688, 200,
     "ef47bbaf54a5ab4eb18ee7ee6e56b18e6a73a33aa9d343974f858ba0229de2e7c803b476b866f21adda723b35c6efee0"
     "3393b7c5a64b8f1591cc007d3e6079f856367addd034b97b27082983fde20c2ae7b9e9293ff2286e2a0c136ba8f5bf8f"
     "3d1efa8c4f6dcdc987f93ee10fc1777110ed3cb166b493071e9397c5477075c0f29608c77a78ae96ded19b98f2944384"
     "eda39e0019aa085f0d17cc1d0ed80950e41a1c1162ca440f72d05ef3afd397b75f3bf914bf30aecf9ba12def7ebb2569"
     "f1cbe69dde8acc87"},
    {"Shake128_bytes337", 1344, 0x0F, 4, 2696, 200,
     "8d1f0f2d9cb74f54b98cf4502396d2f6ef7f561a09f1cc605694a64669d20c9c38525d1cd14e4665a09d001cd32ffcc9"
     "7c9bb8eb930423af1e025f60a6300c308b34b513e643ee61dc126d0bfbdf3fedf66bbf88f31b48628c431dc1fea41339"
     "9a6265659ce82ea0a76c346b3092f5711a1839d0a5ba71c75b369539e681d0dda56e9776237693d4187ceb580e22a6e9"
     "0d4689401f2adcd8ed6a9254b4899491ba5adaadbf20384be0755813b1c4a8081af996f7d5e84218eee5ec7498c7911c"
     "6abb385e3ede589d"},
    {"Shake256_bytes0", 1088, 0x0F, 4, 0, 150,
     "46b9dd2b0ba88d13233b3feb743eeb243fcd52ea62b81b82b50c27646ed5762fd75dc4ddd8c0f200cb05019d67b592f6"
     "fc821c49479ab48640292eacb3b7c4be141e96616fb13957692cc7edd0b45ae3dc07223c8e92937bef84bc0eab862853"
     "349ec75546f58fb7c2775c38462c5010d846c185c15111e595522a6bcd16cf86f3d122109e3b1fdd943b6aec468a2d62"
     "1a7c06c6a957"},
    {"Shake256_bytes135", 1088, 0x0F, 4, 1080, 150,
     "8698cb412c3e33f49b02136a0152a5a9c96b87ee36f284cddb664becbd50ad3ae03781a5d689df6d3eb5731400ab33d2"
     "6d77e7f27309d1772542680798a0492792a2ce6c29c08e581b2175c05e9c486cbc4b921eea52d7b3b687d5784e520b8d"
     "76ed669ba791e149db2947f5e6f963f249e4b05f22a21efdbf9111082c55b105fdd3842624cde489c1fcbfd454e11eea"
     "cff549269d0b"},
    {"Shake256_bytes136", 1088, 0x0F, 4, 1088, 150,
     "837fafccc915ebe5ce7d76a5f7f10dd608e50a98aa49d9614e7d7e8e2903bb15033aa52c396025c87a52bce42c9b18a6"
     "80e63723c344c83f4f7aef84b5d88aecd86f7a1c966d8d9f1de1d1eebdaf6771eb3b3f90290e3ca764ffb1c58013b332"
     "a6678c2d904a58f660626138c6f9baaad04e501a62a403f04abd0953f11c0d47cb6889174e6c7f6088f9e17640320920"
     "b096118bf2db"},
    {"Shake256_bytes137", 1088, 0x0F, 4, 1096, 150,
     "f600a2f177a8c8e521705c068936b048893156cf9df97406c073f0d22a970c8fd22764136af8262702d0f12598f185df"
     "d2d6bde4a4c338897332a507f409a0f1e38c3b6c4e0e290c87999c089a4293bcbe9020c7c416888ee1f0be7b3622bbc5"
     "ac6de117ad210d9fe0e189f3472097fd3c26b15d64e9838bd714029ae2f583e46e0c399e2543f57b567765540ee64e48"
     "bb7d87e219d4"},
    {"Shake256_bytes272", 1088, 0x0F, 4, 2176, 150,
     "31e84c57a698c9a2dcc1185599201953fc8992fb9b565766012f9aa447d686990593b623cc16cd1ecd147f7f64c773a4"
     "f933b9343d22a1c9250e4597d7eb020960a3174c3461ae7a0c4ed63b0b8da30fb195b5007c9af6840b48a15d7fcec2c6"
     "13dedb4d5d16e09eaf85189132492c4b1a56c3f92becc7d86fd0a0460ac51c186a12364805eed6f43facf4216e382fe7"
     "19e5c9982aae"},
    {"Shake256_bytes273", 1088, 0x0F, 4, 2184, 150,
     "214ec0af61e7ccd71243eb7aaa54e68f52faad5089e862bedca31e7163c4a4653fe9b88bd5ce40f2cbcdad802b9e3273"
     "1b723459ab93045c7d84e382a4383bc716d4895724b02ea51500afac04c8618188a56544faf03a10f16d1bcdfeaf6bf7"
     "6297a69dbdf5bf9545702149774f79700c88e3cf7567a23ad6bed4a870672f4202eb32dfa43fdebbe291234e02dc8fce"
     "565e22964c32"},
    {"Rate1024_bits0", 1024, 0x00, 0, 0, 140,
     "6753e3380c09e385d0339eb6b050a68f66cfd60a73476e6fd6adeb72f5edd7c6f04a5d017a19cbe291935855b4860f69"
     "df04c98aa78b407a9ba9826f7266ef14ba6d3f90c4fe154d27c2858ea6db8c117411a1bc5c499410c391b298f37bf636"
     "b0f5c31dbd6487a7d3d8cf2a97b619697e66d894299b8b4d80e0498538e18544c3a2fa33f0bfb1cfef8da787"},
    {"Rate1024_bits1023", 1024, 0x00, 0, 1023, 140,
     "a341e255b36ca031bfe12aa69a9d3eab9a5c0883191d542489d55a1e3a7a9d4ad9f588025a4de3ae7ae84ca23332aee0"
     "0d46a68589f7a5c48a317bd4a52a9a79f93fd6e426379b09ca0f7fd2fe253b800bb6049061ac73fd3b8928a0f293469a"
     "8602a198ac607577ca30e0a18fbe2cdd9c4770bfd9eb8031bfe1c3674337d70472ffc775203f9be3ebf4e19e"},
    {"Rate1024_bits1024", 1024, 0x00, 0, 1024, 140,
     "de27dbc7f139cef9beb166c44d1dca58ebb6f9d10e2ecbbface0a4771a5c4a1cb04504c153dda1d6418000c33781bba6"
     "7dd51e2e647a1938d86200df61e42c52dec77ede44488216c3bc3b1a36907ae4ce454a2a158fc0b8500c557140ed7264"
     "fdaf264f2fbaa9e00062af756d92af62ed8e7e0330c6ae1c1e54b8c2209c3805ef078bbf09103598b9edf29a"},
    {"Rate1024_bits1025", 1024, 0x00, 0, 1025, 140,
     "fa43238714156b616461ec855cbfb76fb1dfe7f34efb13ab7d7a5b7a0c78ddd7e38df750c3a6c1a57a0186f2ea88bf31"
     "6fee3b975e07a5239983cefca8e289da2f3b27db42a1b45581d8f09da04fcce39715285480568dcc650a3e1c43346edc"
     "48c90e4d7c821f34d44bced73a8162f59319ad1f8376d1a7cf8106e94d057fd9efff93a68d30c3ab572ba426"},
    {"Rate1024_bits2047", 1024, 0x00, 0, 2047, 140,
     "9028bd5db9373b43b4523394debef7d8066544f13fd038bf2a331e779aa9253208c912e7b9b03db5da746f28995dd71a"
     "090077a878b43bd094bd0f0dd4ee9273e134a07df8e137f02042f31b98addd235a1ff943a933949d03d63fed73567c8a"
     "7bf635ae271f6db5cc974dc7888520592ca0f8837a848d497a51a14ccbfcac8112f88055120f9ea29a670815"},
    {"Rate1024_bits3077", 1024, 0x00, 0, 3077, 140,
     "451b9b5ff1061d89fc01bae8792b05bccbb5b963782c37f3ea687f76c9ee9ad8c5b467b6b716ef7728af5dad8fcf8ecb"
     "4f72b76b442a5e787cfb788bbedb8c6f97083ef6525c1259dac5e718c19ab116d89ef0662e9e091408d8b8d66e525d32"
     "66633a902bc0dea7affe2275011916267af0bfcbccbd7f98ba7d39e5e56d617e5ddd4403afa59f2b92216de0"},
    {"Rate64_bits0", 64, 0x00, 0, 0, 20,
     "4cc5a214881e38981c3e9230c211a003d5d9681b"},
    {"Rate64_bits63", 64, 0x00, 0, 63, 20,
     "b261dd99b66f478118c2b6f91bfef7968f4674f6"},
    {"Rate64_bits64", 64, 0x00, 0, 64, 20,
     "aac7349d01b926da9d6905e30232dd079fe046a6"},
    {"Rate64_bits65", 64, 0x00, 0, 65, 20,
     "80999ca8fbd332e906c1325383e332690ebd2fca"},
    {"Rate64_bits127", 64, 0x00, 0, 127, 20,
     "274e1b32ac63da92cca827454df53715c416c476"},
    {"Rate64_bits197", 64, 0x00, 0, 197, 20,
     "c986c1e818852e648c30d2bc4b23bcd62c77b729"},
    {"Rate640_bits0", 640, 0x00, 0, 0, 100,
     "159aff35e58dcdc7e63b4921446f37b3b293671904bf08987e546bef22b8a55462d2b617b672cde24b6668a62c41d136"
     "40046e694a6451f4e554d17d2726af96a613e540e42661e02dfcc17acfe5636bd5e0f744d91cf99c18eb717d31175cd7"
     "7c97822e"},
    {"Rate640_bits639", 640, 0x00, 0, 639, 100,
     "afdae47736f17a0668d910113e16e59001e71447b7a99f36308b0af5671ba6f468275b4cc2eb273e77d76ab2e5cdc424"
     "aa0cf4bf750608fa500908a148c880d76682f4aa13d2c57c7ded2136bd6f7905f1d4e1ebc3fbbd41c04e12d46ce43aaa"
     "3543622c"},
    {"Rate640_bits640", 640, 0x00, 0, 640, 100,
     "1417def1b4dfff696755785813ec457185cbcad707919d0e0c9bbf91a1fcbc3a49fdb301813b3efddcf17bf6120837d9"
     "2d7a5f5b62b6e851713e5d1880cead33a9c98e819e026b9558c4803c38af5a556a631903b34fe2787b4c3a1f0d01fc28"
     "445a7cfd"},
    {"Rate640_bits641", 640, 0x00, 0, 641, 100,
     "3d4aa1beee10dcf4c5e0c1b00d0d01e515b19e471be53fe2cfa96c7061a13552dc9b882615f0be945ac5668cf6d822c7"
     "75cf6f6a6019b5cc1d9029f7c6e3adcddcdb3d729b65ec4a3621a4d6c1fb1ccc30365c6d75c512633cfac3b5f83b9c2b"
     "123ed229"},
    {"Rate640_bits1279", 640, 0x00, 0, 1279, 100,
     "b406bb0221f4b17265595aea7ce3a2e28d041561484663f69863b7b7b238df496347c49efb382f74ff4b1475363d485a"
     "408c5e1ed57887752d138c0a69227269120e5fdf354dd3962a06db7caabfb6c9209161e0fac48fac6bc0532f989c60f3"
     "995b6a58"},
    {"Rate640_bits1925", 640, 0x00, 0, 1925, 100,
     "8f0d43bb9c377b0711afc51f4e26f411cb98f3d1a98b4d7e0168baade86b0acf491ea7c0efa84dd4c8d8d8d5f8498f2f"
     "921a758a66d9c7716f095bac72588ffa02bce389f992f45fce1cc8f6f6893878f55a591599b432e8b519ea29f82339b5"
     "3539fd93"},
    {"Rate1536_bits0", 1536, 0x00, 0, 0, 200,
     "5fab632686bd3954bfda5bb12fc37d2bacedcc9e34ed1437da541ae91a662c5c9d78af3d5589a4f9c5790a93428d8b80"
     "c077c961a981bce8455f5a3d6ac01fa9a94ea7c8fb44dea141166d5fadc7211530ff2013c1ed5272700f6526dca6c5b6"
     "89d44dc77d5e382fb5279342c7f4d1534ad8de3f0ce4ec8becc82e263cb550cb18e489a7742dfcceeca7840df9ce8174"
     "a7530f9a600efc3227e837a50e9df909842529b40c1d0d1ffd9b7645cbc5322832da69b51f05ec540dc8d874c98733d0"
     "aae97b2d938460e6"},
    {"Rate1536_bits1535", 1536, 0x00, 0, 1535, 200,
     "c7b9c1238add1db6704aaba16fa60333e7933d43f2c0a0f592878d6f26ee1bb94434f66f63bb8789d7e558e422465913"
     "ce38578feec033ba3dd102b00de62c92144898bb0a145775538cc202ea59f64706b8ac48b01bd8e5c4eb57e80dced336"
     "1ee56457c061e9a71a13bd885f05613ed082f40727381b5371652917dedee3e0bb6917bb0c0a5e856a62200df3887dbd"
     "e69ca4bf208ea532d4072132d8288602bfe95a1f1720fee1e5890bbf93674ba17ec9cd753b55a7bc80d9da2d7628d891"
     "efda59209a4a81b1"},
    {"Rate1536_bits1536", 1536, 0x00, 0, 1536, 200,
     "65a4210ccdcb4f4cbedbd8707e3bb19b3ee68b87d5fa101bc6806aab786fc5fd25b50bd8c640f6fc7f11a191e050ce22"
     "2cf1392e6e4553e4b6c3fac76c4472d4caea9265451d2f106e7b51d3c88eaddbe5a21f6061fbdcc9ec7ce1680de5b877"
     "f91dc9c68837482cd2701a1d62b6d9d9a8c899ef24cecb9bcb2e35855a07977252c8009ad99f8fa158da70d6af0e2caa"
     "f8e7e88a8a9e39e379d8d8ce72ea9afbbe9f02e191a95424afeef445caef433d581be2105d08eb13b0ed71670c3d253d"
     "daa693ccb8e936e6"},
    {"Rate1536_bits1537", 1536, 0x00, 0, 1537, 200,
     "966fd2789816e08deefccbbca93ad05fd52a47472bf45adc47c2c7a4046108f53c6faf29913f6ede4f1a128805bcb733"
     "723da5e9f09d876299ddd3973159f96633ed089f294b7845f4296d3153f11df683234b18c753720a76434e83f6c41191"
     "8a19202d95571adfaa5af265bd97a9bd826e2a351c034b3dc4555f2138260991eb5127717b6d3c590f42f5123b473c9e"
     "1848bfe5be88f357f46f178c8e9d922a18afb2f0cdcd8b3bbc29e80d88ba9f23ea264f1b13a479334dc06e455a4494c1"
     "bda58f5c4ea9519e"},
    {"Rate1536_bits3071", 1536, 0x00, 0, 3071, 200,
     "484ef48eb1b6031171fba893070cde54ecc7cc732ef02f66285679de03a5d8cc84d1649af49ec928b8c44f5e21fdff1c"
     "7af4d473db0eca95c1386dbedffb23c19e3a118fe4b53c2b2e993e1a1ce74ea7aaf0bed3388d2dc7e48ce83d6ab298dd"
     "d0980e184297f58f20c8ff30511013ba9659af358b1cdcc007ea98762eac940f9d4746019a6e007d4e18f56cd88ec8b9"
     "02ef5e21352937146e784d6e9ed77c0c593c2414c0ea5f738e6edf759ad81e01cbd0af20f1673f01a771d91ccf935271"
     "0cdb12570500d3dc"},
    {"Rate1536_bits4613", 1536, 0x00, 0, 4613, 200,
     "8b335cb2aa00b4fc9f02334533bf9b0724932a62eda751e655cc6591e9b65468008dd2a86b9ec6c8d9d81336c444d0a8"
     "a9768c316285dba11ce0d08f73637420f933aa03f6dcc4a04e0ef271111e88e9690b737a5cc946752e7aac0b2490fb53"
     "6c918dfac5ea0de795966637cece7ce0fc46fcec95fa1964ac72765b1cbca6db1de211cbf83b54f9d821b9dfad88ae53"
     "feef2cda98dca38dba97a3bec7b21a717c87fd1413e61ff6af46c97a9ffbd2e39a3d7bbc5b73398658774fb8febf7206"
     "0e7f4a262aacca54"},
};

// Keccak-256 of Update({0xA5, 0x3C}, 12 bits).
constexpr char kKeccakUpdate12Bits[] = "bf3e8f2b28c17de5d9cdbf1e3a634606df8f950083b3d0f06f8eb8b66e2f79f1";
// The first 160 bytes of the Keccak-256 sponge's output for the empty message.
constexpr char kKeccakEmptyStream160[] =
    "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470"
    "3dbb9a2cd87ca974b9a2b0ec61119bcb5cedf9c0c411221f6141a25f17c60d82"
    "d24680abbcbfba815b762b24b751d5b1e85325ba5e6df23c10725bfe986ace3b"
    "a2d24535a79f7dbabb153bb0d33c0dfa09cec712ebd7fe3b49a9194e859c82eb"
    "ff11a645651a5d1b62cfbfbcbedce0ae3d5034fcf1f100895701f98c258fb14f";

std::string VectorName(const ::testing::TestParamInfo<SpongeVector>& info) { return info.param.name; }

// Keccak-256's sponge (rate 1088, capacity 512) with the SHA-3 domain bits
// 0, 1 after the message is SHA3-256.
class SpongeSha3Test : public ::testing::TestWithParam<SpongeVector> {};

TEST_P(SpongeSha3Test, MatchesHashlib) {
  const std::vector<uint8_t> message = Pattern(size_t(GetParam().length));
  KeccakSponge sponge(1088, 512, 256);
  ASSERT_EQ(sponge.Absorb(message.data(), message.size() * 8), 0);
  const uint8_t domainBits = 0x02;
  ASSERT_EQ(sponge.Absorb(&domainBits, 2), 0);
  uint8_t out[32];
  ASSERT_EQ(sponge.Squeeze(out, 256), 0);
  EXPECT_EQ(Hex(out, 32), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Keccak, SpongeSha3Test, ::testing::ValuesIn(kSha3Vectors), VectorName);

class SpongeRateTest : public ::testing::TestWithParam<RateVector> {
 protected:
  // Absorbs the message as the first `split` bits and then the rest, then
  // the domain bits; squeezes the output as its first `squeezeSplit` bytes
  // and then the rest.
  std::string Run(uint64_t split, uint32_t squeezeSplit) {
    const RateVector& v = GetParam();
    const std::vector<uint8_t> message = Pattern(size_t((v.messageBits + 7) / 8));
    KeccakSponge sponge(v.rate, 1600 - v.rate, v.outputBytes * 8);
    EXPECT_EQ(sponge.Absorb(message.data(), split), 0);
    EXPECT_EQ(sponge.Absorb(message.data() + split / 8, v.messageBits - split), 0);
    if (v.domainBitCount != 0) {
      EXPECT_EQ(sponge.Absorb(&v.domainBits, v.domainBitCount), 0);
    }
    std::vector<uint8_t> out(v.outputBytes);
    EXPECT_EQ(sponge.Squeeze(out.data(), uint64_t(squeezeSplit) * 8), 0);
    EXPECT_EQ(sponge.Squeeze(out.data() + squeezeSplit, uint64_t(v.outputBytes - squeezeSplit) * 8), 0);
    return Hex(out);
  }
};

// Whole blocks go straight from the input.
TEST_P(SpongeRateTest, WholeInput) { EXPECT_EQ(Run(0, 0), GetParam().expected); }

// One byte first leaves the queue partly filled, so every block passes
// through it; the output is taken in two parts.
TEST_P(SpongeRateTest, ThroughTheQueue) {
  const uint64_t split = GetParam().messageBits >= 8 ? 8 : 0;
  EXPECT_EQ(Run(split, 5), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Keccak, SpongeRateTest, ::testing::ValuesIn(kRateVectors),
                         [](const ::testing::TestParamInfo<RateVector>& info) { return info.param.name; });

class Keccak256Test : public ::testing::TestWithParam<SpongeVector> {};

TEST_P(Keccak256Test, WholeInput) {
  const std::vector<uint8_t> message = Pattern(size_t(GetParam().length));
  Keccak256 keccak;
  keccak.Update(message.data(), message.size());
  EXPECT_EQ(Hex(keccak.Finish()), GetParam().expected);
}

// Pieces that leave the queue partly filled, fill it exactly and pass whole
// blocks straight from the input all give the same digest.
TEST_P(Keccak256Test, InPieces) {
  const std::vector<uint8_t> message = Pattern(size_t(GetParam().length));
  Keccak256 keccak;
  const size_t cuts[] = {1, 134, 1, 136, 137, 300};
  size_t at = 0;
  for (size_t cut : cuts) {
    const size_t n = std::min(cut, message.size() - at);
    keccak.Update(message.data() + at, n);
    at += n;
  }
  keccak.Update(message.data() + at, message.size() - at);
  EXPECT_EQ(Hex(keccak.Finish()), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Keccak, Keccak256Test, ::testing::ValuesIn(kKeccakVectors), VectorName);

class SpongeBitsTest : public ::testing::TestWithParam<SpongeVector> {};

TEST_P(SpongeBitsTest, PartialLastByte) {
  const uint64_t bits = GetParam().length;
  const std::vector<uint8_t> message = Pattern(size_t((bits + 7) / 8));
  KeccakSponge sponge(1088, 512, 256);
  ASSERT_EQ(sponge.Absorb(message.data(), bits), 0);
  uint8_t out[32];
  ASSERT_EQ(sponge.Squeeze(out, 256), 0);
  EXPECT_EQ(Hex(out, 32), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Keccak, SpongeBitsTest, ::testing::ValuesIn(kKeccakBitVectors), VectorName);

TEST(Keccak256, Abc) {
  Keccak256 keccak;
  keccak.Update("abc", 3);
  EXPECT_EQ(Hex(keccak.Finish()), "4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45");
}

// Every Finish hands out the next 32 bytes of the output stream (the fifth
// crosses into a second 136-byte output block); an Update after the first
// Finish is refused and changes nothing.
TEST(Keccak256, FinishContinuesTheOutputStream) {
  Keccak256 keccak;
  std::string stream;
  for (int i = 0; i < 5; ++i) {
    stream += Hex(keccak.Finish());
    keccak.Update("abc", 3);
  }
  EXPECT_EQ(stream, kKeccakEmptyStream160);
}

// 12 bits: the first byte whole, then the second byte's four high bits.
// Input that ended inside a byte takes no more.
TEST(KeccakSponge, UpdateTakesHighBitsOfThePartialByte) {
  const uint8_t data[2] = {0xA5, 0x3C};
  KeccakSponge sponge(1088, 512, 256);
  ASSERT_EQ(sponge.Update(data, 12), 0);
  EXPECT_EQ(sponge.Absorb(data, 8), 1);
  EXPECT_EQ(sponge.Update(data, 8), 1);
  uint8_t out[32];
  ASSERT_EQ(sponge.Squeeze(out, 256), 0);
  EXPECT_EQ(Hex(out, 32), kKeccakUpdate12Bits);
}

// A refused Squeeze still pads: the sponge squeezes from then on.
TEST(KeccakSponge, SqueezeOfPartialBytesIsRefusedAfterPadding) {
  KeccakSponge sponge(1088, 512, 256);
  uint8_t out[32];
  EXPECT_EQ(sponge.Squeeze(out, 5), 1);
  EXPECT_TRUE(sponge.IsSqueezing());
  EXPECT_EQ(sponge.Absorb(out, 8), 1);
  ASSERT_EQ(sponge.Squeeze(out, 256), 0);
  EXPECT_EQ(Hex(out, 32), std::string(kKeccakEmptyStream160, 64));
}

TEST(KeccakSponge, InvalidSetUpRefusesEverything) {
  const struct {
    uint32_t rate;
    uint32_t capacity;
  } kSetUps[] = {{1000, 600}, {1088, 500}, {1600, 0}, {0, 1600}};
  for (const auto& s : kSetUps) {
    KeccakSponge sponge(s.rate, s.capacity, 256);
    uint8_t out[32] = {};
    EXPECT_EQ(sponge.Absorb(out, 8), 1) << s.rate;
    EXPECT_EQ(sponge.Squeeze(out, 256), 1) << s.rate;
  }
}

}  // namespace
