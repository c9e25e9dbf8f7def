/*
 * Enciphers and deciphers with AES-256 under a key derived from a password, for texts, byte
 * arrays, streams and files. Byte arrays and streams, and texts when the vector block is on, go
 * through EncryptBytes or DecryptBytes, which call GenerateKeys first and then hand the schedule
 * and the vector to a TKeyInfo. Texts without the vector block skip that path and work in one
 * TScratch buffer. Files are transformed as streams in memory before the output file is replaced.
 * Password keys sit in one cache shared by the whole process, while FKey, FIV and FSchedule belong
 * to the object and change with each GenerateKeys.
 */
#include "Core/Utils/Kestro.Core.Utils.CNGCrypt.h"

#include <memory>
#include <new>

#include "Core/Utils/Kestro.Core.Utils.KeyScheduleCache.h"
#include "Platform/Crypto/Kestro.Platform.Crypto.h"
#include "RTL/Kestro.RTL.Encoding.h"
#include "RTL/Kestro.RTL.Exceptions.h"
#include "RTL/Kestro.RTL.Unicode.h"

namespace Kestro::Core {

using Platform::SecureWipe;
using Platform::TAes256EcbCipher;

namespace {

// Status numbers of the failures, as signed decimals.
constexpr const char* kStatusInvalidBufferSize = "-1073741306";  // 0xC0000206
// The decimal is the 32-bit status read as a signed number: 0xC000003E is 3221225534, and less
// 4294967296 that gives -1073741762.
constexpr const char* kStatusDataError = "-1073741762";          // 0xC000003E

constexpr size_t kAesBlock = TAes256EcbCipher::BlockSize;

// Runs `f`, turning a failed allocation into "Memory allocation failed".
template <class F>
auto Allocating(F&& f) -> decltype(f()) {
  // Only std::bad_alloc is translated; an exception of another type passes through unchanged.
  try {
    return f();
  } catch (const std::bad_alloc&) {
    throw Exception("Memory allocation failed");
  }
}

std::string ToBytes(const std::vector<uint8_t>& v) {
  return std::string(reinterpret_cast<const char*>(v.data()), v.size());
}

// Replaces the contents of `v` and wipes the source, so `s` must not be used for its bytes
// afterwards.
void FromBytes(std::string& s, std::vector<uint8_t>& v) {
  v.assign(s.begin(), s.end());
  SecureWipe(s);
}

}  // namespace

// --- TAESAlgorithm ---------------------------------------------------------------

size_t TAESAlgorithm::GetBlockLength() const { return kAesBlock; }

// An AES-256 schedule is 15 round keys of 16 bytes, 240 in all; with 8-byte pointers the sum is 8
// + 480 = 488.
size_t TAESAlgorithm::GetKeyObjectLength() const { return sizeof(void*) + 2 * 240; }  // two key schedules

// A password's key ready for use: its derived bytes and the cipher's
// schedules, wiped when the last holder lets them go.
struct TAesPasswordKey {
  explicit TAesPasswordKey(std::string derived) : Derived(std::move(derived)), Cipher(Derived) {}
  ~TAesPasswordKey() { SecureWipe(Derived); }
  // Copying is barred so that the derived bytes exist once per key; holders share the object
  // through a shared_ptr.
  TAesPasswordKey(const TAesPasswordKey&) = delete;
  TAesPasswordKey& operator=(const TAesPasswordKey&) = delete;

