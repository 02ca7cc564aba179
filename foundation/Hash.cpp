// SHA-1 and SHA-256 over the CryptoAPI and BCrypt, both bound by name.
//
// The CryptoAPI table and its one provider are process-wide and set up once
// (under an INIT_ONCE, which lets a failed binding be tried again); the
// provider is never released. The BCrypt table is bound the same way. The
// system takes 32-bit byte counts, so every update is handed over in pieces
// of at most kHashPieceLimit bytes. Any call that fails on the way marks
// the current message as lost, and its Finish then answers an empty vector
// rather than a digest of something else.
#include "foundation/Hash.h"

#include "foundation/Settings.h"

#include <algorithm>
#include <cstring>

namespace {

using CryptAcquireContextAFn = BOOL(WINAPI*)(HCRYPTPROV*, LPCSTR, LPCSTR, DWORD, DWORD);
using CryptCreateHashFn = BOOL(WINAPI*)(HCRYPTPROV, ALG_ID, HCRYPTKEY, DWORD, HCRYPTHASH*);
using CryptHashDataFn = BOOL(WINAPI*)(HCRYPTHASH, const BYTE*, DWORD, DWORD);
using CryptGetHashParamFn = BOOL(WINAPI*)(HCRYPTHASH, DWORD, BYTE*, DWORD*, DWORD);
using CryptDestroyHashFn = BOOL(WINAPI*)(HCRYPTHASH);

using BcryptOpenAlgorithmProviderFn = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE*, LPCWSTR, LPCWSTR, ULONG);
using BcryptGetPropertyFn = NTSTATUS(WINAPI*)(BCRYPT_HANDLE, LPCWSTR, PUCHAR, ULONG, ULONG*, ULONG);
using BcryptCreateHashFn = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE, BCRYPT_HASH_HANDLE*, PUCHAR, ULONG,
                                             PUCHAR, ULONG, ULONG);
using BcryptHashDataFn = NTSTATUS(WINAPI*)(BCRYPT_HASH_HANDLE, PUCHAR, ULONG, ULONG);
using BcryptFinishHashFn = NTSTATUS(WINAPI*)(BCRYPT_HASH_HANDLE, PUCHAR, ULONG, ULONG);
using BcryptCloseAlgorithmProviderFn = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE, ULONG);
using BcryptDestroyHashFn = NTSTATUS(WINAPI*)(BCRYPT_HASH_HANDLE);

// A name's place after the library is the index its accessor in CryptoApiTableState uses:
// CryptHashData is the third name and so procs[2]. Change the order here and the accessors call
// the wrong function through the wrong signature.
constexpr char kCryptoApiNames[] =
    "advapi32.dll\0CryptAcquireContextA\0CryptCreateHash\0CryptHashData\0CryptGetHashParam\0"
    "CryptDestroyHash\0\0";

// The hash functions come first; the key functions are bound for other
// users of the table.
constexpr char kBcryptNames[] =
    "bcrypt.dll\0BCryptOpenAlgorithmProvider\0BCryptGetProperty\0BCryptCreateHash\0"
    "BCryptHashData\0BCryptFinishHash\0BCryptCloseAlgorithmProvider\0BCryptDestroyHash\0"
    "BCryptImportKey\0BCryptSetProperty\0BCryptEncrypt\0BCryptDecrypt\0BCryptDestroyKey\0\0";

// Zero until LoadCryptoApiOnce fills it. loaded speaks for the functions alone, so it can be true
// while provider is still 0; Provider() folds both cases into one test.
struct CryptoApiTableState {
  FARPROC procs[5];
  bool loaded;
  HCRYPTPROV provider;  // shared by every Sha1 and the Sha2 fallback; 0 when none

  CryptAcquireContextAFn AcquireContext() const { return FunctionFromProc<CryptAcquireContextAFn>(procs[0]); }
  CryptCreateHashFn CreateHash() const { return FunctionFromProc<CryptCreateHashFn>(procs[1]); }
  CryptHashDataFn HashData() const { return FunctionFromProc<CryptHashDataFn>(procs[2]); }
  CryptGetHashParamFn GetHashParam() const { return FunctionFromProc<CryptGetHashParamFn>(procs[3]); }
  CryptDestroyHashFn DestroyHash() const { return FunctionFromProc<CryptDestroyHashFn>(procs[4]); }
};

