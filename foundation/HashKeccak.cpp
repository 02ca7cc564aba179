// Keccak-f[1600] on the bit-interleaved state and the sponge around it.
//
// Every lane of 64 bits is held as two 32-bit words, the even-numbered bits
// in the first and the odd-numbered bits in the second. A 64-bit rotation by
// 2s then is a rotation of both words by s, and a rotation by 2s + 1 swaps
// the words and rotates them by s + 1 and s. So the permutation needs no
// 64-bit arithmetic, which keeps the x86 build as fast as the x64 one.
// The round constants and rotation offsets are derived here from their
// definitions (the LFSR and the (x, y) walk) at compile time, and checked
// against published values by static_assert.
#include "foundation/HashKeccak.h"

#include <array>
#include <cstring>

namespace {

constexpr uint32_t Rol32(uint32_t v, unsigned n) {
  return (n & 31) == 0 ? v : (v << (n & 31)) | (v >> (32 - (n & 31)));
}

// Gathers the even-numbered bits of v into its low 16 bits.
constexpr uint32_t GatherEvenBits(uint32_t v) {
  v &= 0x55555555u;
  v = (v | (v >> 1)) & 0x33333333u;
  v = (v | (v >> 2)) & 0x0F0F0F0Fu;
  v = (v | (v >> 4)) & 0x00FF00FFu;
  v = (v | (v >> 8)) & 0x0000FFFFu;
  return v;
}

// Spreads the low 16 bits of v over its even-numbered bits.
constexpr uint32_t SpreadToEvenBits(uint32_t v) {
  v &= 0x0000FFFFu;
  v = (v | (v << 8)) & 0x00FF00FFu;
  v = (v | (v << 4)) & 0x0F0F0F0Fu;
  v = (v | (v << 2)) & 0x33333333u;
  v = (v | (v << 1)) & 0x55555555u;
  return v;
}

struct InterleavedLane {
  uint32_t even;
  uint32_t odd;
};

// From a lane given as its low and high 32-bit halves.
constexpr InterleavedLane ToInterleaved(uint32_t low, uint32_t high) {
  return {GatherEvenBits(low) | (GatherEvenBits(high) << 16),
          GatherEvenBits(low >> 1) | (GatherEvenBits(high >> 1) << 16)};
}

constexpr void FromInterleaved(uint32_t even, uint32_t odd, uint32_t& low, uint32_t& high) {
  low = SpreadToEvenBits(even) | (SpreadToEvenBits(odd) << 1);
  high = SpreadToEvenBits(even >> 16) | (SpreadToEvenBits(odd >> 16) << 1);
}

// The 24 round constants, from the LFSR x^8 + x^6 + x^5 + x^4 + 1: bit
// 2^j - 1 of round i's constant is output 7i + j of the register.
constexpr std::array<InterleavedLane, 24> MakeRoundConstants() {
  std::array<InterleavedLane, 24> table{};
  unsigned lfsr = 1;
  for (int round = 0; round < 24; ++round) {
    uint32_t low = 0;
    uint32_t high = 0;
    for (unsigned j = 0; j < 7; ++j) {
      if (lfsr & 1) {
        const unsigned bit = (1u << j) - 1;
        if (bit < 32) {
          low |= 1u << bit;
        } else {
          high |= 1u << (bit - 32);
        }
      }
      lfsr <<= 1;
      if (lfsr & 0x100) lfsr ^= 0x171;
    }
    table[round] = ToInterleaved(low, high);
  }
  return table;
}

constexpr std::array<InterleavedLane, 24> KeccakRoundConstants = MakeRoundConstants();

constexpr bool RoundConstantIs(int round, uint32_t low, uint32_t high) {
  const InterleavedLane expected = ToInterleaved(low, high);
  return KeccakRoundConstants[round].even == expected.even &&
         KeccakRoundConstants[round].odd == expected.odd;
}
static_assert(RoundConstantIs(0, 0x00000001u, 0x00000000u), "round constant 0");
static_assert(RoundConstantIs(1, 0x00008082u, 0x00000000u), "round constant 1");
static_assert(RoundConstantIs(2, 0x0000808Au, 0x80000000u), "round constant 2");
static_assert(RoundConstantIs(12, 0x8000808Bu, 0x00000000u), "round constant 12");
static_assert(RoundConstantIs(23, 0x80008008u, 0x80000000u), "round constant 23");

// Rotation offset of lane x + 5y: lane (1, 0) gets 1, and walking
// (x, y) -> (y, 2x + 3y) the t-th lane gets (t + 1)(t + 2) / 2 mod 64.
constexpr std::array<unsigned, 25> MakeRotationOffsets() {
  std::array<unsigned, 25> table{};
  unsigned x = 1;
  unsigned y = 0;
  for (unsigned t = 0; t < 24; ++t) {
    table[x + 5 * y] = ((t + 1) * (t + 2) / 2) % 64;
    const unsigned nextY = (2 * x + 3 * y) % 5;
    x = y;
    y = nextY;
  }
  return table;
}

constexpr std::array<unsigned, 25> kRotation = MakeRotationOffsets();
static_assert(kRotation[0] == 0 && kRotation[1] == 1 && kRotation[2] == 62 &&
                  kRotation[5] == 36 && kRotation[24] == 14 && kRotation[19] == 8 && kRotation[23] == 56,
              "rotation offsets");

// Where pi moves lane (x, y): to (y, 2x + 3y).
constexpr unsigned PiTarget(unsigned lane) {
  return lane / 5 + 5 * ((2 * (lane % 5) + 3 * (lane / 5)) % 5);
}


// One round of theta, rho, pi, chi and iota on the interleaved state.
inline __attribute__((always_inline)) void KeccakRound(uint32_t* a, const InterleavedLane& rc) {
  uint32_t c[10];
#pragma GCC unroll 10
  for (unsigned w = 0; w < 10; ++w) {
    c[w] = a[w] ^ a[w + 10] ^ a[w + 20] ^ a[w + 30] ^ a[w + 40];
  }
  // D[x] = C[x - 1] ^ (C[x + 1] rotated by 1).
  uint32_t d[10];
#pragma GCC unroll 5
  for (unsigned x = 0; x < 5; ++x) {
    const unsigned left = 2 * ((x + 4) % 5);
    const unsigned right = 2 * ((x + 1) % 5);
    d[2 * x] = c[left] ^ Rol32(c[right + 1], 1);
    d[2 * x + 1] = c[left + 1] ^ c[right];
  }
  uint32_t b[50];
#pragma GCC unroll 25
  for (unsigned lane = 0; lane < 25; ++lane) {
    const unsigned x = lane % 5;
    const uint32_t even = a[2 * lane] ^ d[2 * x];
    const uint32_t odd = a[2 * lane + 1] ^ d[2 * x + 1];
    const unsigned r = kRotation[lane];
    const unsigned to = 2 * PiTarget(lane);
    if ((r & 1) == 0) {
      b[to] = Rol32(even, r / 2);
      b[to + 1] = Rol32(odd, r / 2);
    } else {
      b[to] = Rol32(odd, r / 2 + 1);
      b[to + 1] = Rol32(even, r / 2);
    }
  }
#pragma GCC unroll 25
  for (unsigned lane = 0; lane < 25; ++lane) {
    const unsigned row = lane - lane % 5;
    const unsigned next = 2 * (row + (lane + 1) % 5);
    const unsigned afterNext = 2 * (row + (lane + 2) % 5);
    a[2 * lane] = b[2 * lane] ^ (~b[next] & b[afterNext]);
    a[2 * lane + 1] = b[2 * lane + 1] ^ (~b[next + 1] & b[afterNext + 1]);
  }
  a[0] ^= rc.even;
  a[1] ^= rc.odd;
}

// Keccak-f[1600]: 24 rounds, two per pass, on a local copy of the state.
void KeccakPermutation(uint32_t* state) {
  uint32_t a[50];
  std::memcpy(a, state, sizeof(a));
  for (unsigned round = 0; round < 24; round += 2) {
    KeccakRound(a, KeccakRoundConstants[round]);
    KeccakRound(a, KeccakRoundConstants[round + 1]);
  }
  std::memcpy(state, a, sizeof(a));
}

inline uint32_t LoadLittleEndian32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

inline void StoreLittleEndian32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

inline __attribute__((always_inline)) void XorLanes(uint32_t* state, const uint8_t* data,
                                                    unsigned lanes) {
  for (unsigned i = 0; i < lanes; ++i) {
    const InterleavedLane lane =
        ToInterleaved(LoadLittleEndian32(data + 8 * i), LoadLittleEndian32(data + 8 * i + 4));
    state[2 * i] ^= lane.even;
    state[2 * i + 1] ^= lane.odd;
  }
}

// A fixed lane count lets the compiler unroll the loop for the common rates.
template <unsigned Lanes>
void AbsorbLanes(uint32_t* state, const uint8_t* data) {
  XorLanes(state, data, Lanes);
  KeccakPermutation(state);
}

void KeccakAbsorbBlock(uint32_t* state, const uint8_t* data, unsigned lanes) {
  switch (lanes) {
    case 9: AbsorbLanes<9>(state, data); break;
    case 13: AbsorbLanes<13>(state, data); break;
    case 16: AbsorbLanes<16>(state, data); break;
    case 17: AbsorbLanes<17>(state, data); break;
    case 18: AbsorbLanes<18>(state, data); break;
    case 21: AbsorbLanes<21>(state, data); break;
    default:
      XorLanes(state, data, lanes);
      KeccakPermutation(state);
      break;
  }
}

inline __attribute__((always_inline)) void ExtractLanes(const uint32_t* state, uint8_t* out,
                                                        unsigned lanes) {
  for (unsigned i = 0; i < lanes; ++i) {
    uint32_t low;
    uint32_t high;
    FromInterleaved(state[2 * i], state[2 * i + 1], low, high);
    StoreLittleEndian32(out + 8 * i, low);
    StoreLittleEndian32(out + 8 * i + 4, high);
  }
}

void KeccakExtractBlock(const uint32_t* state, uint8_t* out, unsigned lanes) {
  if (lanes == 16) {
    ExtractLanes(state, out, 16);
  } else {
    ExtractLanes(state, out, lanes);
  }
}

constexpr bool IsValidSetUp(uint32_t rate, uint32_t capacity) {
  return rate > 0 && rate % 64 == 0 && rate <= 1536 && uint64_t(rate) + capacity == 1600;
}

}  // namespace

