/*
 * Enciphers strings and streams with a given key, or strings with a default key held for the
 * process. Strings go through Encipher and Decipher, which pass AES-256 to TCNGCrypt and run
 * Blowfish in CFB-8 themselves, with Base64 around the bytes. Streams use Blowfish in CBC mode,
 * piece by piece, through TStreamPieces, which serves both ProcessStream and the pull-style
 * TDecryptingStream. Blowfish setups are cached and shared, so each use works on its own copy of
 * the vector. The default keys are shared too, behind gKeyLock.
 */
#include "Core/Utils/Kestro.Core.Utils.Crypto.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "Core/Utils/Kestro.Core.Utils.CNGCrypt.h"
#include "Core/Utils/Kestro.Core.Utils.KeyScheduleCache.h"
#include "Platform/Crypto/Kestro.Platform.Crypto.h"
#include "RTL/Kestro.RTL.Encoding.h"
#include "RTL/Kestro.RTL.Unicode.h"

namespace Kestro::Core {

using Kestro::Platform::SecureWipe;
using Kestro::Platform::TBlowfishCipher;

namespace {

// The built-in values of the default-key settings: files written by every
// earlier installation were enciphered with them.
constexpr std::string_view kBuiltInBlowfishKey = "Q@%mnbtyuLp7w";
constexpr std::string_view kBuiltInAes256Key = "Wm#7zRpq!Tc8Hv@kL2x%Nf6Yb$Jd9sGe";

std::mutex gKeyLock;  // guards gBlowfishKey and gAes256Key
std::string gBlowfishKey(kBuiltInBlowfishKey);
std::string gAes256Key(kBuiltInAes256Key);

// Returns a copy made under the lock, so SetDefaultKey can wipe and replace the stored key while a
// call still works with the old one.
std::string DefaultKey(TCryptoAlgorithm algorithm) {
  std::lock_guard<std::mutex> lock(gKeyLock);
  return algorithm == TCryptoAlgorithm::AES256 ? gAes256Key : gBlowfishKey;
}

// A key string that wipes itself.
struct TSecret {
  std::string Bytes;
  explicit TSecret(std::string b) : Bytes(std::move(b)) {}
  ~TSecret() { SecureWipe(Bytes); }
  // Without copies there is one set of bytes to wipe; functions can still return a TSecret,
  // because the result is built directly in the caller's object.
  TSecret(const TSecret&) = delete;
  TSecret& operator=(const TSecret&) = delete;
};

// Blowfish keyed from the SHA-1 digest of the key text in the ANSI code
// page, with its initial vector (the encryption of eight zero bytes). Shared
// read-only: each use copies the vector.
struct TBlowfishSetup {
  TBlowfishCipher Cipher;
  // The zeros matter: the constructor body enciphers this block in place, and the result is the
  // vector. Cipher is a member, so it is already keyed by then.
  uint8_t IV[TBlowfishCipher::BlockSize] = {};
  explicit TBlowfishSetup(std::string_view digest) : Cipher(digest) { Cipher.EncryptBlock(IV); }
  ~TBlowfishSetup() { SecureWipe(IV, sizeof IV); }