  // Must stay declared before Cipher: members are built in declaration order, and Cipher is made
  // from these bytes.
  std::string Derived;
  TAes256EcbCipher Cipher;
};

namespace {

// The keys of the passwords used last (found by the password).
std::shared_ptr<const TAesPasswordKey> KeyOfPassword(std::string_view password) {
  // One cache for the process, built on the first call. The password is hashed and the schedule
  // expanded only in the lambda, so a password that is still kept costs neither.
  static TKeyScheduleCache<TAesPasswordKey> keys;
  return keys.Get(password, [&] { return std::make_shared<const TAesPasswordKey>(Platform::Sha256Digest(password)); });
}

// Raises the failure of a decryption that did not succeed.
void CheckDecrypted(TAes256EcbCipher::TDecryptResult r) {
  switch (r) {
    case TAes256EcbCipher::TDecryptResult::Ok:
      return;
    case TAes256EcbCipher::TDecryptResult::BadLength:
      throw Exception(std::string("BCryptDecrypt error: ") + kStatusInvalidBufferSize);
    // Leaves the switch for the throw below, which reports the data error.
    case TAes256EcbCipher::TDecryptResult::BadPadding:
      break;
  }
  throw Exception(std::string("BCryptDecrypt error: ") + kStatusDataError);
}

// Room for the bytes of one value, on the stack when they are few; wiped
// when it goes.
class TScratch {
 public:
  explicit TScratch(size_t size) : FSize(size) {
    // Up to 512 bytes stay in FInline; 513 or more go to the heap. The heap block is not zeroed
    // first, so a caller may read only what it has written.
    if (size > sizeof FInline) FHeap = Allocating([&] { return std::make_unique_for_overwrite<uint8_t[]>(size); });
  }
  // Wipes the full requested size, not just the part used, since deciphered bytes or padding may
  // lie anywhere in it. FHeap is released after this body, so the memory is still held while it is
  // wiped.
  ~TScratch() { SecureWipe(Bytes(), FSize); }
  TScratch(const TScratch&) = delete;
  TScratch& operator=(const TScratch&) = delete;

  uint8_t* Bytes() { return FHeap ? FHeap.get() : FInline; }
  char* Chars() { return reinterpret_cast<char*>(Bytes()); }

