// The library's own Keccak hash: a Keccak sponge over the permutation
// Keccak-f[1600], computed with 32-bit words only (each 64-bit lane held
// bit-interleaved as two words), and Keccak256 on top of it. The padding
// is the plain multi-rate padding of the original Keccak submission, without
// the domain bits that FIPS 202 added, so Keccak256 gives the Keccak-256
// digests and not the SHA3-256 ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The sponge state. Bits are numbered from the least significant bit of
// each byte; lengths are in bits. Results: 0 ok, 1 refused.
class KeccakSponge {
 public:
  // rate + capacity must be 1600 and rate a multiple of 64 no larger than
  // 1536; any other set-up gives a sponge that refuses every call.
  KeccakSponge(uint32_t rate, uint32_t capacity, uint32_t fixedOutputLength);

  // The hashing interface: a bit length that is not a multiple of 8 takes
  // the last byte's k high bits as its final k bits.
  int Update(const uint8_t* data, uint64_t bitLength);
  // Adds input; a partial last byte contributes its low bits. Refused while
  // squeezing, or after an earlier input that ended in a partial byte.
  int Absorb(const uint8_t* data, uint64_t bitLength);
  // Pads on the first call, then hands out the next bits of the output
  // stream. A bit length that is not a multiple of 8 is refused (after the
  // padding has happened).
  int Squeeze(uint8_t* out, uint64_t bitLength);

  uint32_t Rate() const { return rate_; }
  uint32_t FixedOutputLength() const { return fixedOutputLength_; }
  bool IsSqueezing() const { return squeezing_ != 0; }

 private:
  void AbsorbQueue();
  void PadAndSwitchToSqueezing();

  // 25 lanes, lane (x, y) at words 2(x + 5y) (even bits) and 2(x + 5y) + 1
  // (odd bits).
  alignas(32) uint32_t state_[50];
  // A partly filled input block, later the current output block.
  alignas(32) uint8_t dataQueue_[192];
  uint32_t rate_;
  uint32_t capacity_;
  uint32_t bitsInQueue_;
  uint32_t fixedOutputLength_;
  int32_t squeezing_;
  uint32_t bitsAvailableForSqueezing_;
};

// Keccak-256: rate 1088, capacity 512, 256 bits of output per Finish.
// Absorbing until the first Finish; later Updates are refused (ignored) and
// each further Finish returns the next 32 bytes of the output stream.
class Keccak256 {
 public:
  Keccak256();

  Keccak256& Update(const void* data, size_t length);
  std::vector<uint8_t> Finish();

 private:
  uint8_t digest_[32];
  KeccakSponge sponge_;
};