struct BcryptTableState {
  // Twelve slots for the twelve names in kBcryptNames, in the same order. Accessors exist for
  // slots 0 to 6; slots 7 to 11 hold the key functions and may be null even when loaded is true.
  FARPROC procs[12];
  bool loaded;  // the seven hash functions are bound

  BcryptOpenAlgorithmProviderFn OpenAlgorithmProvider() const {
    return FunctionFromProc<BcryptOpenAlgorithmProviderFn>(procs[0]);
  }
  BcryptGetPropertyFn GetProperty() const { return FunctionFromProc<BcryptGetPropertyFn>(procs[1]); }
  BcryptCreateHashFn CreateHash() const { return FunctionFromProc<BcryptCreateHashFn>(procs[2]); }
  BcryptHashDataFn HashData() const { return FunctionFromProc<BcryptHashDataFn>(procs[3]); }
  BcryptFinishHashFn FinishHash() const { return FunctionFromProc<BcryptFinishHashFn>(procs[4]); }
  BcryptCloseAlgorithmProviderFn CloseAlgorithmProvider() const {
    return FunctionFromProc<BcryptCloseAlgorithmProviderFn>(procs[5]);
  }
  BcryptDestroyHashFn DestroyHash() const { return FunctionFromProc<BcryptDestroyHashFn>(procs[6]); }
};

CryptoApiTableState CryptoApiTable = {};
BcryptTableState BcryptTable = {};
INIT_ONCE cryptoApiOnce = INIT_ONCE_STATIC_INIT;
INIT_ONCE bcryptOnce = INIT_ONCE_STATIC_INIT;

static_assert(kHashPieceLimit <= 0xFFFFFFFFu, "a piece must fit a DWORD");
// Read afresh by every update, without a lock, so a test sets it while no other thread is hashing.
// It must never be 0, because HashInPieces would then make no progress.
size_t pieceLimit = kHashPieceLimit;
bool bcryptDisabled = false;

// The recorder of HashTestHooks::SetHashDataRecorder and the system
// functions that its stand-ins replace in the tables.
HashTestHooks::HashDataRecorder hashDataRecorder = nullptr;
void* hashDataRecorderContext = nullptr;
bool hashDataRecorderForwards = true;
FARPROC systemCryptHashData = nullptr;
FARPROC systemBcryptHashData = nullptr;

// Sits in procs[2] while a recorder is installed, so it needs the exact signature and calling
// convention of CryptHashData. Without forwarding it answers TRUE, and the update counts as
// successful although the hash object received nothing.
BOOL WINAPI RecordedCryptHashData(HCRYPTHASH hash, const BYTE* data, DWORD size, DWORD flags) {
  hashDataRecorder(hashDataRecorderContext, data, size);
  if (!hashDataRecorderForwards) return TRUE;
  return FunctionFromProc<CryptHashDataFn>(systemCryptHashData)(hash, data, size, flags);
}

NTSTATUS WINAPI RecordedBcryptHashData(BCRYPT_HASH_HANDLE hash, PUCHAR data, ULONG size, ULONG flags) {
  hashDataRecorder(hashDataRecorderContext, data, size);
  // Zero is a successful NTSTATUS; Sha2::Update takes any value of 0 or more as success.
  if (!hashDataRecorderForwards) return 0;
  return FunctionFromProc<BcryptHashDataFn>(systemBcryptHashData)(hash, data, size, flags);
}

// Goes through void (*)(), which GCC's cast-function-type warning accepts as a match for any
// function type. The result may be called only after a cast back to the function's real type.
template <typename Fn>
FARPROC ProcFromFunction(Fn function) {
  return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(function));
}