 private:
  uint8_t FInline[512];
  std::unique_ptr<uint8_t[]> FHeap;
  size_t FSize;
};

}  // namespace

// --- TKeyInfo --------------------------------------------------------------------

TKeyInfo::TKeyInfo(const TAESAlgorithm& algorithm, std::string_view key, std::string_view iv)
    : TKeyInfo(algorithm, Allocating([&] { return std::make_shared<const TAes256EcbCipher>(key); }), iv) {}

// Keeps the address of `algorithm`, so that object must outlive this one. An empty vector selects
// ECB; a longer one is cut to its first block, so 20 bytes become 16, and 1 to 15 bytes raise.
TKeyInfo::TKeyInfo(const TAESAlgorithm& algorithm, std::shared_ptr<const TAes256EcbCipher> schedule,
                   std::string_view iv)
    : FHAesKey(std::move(schedule)), FAlgorithm(&algorithm) {
  if (!iv.empty() && iv.size() < algorithm.GetBlockLength())
    throw Exception("Block length is longer than the provided IV length");
  Allocating([&] {
    FIV.assign(iv.substr(0, iv.empty() ? 0 : algorithm.GetBlockLength()));
    return 0;
  });
}

TKeyInfo::~TKeyInfo() { SecureWipe(FIV); }

std::string TKeyInfo::Encrypt(std::string_view plain) const {
  return Allocating([&] {
    // An empty FIV is the sole mark of ECB mode; Decrypt makes the same test, so both directions
    // agree on the mode.
    if (FIV.empty()) return FHAesKey->Encrypt(plain);
    return FHAesKey->EncryptCbc(plain, reinterpret_cast<const uint8_t*>(FIV.data()));
  });
}

std::string TKeyInfo::Decrypt(std::string_view cipher) const {
  std::string plain;
  // `plain` is filled by the lambda, and the result code is checked before it is returned, so a
  // failed decryption raises instead of handing back partial bytes.
  CheckDecrypted(Allocating([&] {
    if (FIV.empty()) return FHAesKey->Decrypt(cipher, plain);
    return FHAesKey->DecryptCbc(cipher, reinterpret_cast<const uint8_t*>(FIV.data()), plain);
  }));
  return plain;
}

// --- TCNGCrypt -------------------------------------------------------------------

TCNGCrypt::~TCNGCrypt() {
  SecureWipe(FKey);
  SecureWipe(FIV);
}

// Replaces key, schedule and vector together. FSchedule shares ownership of the cached entry, so
// the schedule stays valid even if the cache drops that password.
void TCNGCrypt::GenerateKeys(const TAESAlgorithm& algorithm, std::string_view password) {
  SecureWipe(FKey);
  FSchedule = KeyOfPassword(password);
  FKey = FSchedule->Derived;
  // Needed also when the vector block is off: a vector left from an earlier call would make
  // TKeyInfo choose CBC while EncryptBytes writes no vector in front.
  FIV.clear();
  if (FUseIVBlock) {
    FIV.resize(algorithm.GetBlockLength());
    Platform::RandomBytes(FIV.data(), FIV.size());
  }
}

std::string TCNGCrypt::EncryptBytes(std::string_view plain, std::string_view password) {
  TAESAlgorithm algorithm;
  GenerateKeys(algorithm, password);
  // The aliasing constructor points at the Cipher member but shares ownership of the whole
  // TAesPasswordKey, so nothing is copied and the cipher cannot outlive its holder.
  TKeyInfo key(algorithm, std::shared_ptr<const TAes256EcbCipher>(FSchedule, &FSchedule->Cipher), FIV);
  if (!FUseIVBlock) return key.Encrypt(plain);
  // The vector goes in front in the clear, where DecryptBytes looks for it: 10 plain bytes give 16
  // of vector and 16 of padded cipher text, 32 in all.
  return FIV + key.Encrypt(plain);
}

std::string TCNGCrypt::DecryptBytes(std::string_view cipher, std::string_view password) {
  TAESAlgorithm algorithm;
  GenerateKeys(algorithm, password);
  std::shared_ptr<const TAes256EcbCipher> schedule(FSchedule, &FSchedule->Cipher);
  if (!FUseIVBlock) return TKeyInfo(algorithm, schedule, "").Decrypt(cipher);
  // The vector is the first block of the cipher text.
  std::string_view iv = cipher.substr(0, algorithm.GetBlockLength());
  // An empty vector would pass the TKeyInfo constructor and mean ECB, so empty input is refused
  // here. Input of 1 to 15 bytes gives a short vector, which that constructor refuses with the
  // same text.
  if (iv.empty()) throw Exception("Block length is longer than the provided IV length");
  TKeyInfo key(algorithm, schedule, iv);
  return key.Decrypt(cipher.substr(iv.size()));
}

// Texts take the short way: the key and schedule come from the cache in one
// look-up, and the UTF-16LE form, its padding and its cipher text share one
// buffer (on the stack for short values).
std::string TCNGCrypt::Encrypt(std::string_view value, std::string_view password) {
  // With the vector block on, the text takes the general path through EncryptBytes; the short path
  // below leaves FKey, FIV and FSchedule untouched.
  if (FUseIVBlock) {
    std::string plain = Utf8ToUtf16LEBytes(value);
    std::string cipher = EncryptBytes(plain, password);
    SecureWipe(plain);
    return Platform::Base64Encode(cipher);
  }
  std::shared_ptr<const TAesPasswordKey> key = KeyOfPassword(password);
  // Two bytes of UTF-16 per UTF-8 byte is the upper bound, reached by ASCII. 255 ASCII characters
  // need 510 bytes, 512 with padding, and stay on the stack; 256 need 528 and go to the heap.
  TScratch buffer(TAes256EcbCipher::PaddedLength(value.size() * 2));
  // From here `length` is the real UTF-16 size, often below the bound: a two-byte UTF-8 character
  // fills two bytes, not four.
  size_t length = Utf8ToUtf16LEBytes(value, buffer.Chars());
  length = key->Cipher.EncryptInPlace(buffer.Bytes(), length);
  std::string text(Platform::Base64EncodedLength(length), '\0');
  Platform::Base64Encode(buffer.Bytes(), length, text.data());
  return text;
}

std::string TCNGCrypt::Decrypt(std::string_view value, std::string_view password) {
  if (FUseIVBlock) {
    std::string cipher;
    if (!Platform::Base64Decode(value, cipher)) throw Exception("The enciphered text is not valid Base64");
    std::string plain = DecryptBytes(cipher, password);
    std::string text = Utf16LEBytesToUtf8(plain);
    SecureWipe(plain);
    return text;
  }
  // The cipher text is decoded into the buffer that is deciphered in place.
  TScratch buffer(Platform::Base64DecodedMaxLength(value.size()));
  size_t length = 0;
  // `length` receives the decoded size, which may be less than the buffer. Bad Base64 raises
  // before the password is hashed or looked up.
  if (!Platform::Base64Decode(value, buffer.Bytes(), length))
    throw Exception("The enciphered text is not valid Base64");
  std::shared_ptr<const TAesPasswordKey> key = KeyOfPassword(password);
  CheckDecrypted(key->Cipher.DecryptInPlace(buffer.Bytes(), length));
  // DecryptInPlace has reduced `length` to the plain bytes without padding. The returned text is
  // built before `buffer` is destroyed and wiped.
  return Utf16LEBytesToUtf8(std::string_view(buffer.Chars(), length));
}

// The result is complete in a local string before `output` is assigned, so `input` and `output`
// may be the same vector.
void TCNGCrypt::Encrypt(const std::vector<uint8_t>& input, std::vector<uint8_t>& output, std::string_view password) {
  std::string cipher = EncryptBytes(ToBytes(input), password);
  FromBytes(cipher, output);
}

void TCNGCrypt::Decrypt(const std::vector<uint8_t>& input, std::vector<uint8_t>& output, std::string_view password) {
  std::string plain = DecryptBytes(ToBytes(input), password);
  FromBytes(plain, output);
}

// Holds the whole input and the whole result in memory at once, so the size of a stream is bounded
// by memory.
void TCNGCrypt::Encrypt(TStream& input, TStream& output, std::string_view password) {
  input.SetPosition(0);
  std::string plain = Allocating([&] { return input.ReadToEnd(); });
  std::string cipher = EncryptBytes(plain, password);
  SecureWipe(plain);
  output.WriteBuffer(cipher.data(), static_cast<int64_t>(cipher.size()));
}

void TCNGCrypt::Decrypt(TStream& input, TStream& output, std::string_view password) {
  input.SetPosition(0);
  std::string cipher = Allocating([&] { return input.ReadToEnd(); });
  // A wrong password or damaged data raises here, before a byte has gone to `output`.
  std::string plain = DecryptBytes(cipher, password);
  output.WriteBuffer(plain.data(), static_cast<int64_t>(plain.size()));
  SecureWipe(plain);
}

namespace {

// The whole result is built in memory first, so an unreadable input or a failed decryption raises
// before the output file is touched.
void TransformFile(TCNGCrypt& crypt, bool encrypt, const std::string& inputFileName,
                   const std::string& outputFileName, std::string_view password) {
  TFileStream input(inputFileName, fmOpenRead);
  TMemoryStream result;
  if (encrypt)
    crypt.Encrypt(input, result, password);
  else
    crypt.Decrypt(input, result, password);
  // A deciphered file is readable by its owner only.
  int error = ReplaceFileContents(outputFileName, result.View(), encrypt ? 0666 : 0600);
  // Comes before the error check, so that the bytes in memory are wiped whether or not the file
  // could be written.
  SecureWipe(result.Memory(), static_cast<size_t>(result.GetSize()));
  if (error != 0) throw EFCreateError("Cannot create file \"" + outputFileName + "\". " + SysErrorMessage(error));
}

}  // namespace

void TCNGCrypt::EncryptFile(const std::string& inputFileName, const std::string& outputFileName,
                            std::string_view password) {
  TransformFile(*this, true, inputFileName, outputFileName, password);
}

void TCNGCrypt::DecryptFile(const std::string& inputFileName, const std::string& outputFileName,
                            std::string_view password) {
  TransformFile(*this, false, inputFileName, outputFileName, password);
}

}  // namespace Kestro::Core