KeccakSponge::KeccakSponge(uint32_t rate, uint32_t capacity, uint32_t fixedOutputLength)
    : state_{},
      dataQueue_{},
      rate_(IsValidSetUp(rate, capacity) ? rate : 0),
      capacity_(IsValidSetUp(rate, capacity) ? capacity : 0),
      bitsInQueue_(0),
      fixedOutputLength_(fixedOutputLength),
      squeezing_(0),
      bitsAvailableForSqueezing_(0) {}

void KeccakSponge::AbsorbQueue() {
  KeccakAbsorbBlock(state_, dataQueue_, rate_ / 64);
  bitsInQueue_ = 0;
}

int KeccakSponge::Absorb(const uint8_t* data, uint64_t bitLength) {
  // Only the last input may end inside a byte.
  if (rate_ == 0 || bitsInQueue_ % 8 != 0 || squeezing_) return 1;
  uint64_t i = 0;
  while (i < bitLength) {
    if (bitsInQueue_ == 0 && bitLength >= rate_ && i <= bitLength - rate_) {
      // Whole blocks go straight from the caller's buffer.
      const uint64_t blocks = (bitLength - i) / rate_;
      const uint8_t* block = data + i / 8;
      for (uint64_t n = 0; n < blocks; ++n, block += rate_ / 8) {
        KeccakAbsorbBlock(state_, block, rate_ / 64);
      }
      i += blocks * rate_;
    } else {
      uint64_t part = bitLength - i;
      if (part > rate_ - bitsInQueue_) part = rate_ - bitsInQueue_;
      const unsigned partByte = unsigned(part % 8);
      part -= partByte;
      std::memcpy(dataQueue_ + bitsInQueue_ / 8, data + i / 8, size_t(part / 8));
      bitsInQueue_ += uint32_t(part);
      i += part;
      if (bitsInQueue_ == rate_) AbsorbQueue();
      if (partByte > 0) {
        const uint8_t mask = uint8_t((1u << partByte) - 1);
        dataQueue_[bitsInQueue_ / 8] = data[i / 8] & mask;
        bitsInQueue_ += partByte;
        i += partByte;
      }
    }
  }
  return 0;
}