BOOL CALLBACK LoadCryptoApiOnce(PINIT_ONCE, PVOID, PVOID*) {
  if (!LoadFunctionTable(CryptoApiTable.procs, kCryptoApiNames)) {
    return FALSE;  // not done: the next construction tries again
  }
  CryptoApiTable.loaded = true;
  HCRYPTPROV provider = 0;
  // CRYPT_VERIFYCONTEXT asks for a context without a stored key container, which is all that
  // hashing needs. The provider type is PROV_RSA_AES because the same provider must also offer
  // SHA-256 for the Sha2 fallback.
  if (CryptoApiTable.AcquireContext()(&provider, nullptr, nullptr, PROV_RSA_AES,
                                      CRYPT_VERIFYCONTEXT | CRYPT_MACHINE_KEYSET)) {
    CryptoApiTable.provider = provider;
  }
  // Succeeds even without a provider, which closes the INIT_ONCE: the acquisition is not repeated,
  // and CreateCryptoHash then fails on every call.
  return TRUE;
}

BOOL CALLBACK LoadBcryptOnce(PINIT_ONCE, PVOID, PVOID*) {
  // Sha2 needs only the first seven; a system without the key functions
  // still hashes.
  LoadFunctionTable(BcryptTable.procs, kBcryptNames);
  // Judges by the slots themselves, not by the result of LoadFunctionTable. FALSE leaves the
  // INIT_ONCE open, so the next LoadBcrypt call binds again.
  for (int i = 0; i < 7; ++i) {
    if (BcryptTable.procs[i] == nullptr) return FALSE;
  }
  BcryptTable.loaded = true;
  return TRUE;
}

bool LoadBcrypt() {
  InitOnceExecuteOnce(&bcryptOnce, LoadBcryptOnce, nullptr, nullptr);
  return BcryptTable.loaded;
}

HCRYPTPROV Provider() { return CryptoApiTable.loaded ? CryptoApiTable.provider : 0; }

// Afterwards hash is nonzero only on success. Callers use 0 as the mark for "no hash object", so a
// failed call must not leave anything else there. An object already in hash is overwritten, not
// destroyed.
bool CreateCryptoHash(ALG_ID algorithm, HCRYPTHASH& hash) {
  const HCRYPTPROV provider = Provider();
  hash = 0;
  if (provider == 0) return false;
  if (!CryptoApiTable.CreateHash()(provider, algorithm, 0, 0, &hash)) {
    hash = 0;
    return false;
  }
  return true;
}

// Clearing the handle makes a second call harmless, as when a destructor runs after Finish has
// already destroyed the object.
void DestroyCryptoHash(HCRYPTHASH& hash) {
  if (hash != 0 && Provider() != 0) CryptoApiTable.DestroyHash()(hash);
  hash = 0;
}

// Needs a live hash, which also implies a bound table. With a piece limit of 4, ten bytes go over
// as 4, 4 and 2. If a later piece fails, the earlier ones are already in the hash, so the caller
// has to give up the whole message.
bool CryptoHashData(HCRYPTHASH hash, const void* data, size_t length) {
  return HashInPieces(data, length, pieceLimit, [hash](const uint8_t* piece, DWORD size) {
    return CryptoApiTable.HashData()(hash, piece, size, 0) != FALSE;
  });
}

// Reads the hash value into digest; true only when it is exactly size bytes.
bool CryptoHashValue(HCRYPTHASH hash, uint8_t* digest, DWORD size) {
  // In and out: the room in digest going in, the bytes written coming back.
  DWORD got = size;
  return CryptoApiTable.GetHashParam()(hash, HP_HASHVAL, digest, &got, 0) && got == size;
}

}  // namespace

void LoadCryptoApi() { InitOnceExecuteOnce(&cryptoApiOnce, LoadCryptoApiOnce, nullptr, nullptr); }

// ---------------------------------------------------------------------------
// Sha1

Sha1::Sha1() : digest_{}, hash_(0), failed_(false), haveDigest_(false) {
  LoadCryptoApi();
  // A failure here is not recorded, since no data is lost yet; the first non-empty Update tries
  // again.
  CreateHashObject();
}

Sha1::~Sha1() { DestroyCryptoHash(hash_); }

bool Sha1::CreateHashObject() { return CreateCryptoHash(CALG_SHA1, hash_); }

BaseHash& Sha1::Update(const std::vector<uint8_t>& data) {
  return Update(data.empty() ? nullptr : data.data(), data.size());
}

BaseHash& Sha1::Update(const void* data, size_t length) {
  // Returns before a hash object is made, so an empty Update after Finish does not start a new
  // message.
  if (length == 0) return *this;
  if (hash_ == 0 && !CreateHashObject()) {
    failed_ = true;  // this part of the message is lost
    return *this;
  }
  if (!CryptoHashData(hash_, data, length)) failed_ = true;
  return *this;
}

