// String and stream encryption of stored sensitive texts (passwords in
// project files, option files, persistent variables and action packages).
//
// Two formats, both single-line Base64 without a marker of their algorithm:
// - Blowfish (0): Blowfish in 8-bit cipher feedback over the UTF-8 bytes of
//   the text; key = SHA-1 of the key text in the ANSI code page (Windows-1252);
//   initial vector = the encryption of eight zero bytes. A wrong key gives
//   wrong text, not an error.
// - AES256 (1): AES-256 in ECB mode with PKCS#7 padding over the UTF-16LE
//   bytes of the text; key = SHA-256 of the key text's UTF-8 bytes.
//
// These formats are fixed by the files that hold them: deterministic,
// unsalted and without integrity check, they hide a text from a casual look
// but do not protect it from anyone who has the library. The built-in
// default keys are settings of this unit (see `SetDefaultKey`) whose
// default values existing files need. No key and no clear text ever appears
// in an exception text.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "RTL/Kestro.RTL.Exceptions.h"
#include "RTL/Kestro.RTL.Streams.h"

namespace Kestro::Core {

enum class TCryptoAlgorithm : int { Blowfish = 0, AES256 = 1 };

// A deciphering failure: carries the message of the underlying failure.
KS_DECLARE_EXCEPTION(ECryptoError, Exception);

class TCryptoUtils {
 public:
  // An empty value gives an empty text; otherwise the value enciphered with
  // the algorithm's default key.
  static std::string EncryptString(TCryptoAlgorithm algorithm, std::string_view value);
  // An empty value gives an empty text; any failure becomes ECryptoError
  // with the same message.
  static std::string DecryptString(TCryptoAlgorithm algorithm, std::string_view value);
  // An empty value gives an empty text; an empty key raises
  // EArgumentException "Empty password provided to EncryptStringWithKey ".
  static std::string EncryptStringWithKey(TCryptoAlgorithm algorithm, std::string_view value, std::string_view key);
  // As DecryptString with the given key; an empty key raises
  // EArgumentException "Empty password provided to DecryptStringWithKey ".
  static std::string DecryptStringWithKey(TCryptoAlgorithm algorithm, std::string_view value, std::string_view key);

  // Blowfish over every byte from the input's position to its end, written
  // at the output's position: cipher-block chaining in pieces of 8192 bytes
  // with the chain carried over, a tail shorter than a block combined with
  // the encryption of the chaining value; the output is as long as the input.
  // Key and initial vector as for strings; the key may be empty. A string
  // stream as input must hold UTF-16 or UTF-8 text.
  static void EncryptStream(TStream& input, TStream& output, std::string_view key);
  // The reverse; a string stream as output must use UTF-16 or UTF-8.
  static void DecryptStream(TStream& input, TStream& output, std::string_view key);

  // The default keys are named settings: "BlowfishDefaultKey" and
  // "AES256DefaultKey". Setting one replaces the built-in value for the
  // process (texts enciphered with the built-in value then no longer
  // decipher with the default key); an empty key restores the built-in
  // value. Thread-safe.
  static const char* DefaultKeySettingName(TCryptoAlgorithm algorithm);
  static void SetDefaultKey(TCryptoAlgorithm algorithm, std::string_view key);
};

// The reverse of `TCryptoUtils::EncryptStream` as a stream to read: the
// input, from its position when made, is deciphered a piece at a time as
// the reader asks for it, so a reader that stops early (a limit it meets)
// never deciphers the rest. Read only; it moves only back to its start
// (deciphering again from there); its size is what the input holds from
// that start. The input must outlive it.
class TDecryptingStream : public TStream {
 public:
  TDecryptingStream(TStream& input, std::string_view key);
  ~TDecryptingStream() override;

  int64_t Read(void* buffer, int64_t count) override;
  // Raises EStreamError.
  int64_t Write(const void* buffer, int64_t count) override;
  // To the start, or the position; any other move raises EStreamError.
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t GetSize() override;

 private:
  struct TState;
  std::unique_ptr<TState> FState;
};

}  // namespace Kestro::Core
