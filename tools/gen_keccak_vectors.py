#!/usr/bin/env python3
"""Test vectors for the Keccak sponge of foundation/HashKeccak.cpp.

Prints C++ tables for tests/foundation/Hash_test.cpp. Standard library only.

Two kinds of expected values:
  * SHA3-256 digests straight from hashlib.sha3_256. The test feeds the same
    message to our sponge followed by the two SHA-3 domain bits (0, 1), which
    is exactly what FIPS 202 adds before the same pad10*1 padding, so these
    check our permutation, absorbing and padding against an implementation
    that shares no code with ours.
  * Keccak-256 digests (no domain bits) and inputs of any bit length, which
    hashlib cannot produce. They come from the small reference sponge below,
    written from the definition with 64-bit lanes, which is first checked
    against hashlib for every byte length from 0 to 600 and against the two
    published Keccak-256 digests of "" and "abc".

The messages are the pattern byte i = (i * 167 + 13) mod 256; the test
builds the same pattern. Usage: python3 tools/gen_keccak_vectors.py
"""

import hashlib

RATE_BITS = 1088
MASK64 = (1 << 64) - 1


def round_constants():
    constants = []
    lfsr = 1
    for _ in range(24):
        rc = 0
        for j in range(7):
            if lfsr & 1:
                rc |= 1 << ((1 << j) - 1)
            lfsr <<= 1
            if lfsr & 0x100:
                lfsr ^= 0x171
        constants.append(rc)
    return constants


ROUND_CONSTANTS = round_constants()


def rotation_offsets():
    offsets = [[0] * 5 for _ in range(5)]
    x, y = 1, 0
    for t in range(24):
        offsets[x][y] = ((t + 1) * (t + 2) // 2) % 64
        x, y = y, (2 * x + 3 * y) % 5
    return offsets


ROTATION = rotation_offsets()


def rol64(value, n):
    n %= 64
    return ((value << n) | (value >> (64 - n))) & MASK64 if n else value


def keccak_f(lanes):
    """Keccak-f[1600] on lanes[x][y] (64-bit integers)."""
    a = [row[:] for row in lanes]
    for rc in ROUND_CONSTANTS:
        c = [a[x][0] ^ a[x][1] ^ a[x][2] ^ a[x][3] ^ a[x][4] for x in range(5)]
        d = [c[(x - 1) % 5] ^ rol64(c[(x + 1) % 5], 1) for x in range(5)]
        a = [[a[x][y] ^ d[x] for y in range(5)] for x in range(5)]
        b = [[0] * 5 for _ in range(5)]
        for x in range(5):
            for y in range(5):
                b[y][(2 * x + 3 * y) % 5] = rol64(a[x][y], ROTATION[x][y])
        a = [[b[x][y] ^ (~b[(x + 1) % 5][y] & b[(x + 2) % 5][y]) for y in range(5)]
             for x in range(5)]
        a[0][0] ^= rc
    return a


def sponge(bits, output_bytes, rate=RATE_BITS):
    """The Keccak sponge over a list of message bits with pad10*1."""
    padded = list(bits) + [1]
    while (len(padded) + 1) % rate:
        padded.append(0)
    padded.append(1)
    lanes = [[0] * 5 for _ in range(5)]
    for start in range(0, len(padded), rate):
        block = padded[start:start + rate]
        for i in range(rate // 64):
            word = 0
            for bit in range(64):
                word |= block[64 * i + bit] << bit
            lanes[i % 5][i // 5] ^= word
        lanes = keccak_f(lanes)
    out = bytearray()
    while True:
        for i in range(rate // 64):
            out += lanes[i % 5][i // 5].to_bytes(8, "little")
            if len(out) >= output_bytes:
                return bytes(out[:output_bytes])
        lanes = keccak_f(lanes)


def bits_of(data, bit_length=None):
    bits = [(byte >> k) & 1 for byte in data for k in range(8)]
    return bits if bit_length is None else bits[:bit_length]


def pattern(length):
    return bytes((i * 167 + 13) & 0xFF for i in range(length))


def keccak256(data, bit_length=None, output_bytes=32):
    return sponge(bits_of(data, bit_length), output_bytes)


def self_check():
    for n in range(601):
        message = pattern(n)
        ours = sponge(bits_of(message) + [0, 1], 32)
        assert ours == hashlib.sha3_256(message).digest(), n
    assert keccak256(b"").hex().startswith("c5d24601") and keccak256(b"").hex().endswith("5d85a470")
    assert keccak256(b"abc").hex().startswith("4e03657a") and keccak256(b"abc").hex().endswith("a12d6c45")


def row(name, length, digest):
    return '    {"%s", %d, "%s"},' % (name, length, digest.hex())


def main():
    self_check()
    byte_lengths = [0, 1, 135, 136, 137, 271, 272, 273, 1000, 4113]

    print("// SHA3-256 from hashlib.sha3_256 of pattern(length).")
    print("constexpr SpongeVector kSha3Vectors[] = {")
    for n in byte_lengths:
        print(row("bytes%d" % n, n, hashlib.sha3_256(pattern(n)).digest()))
    print("};")

    print("// Keccak-256 of pattern(length).")
    print("constexpr SpongeVector kKeccakVectors[] = {")
    for n in byte_lengths:
        print(row("bytes%d" % n, n, keccak256(pattern(n))))
    print("};")

    # Bit lengths around the rate: 1087 leaves one free bit in the block,
    # so the padding spills into a second block.
    bit_lengths = [1, 7, 1081, 1086, 1087, 1089, 2175, 2177]
    print("// Keccak-256 of the first bitLength bits of pattern(), through Absorb.")
    print("constexpr SpongeVector kKeccakBitVectors[] = {")
    for n in bit_lengths:
        print(row("bits%d" % n, n, keccak256(pattern((n + 7) // 8), n)))
    print("};")

    # Update of 12 bits of {0xA5, 0x3C}: the whole first byte, then the
    # second byte's four high bits as the last four bits.
    update12 = keccak256(bytes([0xA5, 0x3C >> 4]), 12)
    print("// Keccak-256 of Update({0xA5, 0x3C}, 12 bits).")
    print('constexpr char kKeccakUpdate12Bits[] = "%s";' % update12.hex())

    # Five Finishes of 32 bytes cross the 136-byte output block.
    print("// The first 160 bytes of the Keccak-256 sponge's output for the empty message.")
    print('constexpr char kKeccakEmptyStream160[] =')
    stream = keccak256(b"", output_bytes=160).hex()
    for start in range(0, len(stream), 64):
        print('    "%s"' % stream[start:start + 64])
    print("    ;")


if __name__ == "__main__":
    main()