std::vector<uint8_t> Sha1::Finish() {
  // An object that has had no Update still holds the hash made by the constructor, so it skips
  // this branch and yields the digest of the empty message.
  if (hash_ == 0 && !failed_) {
    // No message since the last Finish: its digest again, if there was one.
    if (!haveDigest_) return {};
    return std::vector<uint8_t>(digest_, digest_ + sizeof(digest_));
  }
  const bool ok = hash_ != 0 && !failed_ && CryptoHashValue(hash_, digest_, sizeof(digest_));
  // A CryptoAPI hash takes no more data once its value has been read. Dropping it lets the next
  // Update create a fresh one; haveDigest_ then records whether digest_ may be repeated.
  DestroyCryptoHash(hash_);
  failed_ = false;
  haveDigest_ = ok;
  if (!ok) return {};
  return std::vector<uint8_t>(digest_, digest_ + sizeof(digest_));
}

// Bytes given to Update earlier and not yet finished are part of the message too. The qualified
// calls bypass virtual dispatch.
std::vector<uint8_t> Sha1::HashBuffer(const void* data, size_t length) {
  Sha1::Update(data, length);
  return Sha1::Finish();
}

// ---------------------------------------------------------------------------
// Sha2

Sha2::Sha2()
    : cryptoHash_(0),
      algorithm_(nullptr),
      hash_(nullptr),
      digestLength_(0),
      hashObject_(nullptr),
      output_(nullptr),
      digest_{},
      failed_(false) {
  // The backend is fixed here for the object's lifetime. If the CryptoAPI hash cannot be created
  // either, cryptoHash_ stays 0 and Finish answers empty.
  if (!bcryptDisabled && LoadBcrypt() && OpenBcryptHash()) return;
  LoadCryptoApi();
  CreateCryptoHash(CALG_SHA_256, cryptoHash_);
}

// Either everything BCrypt needs is set up, or nothing is kept and the
// CryptoAPI takes over.
bool Sha2::OpenBcryptHash() {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (BcryptTable.OpenAlgorithmProvider()(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0) {
    return false;
  }
  DWORD objectLength = 0;
  DWORD digestLength = 0;
  ULONG got = 0;
  // Finish copies sizeof(digest_), 32 bytes, out of the output block, so a shorter digest length
  // is refused here.
  const bool sized =
      BcryptTable.GetProperty()(algorithm, BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(&objectLength),
                                sizeof(objectLength), &got, 0) >= 0 &&
      BcryptTable.GetProperty()(algorithm, BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&digestLength),
                                sizeof(digestLength), &got, 0) >= 0 &&
      digestLength >= sizeof(digest_);
  void* hashObject = sized ? HeapAlloc(GetProcessHeap(), 0, objectLength ? objectLength : 1) : nullptr;
  void* output = sized ? HeapAlloc(GetProcessHeap(), 0, digestLength) : nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  // A null block skips CreateHash, so both kinds of failure share one clean-up of whatever was
  // obtained.
  if (hashObject == nullptr || output == nullptr ||
      BcryptTable.CreateHash()(algorithm, &hash, static_cast<PUCHAR>(hashObject), objectLength, nullptr, 0,
                               0) < 0) {
    if (hashObject) HeapFree(GetProcessHeap(), 0, hashObject);
    if (output) HeapFree(GetProcessHeap(), 0, output);
    BcryptTable.CloseAlgorithmProvider()(algorithm, 0);
    return false;
  }
  // Members are set only now because UsesBcrypt reads algorithm_ as the sign that the whole BCrypt
  // set-up is in place.
  algorithm_ = algorithm;
  hash_ = hash;
  digestLength_ = digestLength;
  hashObject_ = hashObject;
  output_ = static_cast<uint8_t*>(output);
  return true;
}

bool Sha2::UsesBcrypt() const { return BcryptTable.loaded && algorithm_ != nullptr; }

