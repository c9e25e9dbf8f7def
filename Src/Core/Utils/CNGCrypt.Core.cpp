/*
 * Encrypts and decrypts text, byte vectors, streams and files with AES-256, under a key that is
 * the SHA-256 digest of a password. The public forms differ only in how they convert and deliver
 * data: all of them end in EncryptBytes or DecryptBytes, which run GenerateKeys first and then
 * build a TKeyInfo from its result. FUseIVBlock selects the format, either CBC with a random block
 * in front of the cipher text or no vector at all. Nothing in the output records that choice, so
 * both sides must use the same setting. Each call overwrites FKey and FIV, so one object must not
 * serve two threads at once.
 */
#include "Core/Utils/CNGCrypt.Core.h"

#include <new>

#include "Core/Utils/Kestro.Core.Utils.KeyScheduleCache.h"
#include "Platform/Crypto/Kestro.Platform.Crypto.h"
#include "Core/Utils/RTL/Kestro.Core.RTL.Encoding.h"
#include "Core/Utils/RTL/Kestro.Core.RTL.Exceptions.h"
#include "Core/Utils/RTL/Kestro.Core.RTL.Unicode.h"

namespace Kestro::Core {

using Platform::SecureWipe;
using Platform::TAes256EcbCipher;

namespace {

// Status numbers of the failures, as signed decimals.
constexpr const char* kStatusInvalidBufferSize = "-1073741306";  // 0xC0000206
constexpr const char* kStatusDataError = "-1073741762";          // 0xC000003E

constexpr size_t kAesBlock = TAes256EcbCipher::BlockSize;

// Runs `f`, turning a failed allocation into "Memory allocation failed".
template <class F>
auto Allocating(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    throw Exception("Memory allocation failed");
  }
}

std::string ToBytes(const std::vector<uint8_t>& v) {
  return std::string(reinterpret_cast<const char*>(v.data()), v.size());
}

// Moves the result into the caller's vector and wipes the source, so `s` must not be read
// afterwards.
void FromBytes(std::string& s, std::vector<uint8_t>& v) {
  v.assign(s.begin(), s.end());
  SecureWipe(s);
}

}  // namespace

// --- TAESAlgorithm ---------------------------------------------------------------

size_t TAESAlgorithm::GetBlockLength() const { return kAesBlock; }

// An AES-256 schedule is 15 round keys of 16 bytes, hence 240; with 8-byte pointers the sum is 8 +
// 480 = 488.
size_t TAESAlgorithm::GetKeyObjectLength() const { return sizeof(void*) + 2 * 240; }  // two key schedules

// --- TKeyInfo --------------------------------------------------------------------

TKeyInfo::TKeyInfo(const TAESAlgorithm& algorithm, std::string_view key, std::string_view iv)
    : FAlgorithm(&algorithm) {
  // An empty vector is valid and selects the mode without one. One of 1 to 15 bytes is refused,
  // and a longer one is cut to its first 16 below.
  if (!iv.empty() && iv.size() < algorithm.GetBlockLength())
    throw Exception("Block length is longer than the provided IV length");
  Allocating([&] {
    FIV.assign(iv.substr(0, iv.empty() ? 0 : algorithm.GetBlockLength()));
    // Shared by all TKeyInfo objects, so a key that is still cached need not be expanded again.
    static TKeyScheduleCache<TAes256EcbCipher> schedules;
    FHAesKey = schedules.Get(key, [&] { return std::make_shared<const TAes256EcbCipher>(key); });
    return 0;
  });
}

TKeyInfo::~TKeyInfo() { SecureWipe(FIV); }

// Each call on one object starts from the same FIV, so under CBC a TKeyInfo should encrypt one
// message only; EncryptBytes builds a new one each time.
std::string TKeyInfo::Encrypt(std::string_view plain) const {
  return Allocating([&] {
    if (FIV.empty()) return FHAesKey->Encrypt(plain);
    return FHAesKey->EncryptCbc(plain, reinterpret_cast<const uint8_t*>(FIV.data()));
  });
}

std::string TKeyInfo::Decrypt(std::string_view cipher) const {
  std::string plain;
  TAes256EcbCipher::TDecryptResult r = Allocating([&] {
    if (FIV.empty()) return FHAesKey->Decrypt(cipher, plain);
    return FHAesKey->DecryptCbc(cipher, reinterpret_cast<const uint8_t*>(FIV.data()), plain);
  });
  switch (r) {
    case TAes256EcbCipher::TDecryptResult::Ok:
      return plain;
    case TAes256EcbCipher::TDecryptResult::BadLength:
      throw Exception(std::string("BCryptDecrypt error: ") + kStatusInvalidBufferSize);
    case TAes256EcbCipher::TDecryptResult::BadPadding:
      // Leaves the switch for the data error thrown below.
      break;
  }
  throw Exception(std::string("BCryptDecrypt error: ") + kStatusDataError);
}

// --- TCNGCrypt -------------------------------------------------------------------

TCNGCrypt::~TCNGCrypt() {
  SecureWipe(FKey);
  SecureWipe(FIV);
}