void KeccakSponge::PadAndSwitchToSqueezing() {
  // pad10*1: a 1 bit after the message, zeros, a 1 bit in the block's last
  // position. When only one bit is left in the block, the padding spills
  // into a second block.
  if (bitsInQueue_ + 1 == rate_) {
    dataQueue_[bitsInQueue_ / 8] |= uint8_t(1u << (bitsInQueue_ % 8));
    AbsorbQueue();
    std::memset(dataQueue_, 0, rate_ / 8);
  } else {
    const uint32_t from = (bitsInQueue_ + 7) / 8;
    std::memset(dataQueue_ + from, 0, rate_ / 8 - from);
    dataQueue_[bitsInQueue_ / 8] |= uint8_t(1u << (bitsInQueue_ % 8));
  }
  dataQueue_[(rate_ - 1) / 8] |= uint8_t(1u << ((rate_ - 1) % 8));
  AbsorbQueue();
  KeccakExtractBlock(state_, dataQueue_, rate_ / 64);
  bitsAvailableForSqueezing_ = rate_;
  squeezing_ = 1;
}

int KeccakSponge::Squeeze(uint8_t* out, uint64_t bitLength) {
  if (rate_ == 0) return 1;
  if (!squeezing_) PadAndSwitchToSqueezing();
  if (bitLength % 8 != 0) return 1;
  uint64_t i = 0;
  while (i < bitLength) {
    if (bitsAvailableForSqueezing_ == 0) {
      KeccakPermutation(state_);
      KeccakExtractBlock(state_, dataQueue_, rate_ / 64);
      bitsAvailableForSqueezing_ = rate_;
    }
    uint64_t part = bitLength - i;
    if (part > bitsAvailableForSqueezing_) part = bitsAvailableForSqueezing_;
    std::memcpy(out + i / 8, dataQueue_ + (rate_ - bitsAvailableForSqueezing_) / 8, size_t(part / 8));
    bitsAvailableForSqueezing_ -= uint32_t(part);
    i += part;
  }
  return 0;
}

int KeccakSponge::Update(const uint8_t* data, uint64_t bitLength) {
  const unsigned k = unsigned(bitLength % 8);
  if (k == 0) return Absorb(data, bitLength);
  const int result = Absorb(data, bitLength - k);
  if (result != 0) return result;
  const uint8_t last = uint8_t(data[bitLength / 8] >> (8 - k));
  return Absorb(&last, k);
}

Keccak256::Keccak256() : digest_{}, sponge_(1088, 512, 256) {}

Keccak256& Keccak256::Update(const void* data, size_t length) {
  // A refusal (after Finish) leaves the sponge as it was: ignored.
  (void)sponge_.Update(static_cast<const uint8_t*>(data), uint64_t(length) * 8);
  return *this;
}

std::vector<uint8_t> Keccak256::Finish() {
  (void)sponge_.Squeeze(digest_, sponge_.FixedOutputLength());
  return std::vector<uint8_t>(digest_, digest_ + sizeof(digest_));
}