Sha2::~Sha2() {
  if (UsesBcrypt()) {
    // The hash goes before the provider it was made from, and its object
    // block only after the hash.
    if (hash_) BcryptTable.DestroyHash()(hash_);
    BcryptTable.CloseAlgorithmProvider()(algorithm_, 0);
    if (hashObject_) HeapFree(GetProcessHeap(), 0, hashObject_);
    if (output_) HeapFree(GetProcessHeap(), 0, output_);
  }
  DestroyCryptoHash(cryptoHash_);
}

BaseHash& Sha2::Update(const std::vector<uint8_t>& data) {
  return Update(data.empty() ? nullptr : data.data(), data.size());
}

BaseHash& Sha2::Update(const void* data, size_t length) {
  if (length == 0) return *this;
  if (UsesBcrypt() && hash_ != nullptr) {
    const BCRYPT_HASH_HANDLE hash = hash_;
    const bool ok = HashInPieces(data, length, pieceLimit, [hash](const uint8_t* piece, DWORD size) {
      // BCryptHashData declares its input non-const but only reads it.
      return BcryptTable.HashData()(hash, const_cast<PUCHAR>(piece), size, 0) >= 0;
    });
    if (!ok) failed_ = true;
  } else if (Provider() != 0 && cryptoHash_ != 0) {
    if (!CryptoHashData(cryptoHash_, data, length)) failed_ = true;
  } else {
    failed_ = true;
  }
  return *this;
}

std::vector<uint8_t> Sha2::Finish() {
  const bool failed = failed_;
  failed_ = false;
  if (UsesBcrypt()) {
    if (output_ == nullptr) return {};
    std::memset(output_, 0, digestLength_);
    // The failed flag is tested after the call, so BCrypt finishes its hash even when the digest
    // is then withheld.
    if (BcryptTable.FinishHash()(hash_, output_, digestLength_, 0) < 0 || failed) return {};
    return std::vector<uint8_t>(output_, output_ + sizeof(digest_));
  }
  if (Provider() == 0 || cryptoHash_ == 0) return {};
  DWORD size = 0;
  DWORD got = sizeof(size);
  const bool ok = !failed &&
                  CryptoApiTable.GetHashParam()(cryptoHash_, HP_HASHSIZE, reinterpret_cast<BYTE*>(&size), &got,
                                                0) &&
                  size == sizeof(digest_) && CryptoHashValue(cryptoHash_, digest_, size);
  // With cryptoHash_ back at 0, a second Finish answers empty instead of repeating the digest as
  // Sha1 does.
  DestroyCryptoHash(cryptoHash_);
  if (!ok) return {};
  return std::vector<uint8_t>(digest_, digest_ + sizeof(digest_));
}

// ---------------------------------------------------------------------------
// Test levers

void HashTestHooks::SetPieceLimit(size_t bytes) {
  // 5 stays 5, while anything above kHashPieceLimit is cut to it, which keeps each piece within a
  // DWORD.
  pieceLimit = bytes == 0 ? kHashPieceLimit : std::min(bytes, kHashPieceLimit);
}

void HashTestHooks::SetBcryptDisabled(bool disabled) { bcryptDisabled = disabled; }

void HashTestHooks::SetHashDataRecorder(HashDataRecorder record, void* context, bool forward) {
  LoadCryptoApi();
  LoadBcrypt();
  if (record == nullptr) {
    // The system's functions go back before the recorder goes.
    if (hashDataRecorder != nullptr) {
      if (systemCryptHashData != nullptr) CryptoApiTable.procs[2] = systemCryptHashData;
      if (systemBcryptHashData != nullptr) BcryptTable.procs[3] = systemBcryptHashData;
    }
    hashDataRecorder = nullptr;
    hashDataRecorderContext = nullptr;
    hashDataRecorderForwards = true;
    return;
  }
  const bool installed = hashDataRecorder != nullptr;
  hashDataRecorderContext = context;
  hashDataRecorderForwards = forward;
  hashDataRecorder = record;
  if (installed) return;
  systemCryptHashData = CryptoApiTable.procs[2];
  systemBcryptHashData = BcryptTable.procs[3];
  if (systemCryptHashData != nullptr) CryptoApiTable.procs[2] = ProcFromFunction(&RecordedCryptHashData);
  if (systemBcryptHashData != nullptr) BcryptTable.procs[3] = ProcFromFunction(&RecordedBcryptHashData);
}
