// Message digests over the Windows cryptography services: the interface
// BaseHash, Sha1 (SHA-1 through the CryptoAPI) and Sha2 (SHA-256 through
// BCrypt, with the CryptoAPI as fallback). Neither DLL imports advapi32's
// crypto functions or bcrypt.dll: both are bound by name from the system
// folder on first use, so a host without them still loads the extensions.
// The library's own Keccak-256 is in HashKeccak.h.
//
// A digest that could not be computed (no provider, a system call that
// failed on any part of the message) comes back as an empty vector; callers
// tell failure by the size.
#pragma once

#include <windows.h>

#include <bcrypt.h>
#include <wincrypt.h>

#include <cstddef>
#include <cstdint>
#include <vector>

// The CryptoAPI and BCrypt take a 32-bit byte count per call; every update
// is handed over in pieces of at most this many bytes.
constexpr size_t kHashPieceLimit = size_t(1) << 30;

// Calls hashPiece(const uint8_t* piece, DWORD size) on consecutive pieces
// of data, each at most limit bytes (1 to 0xFFFFFFFF); false as soon as one
// call answers false.
template <typename HashPiece>
bool HashInPieces(const void* data, size_t length, size_t limit, HashPiece&& hashPiece) {
  const uint8_t* at = static_cast<const uint8_t*>(data);
  while (length > 0) {
    const DWORD piece = static_cast<DWORD>(length < limit ? length : limit);
    if (!hashPiece(at, piece)) return false;
    at += piece;
    length -= piece;
  }
  return true;
}

class BaseHash {
 public:
  virtual ~BaseHash() = default;
  // Forwards to the pointer form (a null pointer for an empty vector).
  virtual BaseHash& Update(const std::vector<uint8_t>& data) = 0;
  // Adds bytes to the message.
  virtual BaseHash& Update(const void* data, size_t length) = 0;
  // The digest, or an empty vector when it could not be computed.
  virtual std::vector<uint8_t> Finish() = 0;
  virtual int DigestSize() = 0;
};

// Binds the CryptoAPI entry points from advapi32.dll and acquires the
// process-wide provider, once per process. A failed binding is tried again
// by the next call; a provider that cannot be acquired stays missing.
void LoadCryptoApi();

// SHA-1 through the CryptoAPI. Finish ends one message; the next non-empty
// Update starts another on a fresh hash object, so one object hashes any
// number of messages in turn. A Finish with no message in between repeats
// the last digest.
class Sha1 : public BaseHash {
 public:
  Sha1();
  ~Sha1() override;
  Sha1(const Sha1&) = delete;
  Sha1& operator=(const Sha1&) = delete;

  BaseHash& Update(const std::vector<uint8_t>& data) override;
  BaseHash& Update(const void* data, size_t length) override;
  // 20 bytes, or empty when the message could not be hashed.
  std::vector<uint8_t> Finish() override;
  int DigestSize() override { return 20; }

  // Update then Finish of this object.
  std::vector<uint8_t> HashBuffer(const void* data, size_t length);

 private:
  bool CreateHashObject();

  uint8_t digest_[20];
  HCRYPTHASH hash_;
  // Part of the current message could not be handed to the system.
  bool failed_;
  // digest_ holds the digest of the last finished message.
  bool haveDigest_;
};

// SHA-256 through BCrypt when it is available, else through the CryptoAPI.
// One message per object.
class Sha2 : public BaseHash {
 public:
  Sha2();
  ~Sha2() override;
  Sha2(const Sha2&) = delete;
  Sha2& operator=(const Sha2&) = delete;

  BaseHash& Update(const std::vector<uint8_t>& data) override;
  BaseHash& Update(const void* data, size_t length) override;
  // 32 bytes, or empty when the message could not be hashed.
  std::vector<uint8_t> Finish() override;
  int DigestSize() override { return 32; }

 private:
  bool OpenBcryptHash();
  bool UsesBcrypt() const;

  HCRYPTHASH cryptoHash_;  // the CryptoAPI fallback
  BCRYPT_ALG_HANDLE algorithm_;
  BCRYPT_HASH_HANDLE hash_;
  uint32_t digestLength_;  // bytes written by BCrypt
  void* hashObject_;       // process heap
  uint8_t* output_;        // process heap, digestLength_ bytes
  uint8_t digest_[32];     // the CryptoAPI result
  bool failed_;
};

// Levers for tests of paths that a working system never takes on its own.
struct HashTestHooks {
  // Lowers the piece limit of Sha1 and Sha2 updates, so that a test sees
  // long updates split without a buffer of gigabytes. 0 restores
  // kHashPieceLimit.
  static void SetPieceLimit(size_t bytes);
  // Makes new Sha2 objects skip BCrypt and take the CryptoAPI path.
  static void SetBcryptDisabled(bool disabled);
  // Puts record in front of the system's CryptHashData and BCryptHashData:
  // every call that Sha1 and Sha2 make to either passes its bytes and byte
  // count to record first. With forward false the bytes then go no further
  // (they are not read at all), so a test can hand over a length of
  // gigabytes without such a buffer. A null record restores the system's
  // functions.
  using HashDataRecorder = void (*)(void* context, const void* data, DWORD size);
  static void SetHashDataRecorder(HashDataRecorder record, void* context, bool forward);
};