namespace {

// A derived key, wiped when the last holder lets it go.
struct TDerivedKey {
  explicit TDerivedKey(std::string bytes) : Bytes(std::move(bytes)) {}
  ~TDerivedKey() { SecureWipe(Bytes); }
  std::string Bytes;
};

}  // namespace

void TCNGCrypt::GenerateKeys(const TAESAlgorithm& algorithm, std::string_view password) {
  // Wiped before the assignment, which could otherwise release the old buffer with the key still
  // in it.
  SecureWipe(FKey);
  // Many values are enciphered with one password: the digests of the
  // passwords used last are kept (in memory only) beside their schedules.
  static TKeyScheduleCache<TDerivedKey> derived;
  // FKey gets its own copy of the digest, so wiping it leaves the cached entry intact.
  FKey = derived.Get(password, [&] { return std::make_shared<const TDerivedKey>(Platform::Sha256Digest(password)); })
             ->Bytes;
  // Without FUseIVBlock the vector must stay empty, since TKeyInfo picks the mode by that alone.
  FIV.clear();
  if (FUseIVBlock) {
    FIV.resize(algorithm.GetBlockLength());
    Platform::RandomBytes(FIV.data(), FIV.size());
  }
}

std::string TCNGCrypt::EncryptBytes(std::string_view plain, std::string_view password) {
  TAESAlgorithm algorithm;
  GenerateKeys(algorithm, password);
  TKeyInfo key(algorithm, FKey, FIV);
  if (!FUseIVBlock) return key.Encrypt(plain);
  // The vector travels unencrypted in front, because decryption needs it and it is different for
  // each message.
  return FIV + key.Encrypt(plain);
}

std::string TCNGCrypt::DecryptBytes(std::string_view cipher, std::string_view password) {
  TAESAlgorithm algorithm;
  GenerateKeys(algorithm, password);
  if (!FUseIVBlock) return TKeyInfo(algorithm, FKey, "").Decrypt(cipher);
  // The vector is the first block of the cipher text.
  std::string_view iv = cipher.substr(0, algorithm.GetBlockLength());
  // Empty input has to be stopped here: TKeyInfo would take the empty vector as the mode without
  // one. Input of 1 to 15 bytes is refused by its constructor with the same message.
  if (iv.empty()) throw Exception("Block length is longer than the provided IV length");
  TKeyInfo key(algorithm, FKey, iv);
  // Of 48 bytes, for example, the first 16 are the vector and the other 32 are decrypted.
  return key.Decrypt(cipher.substr(iv.size()));
}

std::string TCNGCrypt::Encrypt(std::string_view value, std::string_view password) {
  // The cipher covers UTF-16LE bytes, so "ab" is encrypted as 61 00 62 00. The vector and stream
  // forms do no such conversion and would return those four bytes.
  std::string plain = Utf8ToUtf16LEBytes(value);
  std::string cipher = EncryptBytes(plain, password);
  SecureWipe(plain);
  return Platform::Base64Encode(cipher);
}

std::string TCNGCrypt::Decrypt(std::string_view value, std::string_view password) {
  std::string cipher;
  if (!Platform::Base64Decode(value, cipher)) throw Exception("The enciphered text is not valid Base64");
  std::string plain = DecryptBytes(cipher, password);
  std::string text = Utf16LEBytesToUtf8(plain);
  SecureWipe(plain);
  return text;
}

void TCNGCrypt::Encrypt(const std::vector<uint8_t>& input, std::vector<uint8_t>& output, std::string_view password) {
  std::string cipher = EncryptBytes(ToBytes(input), password);
  // `output` is first touched here, so it may be the same vector as `input`, and a failure leaves
  // it unchanged.
  FromBytes(cipher, output);
}

void TCNGCrypt::Decrypt(const std::vector<uint8_t>& input, std::vector<uint8_t>& output, std::string_view password) {
  std::string plain = DecryptBytes(ToBytes(input), password);
  FromBytes(plain, output);
}

void TCNGCrypt::Encrypt(TStream& input, TStream& output, std::string_view password) {
  // The input is read from its start wherever it stood, while the output is written at its current
  // position.
  input.SetPosition(0);
  std::string plain = Allocating([&] { return input.ReadToEnd(); });
  std::string cipher = EncryptBytes(plain, password);
  SecureWipe(plain);
  output.WriteBuffer(cipher.data(), static_cast<int64_t>(cipher.size()));
}

void TCNGCrypt::Decrypt(TStream& input, TStream& output, std::string_view password) {
  input.SetPosition(0);
  std::string cipher = Allocating([&] { return input.ReadToEnd(); });
  std::string plain = DecryptBytes(cipher, password);
  // Reached only when the whole text has been decrypted, so a failure writes nothing.
  output.WriteBuffer(plain.data(), static_cast<int64_t>(plain.size()));
  SecureWipe(plain);
}

namespace {

// Builds the whole result in memory before touching the output file, so a wrong password or
// damaged input that raises an error leaves an existing file as it was.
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
  // Wiped before the error check, so that decrypted data is also cleared when the file could not
  // be written.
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
