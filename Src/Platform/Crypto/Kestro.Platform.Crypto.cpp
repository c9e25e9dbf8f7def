/*
 * Wraps nettle and the system's random source in functions on raw bytes and two cipher classes.
 * Each cipher object expands its key once in the constructor, reads that state in its const
 * methods and wipes it when destroyed. The Blowfish modes work in place and change the caller's
 * chaining bytes, while the AES methods come in copying and in-place forms that share the PKCS#7
 * helpers. Bad key sizes throw, whereas failed decoding or deciphering is reported by the return
 * value.
 */
#include "Platform/Crypto/Kestro.Platform.Crypto.h"

#include <nettle/aes.h>
#include <nettle/base64.h>
#include <nettle/blowfish.h>
#include <nettle/cbc.h>
#include <nettle/cfb.h>
#include <nettle/memops.h>
#include <nettle/pbkdf2.h>
#include <nettle/sha1.h>
#include <nettle/sha2.h>

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string.h>

namespace Kestro::Platform {

// explicit_bzero is used because a compiler may drop a plain memset of memory that is not read
// again.
void SecureWipe(void* data, size_t size) noexcept {
  if (data && size) explicit_bzero(data, size);
}

void RandomBytes(void* data, size_t size) {
  auto* bytes = static_cast<uint8_t*>(data);
  size_t got = 0;
  // getrandom may deliver fewer bytes than asked for, so the loop goes on behind those already
  // received. A signal that interrupts it (EINTR) only means another try.
  while (got < size) {
    ssize_t n = getrandom(bytes + got, size - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(std::string("The system's random source failed: ") + std::strerror(errno));
    }
    got += static_cast<size_t>(n);
  }
}

namespace {

uint8_t* U8(std::string& s) { return reinterpret_cast<uint8_t*>(s.data()); }
const uint8_t* U8(std::string_view s) { return reinterpret_cast<const uint8_t*>(s.data()); }

}  // namespace

// Returns the 20 raw digest bytes, not hex text. The context is wiped because it can still hold
// part of the input.
std::string Sha1Digest(std::string_view bytes) {
  sha1_ctx ctx;
  sha1_init(&ctx);
  sha1_update(&ctx, bytes.size(), U8(bytes));
  std::string digest(SHA1_DIGEST_SIZE, '\0');
  sha1_digest(&ctx, digest.size(), U8(digest));
  SecureWipe(&ctx, sizeof ctx);
  return digest;
}

std::string Sha256Digest(std::string_view bytes) {
  sha256_ctx ctx;
  sha256_init(&ctx);
  sha256_update(&ctx, bytes.size(), U8(bytes));
  std::string digest(SHA256_DIGEST_SIZE, '\0');
  sha256_digest(&ctx, digest.size(), U8(digest));
  SecureWipe(&ctx, sizeof ctx);
  return digest;
}

// `length` sets the key size freely, but each started 32 bytes cost a full run of the iterations:
// a 48-byte key takes twice the work of a 32-byte one.
std::string Pbkdf2HmacSha256(std::string_view password, std::string_view salt, unsigned iterations,
                             size_t length) {
  if (iterations == 0) throw std::invalid_argument("PBKDF2 needs at least one iteration");
  std::string key(length, '\0');
  pbkdf2_hmac_sha256(password.size(), U8(password), iterations, salt.size(), U8(salt), key.size(),
                     reinterpret_cast<uint8_t*>(key.data()));
  return key;
}

// Different lengths return at once. For equal lengths memeql_sec goes through all bytes, so the
// time taken does not show where the first difference lies. Empty views skip the call, as their
// pointers may be null.
bool ConstantTimeEqual(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  return a.empty() || memeql_sec(a.data(), b.data(), a.size()) != 0;
}

size_t Base64EncodedLength(size_t length) noexcept { return BASE64_ENCODE_RAW_LENGTH(length); }

// Writes exactly Base64EncodedLength(length) characters, `=` padding included, and no terminating
// NUL: 4 bytes become 8 characters.
void Base64Encode(const uint8_t* bytes, size_t length, char* text) noexcept {
  base64_encode_raw(text, length, bytes);
}

std::string Base64Encode(std::string_view bytes) {
  std::string text(Base64EncodedLength(bytes.size()), '\0');
  Base64Encode(U8(bytes), bytes.size(), text.data());
  return text;
}

// An upper bound for sizing the buffer, not the decoded size: 8 characters give 7, though they
// decode to at most 6 bytes.
size_t Base64DecodedMaxLength(size_t textLength) noexcept { return BASE64_DECODE_LENGTH(textLength) + 1; }

bool Base64Decode(std::string_view text, uint8_t* bytes, size_t& length) noexcept {
  // nettle's decoder skips white space, refuses other characters outside
  // the alphabet and checks that the input ends on a whole group.
  base64_decode_ctx ctx;
  base64_decode_init(&ctx);
  // `bytes` must have this much room. On success `length` becomes the decoded size; on failure it
  // means nothing and `bytes` may be partly written. "QUI=" decodes to two bytes, while "QUI"
  // fails in the final check because bits are left over.
  length = Base64DecodedMaxLength(text.size());
  return base64_decode_update(&ctx, &length, bytes, text.size(), text.data()) && base64_decode_final(&ctx);
}

bool Base64Decode(std::string_view text, std::string& bytes) {
  std::string out(Base64DecodedMaxLength(text.size()), '\0');
  size_t length = 0;
  // Decoding goes into a local buffer, so a failure leaves the caller's `bytes` unchanged.
  if (!Base64Decode(text, U8(out), length)) return false;
  out.resize(length);
  bytes = std::move(out);
  return true;
}

// --- Blowfish ----------------------------------------------------------------

struct TBlowfishCipher::TState {
  blowfish_ctx Ctx;
};

TBlowfishCipher::TBlowfishCipher(std::string_view key) : FState(std::make_unique<TState>()) {
  // Checked before any key material is loaded: a constructor that throws does not run the
  // destructor, and so would not wipe the state.
  if (key.size() < BLOWFISH_MIN_KEY_SIZE || key.size() > BLOWFISH_MAX_KEY_SIZE)
    throw std::invalid_argument("Blowfish key length out of range");
  // The result only reports a weak key; the schedule is set up either way,
  // and the stored formats must accept every key.
  (void)blowfish_set_key(&FState->Ctx, key.size(), U8(key));
}

TBlowfishCipher::~TBlowfishCipher() { SecureWipe(&FState->Ctx, sizeof FState->Ctx); }

void TBlowfishCipher::EncryptBlock(uint8_t block[BlockSize]) const {
  blowfish_encrypt(&FState->Ctx, BlockSize, block, block);
}

void TBlowfishCipher::DecryptBlock(uint8_t block[BlockSize]) const {
  blowfish_decrypt(&FState->Ctx, BlockSize, block, block);
}

// Handles any length without padding, at the cost of one block encryption per byte. `iv` is moved
// on, so a following call continues the same stream.
void TBlowfishCipher::Cfb8Encrypt(uint8_t iv[BlockSize], uint8_t* data, size_t length) const {
  cfb8_encrypt(&FState->Ctx, reinterpret_cast<nettle_cipher_func*>(&blowfish_encrypt), BlockSize, iv, length, data,
               data);
}

void TBlowfishCipher::Cfb8Decrypt(uint8_t iv[BlockSize], uint8_t* data, size_t length) const {
  // CFB also encrypts its register when deciphering, hence blowfish_encrypt here; the inverse
  // cipher would give garbage.
  cfb8_decrypt(&FState->Ctx, reinterpret_cast<nettle_cipher_func*>(&blowfish_encrypt), BlockSize, iv, length, data,
               data);
}

// CBC that keeps the length: whole blocks are chained, and a shorter tail is XORed with the
// encrypted chaining block. For 20 bytes, two 8-byte blocks are chained and the last 4 bytes take
// the tail path.
void TBlowfishCipher::CbcEncrypt(uint8_t cv[BlockSize], uint8_t* data, size_t length) const {
  size_t whole = length - length % BlockSize;
  for (size_t i = 0; i < whole; i += BlockSize) {
    for (size_t k = 0; k < BlockSize; ++k) data[i + k] ^= cv[k];
    EncryptBlock(data + i);
    std::memcpy(cv, data + i, BlockSize);
  }
  if (whole < length) {
    // Turns `cv` from the last cipher block (or the caller's start value, if there was no whole
    // block) into key stream. After a tail it can no longer continue the chain, so data split over
    // several calls must be cut at block boundaries.
    EncryptBlock(cv);
    for (size_t k = 0; whole + k < length; ++k) data[whole + k] ^= cv[k];
  }
}

void TBlowfishCipher::CbcDecrypt(uint8_t cv[BlockSize], uint8_t* data, size_t length) const {
  size_t whole = length - length % BlockSize;
  uint8_t cipher[BlockSize];
  for (size_t i = 0; i < whole; i += BlockSize) {
    // Deciphering in place overwrites the cipher block that the next round needs as its chaining
    // value, so it is saved first.
    std::memcpy(cipher, data + i, BlockSize);
    DecryptBlock(data + i);
    for (size_t k = 0; k < BlockSize; ++k) data[i + k] ^= cv[k];
    std::memcpy(cv, cipher, BlockSize);
  }
  if (whole < length) {
    // Encrypts, as CbcEncrypt does: both sides hold the same last cipher block in `cv` and so get
    // the same key stream for the tail.
    EncryptBlock(cv);
    for (size_t k = 0; whole + k < length; ++k) data[whole + k] ^= cv[k];
  }
  SecureWipe(cipher, sizeof cipher);
}

// --- AES-256 ECB ---------------------------------------------------------------

struct TAes256EcbCipher::TState {
  aes256_ctx Encrypt;
  aes256_ctx Decrypt;
};

TAes256EcbCipher::TAes256EcbCipher(std::string_view key32) : FState(std::make_unique<TState>()) {
  if (key32.size() != AES256_KEY_SIZE) throw std::invalid_argument("AES-256 needs a 32-byte key");
  aes256_set_encrypt_key(&FState->Encrypt, U8(key32));
  // The decryption schedule is derived from the encryption one, which must therefore be set first.
  aes256_invert_key(&FState->Decrypt, &FState->Encrypt);
}

TAes256EcbCipher::~TAes256EcbCipher() { SecureWipe(FState.get(), sizeof(TState)); }

namespace {

using TAesResult = TAes256EcbCipher::TDecryptResult;
constexpr size_t kAesBlock = TAes256EcbCipher::BlockSize;

// Appends the PKCS#7 padding to the `length` bytes of `data`.
size_t PadInPlace(uint8_t* data, size_t length) noexcept {
  // Between 1 and 16 bytes are added: length 20 gets 12 bytes of value 12, length 16 a whole block
  // of 16s. The buffer needs room for them behind `length`.
  size_t pad = kAesBlock - length % kAesBlock;
  std::memset(data + length, static_cast<int>(pad), pad);
  return length + pad;
}

// Checks and removes the PKCS#7 padding of the deciphered `data`; wipes the
// bytes when it is wrong.
TAesResult UnpadInPlace(uint8_t* data, size_t& length) noexcept {
  // `length` must be a non-zero multiple of 16, which the callers check first. With `pad` at most
  // 16, the loop then cannot run past the start of the data.
  size_t pad = data[length - 1];
  bool ok = pad >= 1 && pad <= kAesBlock;
  for (size_t i = 0; ok && i < pad; ++i) ok = data[length - 1 - i] == pad;
  if (!ok) {
    SecureWipe(data, length);
    return TAesResult::BadPadding;
  }
  length -= pad;
  return TAesResult::Ok;
}

std::string Pad(std::string_view plain) {
  std::string data(TAes256EcbCipher::PaddedLength(plain.size()), '\0');
  std::memcpy(data.data(), plain.data(), plain.size());
  PadInPlace(U8(data), plain.size());
  return data;
}

// Hands over the deciphered bytes of `data` when their padding is right.
TAesResult Unpad(std::string& data, std::string& plain) {
  size_t length = data.size();
  TAesResult r = UnpadInPlace(U8(data), length);
  if (r != TAesResult::Ok) return r;
  data.resize(length);
  plain = std::move(data);
  return r;
}

}  // namespace

// Always more than `length`: 0 and 15 give 16, 16 gives 32. This is the room EncryptInPlace needs
// in its buffer.
size_t TAes256EcbCipher::PaddedLength(size_t length) noexcept { return length - length % kAesBlock + kAesBlock; }

size_t TAes256EcbCipher::EncryptInPlace(uint8_t* data, size_t length) const noexcept {
  length = PadInPlace(data, length);
  aes256_encrypt(&FState->Encrypt, length, data, data);
  return length;
}

// With BadLength the buffer is untouched; with BadPadding it has been wiped and `length` keeps its
// old value.
TAes256EcbCipher::TDecryptResult TAes256EcbCipher::DecryptInPlace(uint8_t* data, size_t& length) const noexcept {
  if (length == 0 || length % BlockSize != 0) return TDecryptResult::BadLength;
  aes256_decrypt(&FState->Decrypt, length, data, data);
  return UnpadInPlace(data, length);
}

std::string TAes256EcbCipher::Encrypt(std::string_view plain) const {
  std::string data = Pad(plain);
  aes256_encrypt(&FState->Encrypt, data.size(), U8(data), U8(data));
  return data;
}

TAes256EcbCipher::TDecryptResult TAes256EcbCipher::Decrypt(std::string_view cipher, std::string& plain) const {
  if (cipher.empty() || cipher.size() % BlockSize != 0) return TDecryptResult::BadLength;
  std::string data(cipher);
  aes256_decrypt(&FState->Decrypt, data.size(), U8(data), U8(data));
  // `plain` is assigned only when the padding is right; otherwise it keeps its former content.
  return Unpad(data, plain);
}

std::string TAes256EcbCipher::EncryptCbc(std::string_view plain, const uint8_t iv[BlockSize]) const {
  std::string data = Pad(plain);
  uint8_t chain[BlockSize];
  // nettle advances the chaining bytes it is given, so a copy keeps the caller's `iv` intact. The
  // result does not contain the IV; the caller has to keep it for DecryptCbc.
  std::memcpy(chain, iv, BlockSize);
  cbc_encrypt(&FState->Encrypt, reinterpret_cast<nettle_cipher_func*>(aes256_encrypt), BlockSize, chain,
              data.size(), U8(data), U8(data));
  return data;
}

TAes256EcbCipher::TDecryptResult TAes256EcbCipher::DecryptCbc(std::string_view cipher, const uint8_t iv[BlockSize],
                                                              std::string& plain) const {
  if (cipher.empty() || cipher.size() % BlockSize != 0) return TDecryptResult::BadLength;
  std::string data(cipher);
  uint8_t chain[BlockSize];
  std::memcpy(chain, iv, BlockSize);
  // CBC needs the inverse cipher here, so the Decrypt schedule and aes256_decrypt belong together.
  cbc_decrypt(&FState->Decrypt, reinterpret_cast<nettle_cipher_func*>(aes256_decrypt), BlockSize, chain,
              data.size(), U8(data), U8(data));
  return Unpad(data, plain);
}

}  // namespace Kestro::Platform
