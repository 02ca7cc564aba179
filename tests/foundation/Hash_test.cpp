// Digests of Sha1, Sha2 and Keccak256 against published and independently
// computed values, the message life cycle of each class, the splitting of
// long updates into pieces the system accepts, and the answers of hashes
// that have no provider.
//
// The Keccak sponge vectors come from tools/gen_keccak_vectors.py: SHA3-256
// digests from Python's hashlib (our sponge given the two SHA-3 domain bits
// computes the same function), and Keccak-256 and bit-length vectors from a
// reference sponge in that script that is checked against hashlib first.
//
// test-lock: registry
#include "foundation/Hash.h"
#include "foundation/HashKeccak.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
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
  EXPECT_EQ(Hex(hash->Finish()), c.expected);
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
  EXPECT_LE(kHashPieceLimit, size_t(0xFFFFFFFFu));
}
#endif

TEST(Sha1, DigestSizes) {
  Sha1 sha1;
  Sha2 sha2;
  EXPECT_EQ(sha1.DigestSize(), 20);
  EXPECT_EQ(sha2.DigestSize(), 32);
}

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
  EXPECT_EQ(sha1.DigestSize(), 20);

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
