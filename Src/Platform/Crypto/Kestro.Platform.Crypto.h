// Cipher, hash and Base64 primitives of the engine, over nettle. Byte
// strings are std::string. Objects that hold key material wipe it when they
// go.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace Kestro::Platform {

// Overwrites memory in a way the compiler may not drop.
void SecureWipe(void* data, size_t size) noexcept;
inline void SecureWipe(std::string& s) noexcept {
  SecureWipe(s.data(), s.size());
}

std::string Sha1Digest(std::string_view bytes);    // 20 bytes
std::string Sha256Digest(std::string_view bytes);  // 32 bytes

// PBKDF2 with HMAC-SHA-256: `length` key bytes from a password and a salt.
// Raises std::invalid_argument for zero iterations.
std::string Pbkdf2HmacSha256(std::string_view password, std::string_view salt, unsigned iterations,
                             size_t length);
// Equal byte strings, compared in a time that does not depend on where they
// differ (the lengths are not secret).
bool ConstantTimeEqual(std::string_view a, std::string_view b) noexcept;

// Standard Base64 (A-Z, a-z, 0-9, "+", "/", "=" padding), one line.
std::string Base64Encode(std::string_view bytes);
// The same into `text`, which has room for Base64EncodedLength(length)
// characters.
size_t Base64EncodedLength(size_t length) noexcept;
void Base64Encode(const uint8_t* bytes, size_t length, char* text) noexcept;
// Strict decoding: white space is skipped; any other character outside the
// alphabet, a wrong padding or a truncated group gives false.
bool Base64Decode(std::string_view text, std::string& bytes);
// The same into `bytes`, which has room for Base64DecodedMaxLength of the
// text's length; `length` receives the number of bytes written.
size_t Base64DecodedMaxLength(size_t textLength) noexcept;
bool Base64Decode(std::string_view text, uint8_t* bytes, size_t& length) noexcept;

// Fills `data` with bytes from the system's random source.
void RandomBytes(void* data, size_t size);

// Blowfish with a key of 8 to 56 bytes.
class TBlowfishCipher {
 public:
  static constexpr size_t BlockSize = 8;
  explicit TBlowfishCipher(std::string_view key);
  ~TBlowfishCipher();
  TBlowfishCipher(const TBlowfishCipher&) = delete;
  TBlowfishCipher& operator=(const TBlowfishCipher&) = delete;

  void EncryptBlock(uint8_t block[BlockSize]) const;
  void DecryptBlock(uint8_t block[BlockSize]) const;

  // 8-bit cipher feedback over `data` in place; `iv` (8 bytes) is the shift
  // register and carries over to the next call.
  void Cfb8Encrypt(uint8_t iv[BlockSize], uint8_t* data, size_t length) const;
  void Cfb8Decrypt(uint8_t iv[BlockSize], uint8_t* data, size_t length) const;

  // Cipher-block chaining over `data` in place with chaining value `cv`,
  // which carries over to the next call. A tail shorter than a block is
  // combined by xor with the encryption of the chaining value (which then
  // becomes that encryption), so the output is as long as the input.
  void CbcEncrypt(uint8_t cv[BlockSize], uint8_t* data, size_t length) const;
  void CbcDecrypt(uint8_t cv[BlockSize], uint8_t* data, size_t length) const;

 private:
  struct TState;
  std::unique_ptr<TState> FState;
};

// AES with a 256-bit key in ECB mode with PKCS#7 padding.
class TAes256EcbCipher {
 public:
  static constexpr size_t BlockSize = 16;
  explicit TAes256EcbCipher(std::string_view key32);
  ~TAes256EcbCipher();
  TAes256EcbCipher(const TAes256EcbCipher&) = delete;
  TAes256EcbCipher& operator=(const TAes256EcbCipher&) = delete;

  // The padded cipher text (a whole number of blocks, one more when the
  // plain text already is one).
  std::string Encrypt(std::string_view plain) const;

  enum class TDecryptResult { Ok, BadLength, BadPadding };
  TDecryptResult Decrypt(std::string_view cipher, std::string& plain) const;

  // In place: `data` holds `length` plain bytes and has room for
  // PaddedLength(length); the result is the cipher text's length.
  static size_t PaddedLength(size_t length) noexcept;
  size_t EncryptInPlace(uint8_t* data, size_t length) const noexcept;
  // In place: on Ok, `length` becomes that of the plain text (the padding
  // removed); on BadPadding the deciphered bytes are wiped.
  TDecryptResult DecryptInPlace(uint8_t* data, size_t& length) const noexcept;

  // The same in cipher-block chaining mode with the 16-byte initial vector
  // `iv`.
  std::string EncryptCbc(std::string_view plain, const uint8_t iv[BlockSize]) const;
  TDecryptResult DecryptCbc(std::string_view cipher, const uint8_t iv[BlockSize], std::string& plain) const;

 private:
  struct TState;
  std::unique_ptr<TState> FState;
};

}  // namespace Kestro::Platform