  static TSecret DigestOf(std::string_view keyText) {
    TSecret ansi(Utf8ToWindows1252(keyText));
    return TSecret(Platform::Sha1Digest(ansi.Bytes));
  }
};

TKeyScheduleCache<TBlowfishSetup>& BlowfishSchedules() {
  static TKeyScheduleCache<TBlowfishSetup> cache;
  return cache;
}

// The setup for a key text (kept for the keys used last).
std::shared_ptr<const TBlowfishSetup> BlowfishFor(std::string_view keyText) {
  // The cache is searched by digest, not by key text, so key texts with the same ANSI bytes share
  // one setup. Conversion and SHA-1 run on every call; a hit saves the Blowfish key setup.
  TSecret digest = TBlowfishSetup::DigestOf(keyText);
  return BlowfishSchedules().Get(digest.Bytes, [&] { return std::make_shared<const TBlowfishSetup>(digest.Bytes); });
}

// The shift register or chaining value of one use, wiped afterwards.
struct TRegister {
  uint8_t Bytes[TBlowfishCipher::BlockSize];
  explicit TRegister(const TBlowfishSetup& setup) { std::memcpy(Bytes, setup.IV, sizeof Bytes); }
  ~TRegister() { SecureWipe(Bytes, sizeof Bytes); }
};
// Raises ECryptoError itself, so DecipherWrapped lets this failure through as it is.
std::string DecodeBase64(std::string_view value) {
  std::string bytes;
  if (!Platform::Base64Decode(value, bytes)) throw ECryptoError("The enciphered text is not valid Base64");
  return bytes;
}

std::string Encipher(TCryptoAlgorithm algorithm, std::string_view value, std::string_view key) {
  if (algorithm == TCryptoAlgorithm::AES256) return TCNGCrypt().Encrypt(value, key);
  auto setup = BlowfishFor(key);
  TRegister iv(*setup);
  // Makes the private copy that is enciphered in place. CFB-8 works byte by byte and needs no
  // padding: 5 bytes stay 5 and become 8 Base64 characters.
  std::string data = SanitizeUtf8(value);
  setup->Cipher.Cfb8Encrypt(iv.Bytes, reinterpret_cast<uint8_t*>(data.data()), data.size());
  return Platform::Base64Encode(data);
}

std::string Decipher(TCryptoAlgorithm algorithm, std::string_view value, std::string_view key) {
  if (algorithm == TCryptoAlgorithm::AES256) return TCNGCrypt().Decrypt(value, key);
  // Decoded before the key is set up, so a text that is not Base64 fails without any key work.
  std::string bytes = DecodeBase64(value);
  auto setup = BlowfishFor(key);
  TRegister iv(*setup);
  setup->Cipher.Cfb8Decrypt(iv.Bytes, reinterpret_cast<uint8_t*>(bytes.data()), bytes.size());
  // A wrong key gives bytes that are no UTF-8: they read as U+FFFD.
  std::string text = SanitizeUtf8(bytes);
  SecureWipe(bytes);
  return text;
}

// Gives callers one exception type for a failed decryption: the plain Exception that TCNGCrypt
// raises becomes an ECryptoError with its message.
std::string DecipherWrapped(TCryptoAlgorithm algorithm, std::string_view value, std::string_view key) {
  try {
    return Decipher(algorithm, value, key);
  } catch (const ECryptoError&) {
    // This handler must stand before the general one, which would otherwise build a new exception
    // from an ECryptoError.
    throw;
  } catch (const std::exception& e) {
    throw ECryptoError(ExceptionMessage(e));
  }
}

// Accepts UTF-16 little-endian (1200), UTF-16 big-endian (1201) and UTF-8 (65001); a null encoding
// counts as not Unicode.
bool IsUnicodeEncoding(const TEncoding* encoding) {
  if (!encoding) return false;
  uint32_t cp = encoding->CodePage();
  return cp == 1200 || cp == 1201 || cp == 65001;
}

// Must stay a multiple of the 8-byte cipher block (8192 is 1024 blocks), so that only the last
// piece can end inside a block.
constexpr size_t kStreamPiece = 8192;

// Reads up to a whole piece, so that the chaining never depends on how a
// stream splits its reads.
size_t ReadPiece(TStream& input, uint8_t* buffer) {
  size_t got = 0;
  // If a read returns 5000 bytes, the next one asks for the missing 3192. A result below
  // kStreamPiece therefore means that the input gave no more.
  while (got < kStreamPiece) {
    int64_t n = input.Read(buffer + got, static_cast<int64_t>(kStreamPiece - got));
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  return got;
}

// The pieces of one stream in order, each enciphered or deciphered with the
// chain carried over from the piece before. Wipes its buffer and chain.
class TStreamPieces {
 public:
  TStreamPieces(std::string_view key, bool encrypt)
      : FSetup(BlowfishFor(key)), FChain(*FSetup), FBuffer(kStreamPiece), FEncrypt(encrypt) {}
  ~TStreamPieces() { SecureWipe(FBuffer.data(), FBuffer.size()); }
  TStreamPieces(const TStreamPieces&) = delete;
  TStreamPieces& operator=(const TStreamPieces&) = delete;

  // Reads and processes the next piece; its bytes are `Data()`. A piece
  // shorter than a whole one is the last.
  size_t Next(TStream& input) {
    // After a short piece the input is not read again. 20000 bytes come as 8192, 8192 and 3616,
    // then 0; an input of exactly 8192 bytes needs one more read, which finds nothing.
    if (FEnded) return 0;
    const size_t n = ReadPiece(input, FBuffer.data());
    FEnded = n < kStreamPiece;
    if (n == 0) return 0;
    if (FEncrypt)
      FSetup->Cipher.CbcEncrypt(FChain.Bytes, FBuffer.data(), n);
    else
      FSetup->Cipher.CbcDecrypt(FChain.Bytes, FBuffer.data(), n);
    return n;
  }
  // Valid until the next call of Next, which overwrites the same buffer.
  const uint8_t* Data() const { return FBuffer.data(); }
  // Starts the chain again, for a new pass from the first piece.
  void Restart() {
    // Resets only the chain and the end mark; the caller must move the input back itself.
    std::memcpy(FChain.Bytes, FSetup->IV, sizeof FChain.Bytes);
    FEnded = false;
  }

 private:
  // Must stay declared before FChain, which is initialised from *FSetup.
  std::shared_ptr<const TBlowfishSetup> FSetup;
  TRegister FChain;
  std::vector<uint8_t> FBuffer;
  const bool FEncrypt;
  bool FEnded = false;
};

void ProcessStream(TStream& input, TStream& output, std::string_view key, bool encrypt) {
  // Each piece is written as soon as it is processed, so a failure midway leaves the earlier
  // pieces in `output`.
  TStreamPieces pieces(key, encrypt);
  while (size_t n = pieces.Next(input)) output.WriteBuffer(pieces.Data(), static_cast<int64_t>(n));
}

}  // namespace

std::string TCryptoUtils::EncryptString(TCryptoAlgorithm algorithm, std::string_view value) {
  // An empty text stays empty in both directions and touches neither key nor cipher.
  if (value.empty()) return {};
  TSecret key(DefaultKey(algorithm));
  return Encipher(algorithm, value, key.Bytes);
}

std::string TCryptoUtils::DecryptString(TCryptoAlgorithm algorithm, std::string_view value) {
  if (value.empty()) return {};
  TSecret key(DefaultKey(algorithm));
  return DecipherWrapped(algorithm, value, key.Bytes);
}

std::string TCryptoUtils::EncryptStringWithKey(TCryptoAlgorithm algorithm, std::string_view value,
                                               std::string_view key) {
  // Tested before the key, so an empty value with an empty key returns an empty text instead of
  // raising.
  if (value.empty()) return {};
  if (key.empty()) throw EArgumentException("Empty password provided to EncryptStringWithKey ");
  return Encipher(algorithm, value, key);
}

std::string TCryptoUtils::DecryptStringWithKey(TCryptoAlgorithm algorithm, std::string_view value,
                                               std::string_view key) {
  if (value.empty()) return {};
  if (key.empty()) throw EArgumentException("Empty password provided to DecryptStringWithKey ");
  return DecipherWrapped(algorithm, value, key);
}

// Only a TStringStream has its encoding checked; other streams are taken as raw bytes.
void TCryptoUtils::EncryptStream(TStream& input, TStream& output, std::string_view key) {
  if (auto* s = dynamic_cast<TStringStream*>(&input); s && !IsUnicodeEncoding(s->Encoding()))
    throw Exception(
        "Encryption exception, input stream must use unicode encoding. Pass \"TEncoding.Unicode\" to the "
        "TStringStream constructor");
  ProcessStream(input, output, key, true);
}

void TCryptoUtils::DecryptStream(TStream& input, TStream& output, std::string_view key) {
  // Here the output is checked, since that is where the clear text goes.
  if (auto* s = dynamic_cast<TStringStream*>(&output); s && !IsUnicodeEncoding(s->Encoding()))
    throw Exception(
        "Decryption exception, output stream must use unicode encoding. Pass \"TEncoding.Unicode\" to the "
        "TStringStream constructor");
  ProcessStream(input, output, key, false);
}

// --- TDecryptingStream ---------------------------------------------------------

struct TDecryptingStream::TState {
  TStream& Input;
  // Where the input stood at construction: the start of the cipher text, to which Seek returns and
  // from which GetSize counts.
  const int64_t Origin;
  TStreamPieces Pieces;
  size_t Held = 0;      // bytes of the current piece
  // Never exceeds Held; the bytes of the piece from Taken up to Held are still to be delivered.
  size_t Taken = 0;     // of them already read
  int64_t Position = 0;
  TState(TStream& input, std::string_view key) : Input(input), Origin(input.GetPosition()), Pieces(key, false) {}
};

// The input is kept by reference, so it must outlive this stream, and moving it between reads
// would break the chain.
TDecryptingStream::TDecryptingStream(TStream& input, std::string_view key)
    : FState(std::make_unique<TState>(input, key)) {}

// Defined here, where TState is a complete type, as the unique_ptr needs that to delete it.
TDecryptingStream::~TDecryptingStream() = default;

int64_t TDecryptingStream::Read(void* buffer, int64_t count) {
  TState& s = *FState;
  auto* out = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  // Returns fewer bytes than asked only at the end of the input. A first read of 10000 takes the
  // whole piece of 8192 and 1808 of the next, leaving Taken at 1808 for the following call.
  while (done < count) {
    if (s.Taken == s.Held) {
      s.Held = s.Pieces.Next(s.Input);
      s.Taken = 0;
      if (s.Held == 0) break;
    }
    const size_t n = std::min(s.Held - s.Taken, static_cast<size_t>(count - done));
    std::memcpy(out + done, s.Pieces.Data() + s.Taken, n);
    s.Taken += n;
    done += static_cast<int64_t>(n);
  }
  s.Position += done;
  return done;
}

int64_t TDecryptingStream::Write(const void*, int64_t) { throw EStreamError("The stream is read only"); }

int64_t TDecryptingStream::Seek(int64_t offset, TSeekOrigin origin) {
  TState& s = *FState;
  // Asking for the position, which moves nothing, is the one seek allowed from soCurrent.
  if (origin == TSeekOrigin::soCurrent && offset == 0) return s.Position;
  if (origin == TSeekOrigin::soBeginning && offset == 0) {
    // Input, chain, held bytes and position go back together; if one were left out, the next read
    // would mix old state with the first piece.
    s.Input.SetPosition(s.Origin);
    s.Pieces.Restart();
    s.Held = s.Taken = 0;
    s.Position = 0;
    return 0;
  }
  throw EStreamError("The deciphering stream moves only to its start");
}

// Pieces come out as long as they went in, so the cipher bytes from Origin to the end are also the
// size of the plain data.
int64_t TDecryptingStream::GetSize() { return FState->Input.GetSize() - FState->Origin; }

const char* TCryptoUtils::DefaultKeySettingName(TCryptoAlgorithm algorithm) {
  return algorithm == TCryptoAlgorithm::AES256 ? "AES256DefaultKey" : "BlowfishDefaultKey";
}

void TCryptoUtils::SetDefaultKey(TCryptoAlgorithm algorithm, std::string_view key) {
  std::lock_guard<std::mutex> lock(gKeyLock);
  std::string& slot = algorithm == TCryptoAlgorithm::AES256 ? gAes256Key : gBlowfishKey;
  // Wiped before the assignment, which may free the old buffer or overwrite only part of it. An
  // empty `key` then brings back the built-in value.
  SecureWipe(slot);
  if (key.empty())
    slot = algorithm == TCryptoAlgorithm::AES256 ? kBuiltInAes256Key : kBuiltInBlowfishKey;
  else
    slot = key;
}

}  // namespace Kestro::Core
