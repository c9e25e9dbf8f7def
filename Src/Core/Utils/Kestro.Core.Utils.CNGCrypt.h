// AES-256 encryption of texts, byte arrays, streams and files with a key
// derived from a password: the cipher behind algorithm 1 of the string
// encryption (TCryptoUtils).
//
// Key: the SHA-256 digest of the password's UTF-8 bytes. Without the
// initial-vector block (the default, and the only form stored texts use)
// the data is enciphered in ECB mode with PKCS#7 padding. With it, a new
// random vector of one block is made by `GenerateKeys`, the data is
// enciphered in cipher-block chaining mode, and the vector is written before
// the cipher text (and read from its first block when deciphering).
//
// Texts: the UTF-16LE bytes of the text, Base64 without line breaks.
//
// Failures raise Exception with the failing step's name and " error: " and a
// status number ("BCryptDecrypt error: -1073741762" for a wrong key or
// damaged data), "Memory allocation failed", or "Block length is longer than
// the provided IV length" (a cipher text shorter than its vector). No key
// and no clear text ever appears in an exception text.
//
// Example:
//   TCNGCrypt crypt;
//   std::string c = crypt.Encrypt("text", "password");
//   crypt.Decrypt(c, "password");   // "text"
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "RTL/Kestro.RTL.Streams.h"
#include "Platform/Crypto/Kestro.Platform.Crypto.h"

namespace Kestro::Core {

struct TAesPasswordKey;

// The AES algorithm: its block length and the size of a key object.
class TAESAlgorithm {
 public:
  TAESAlgorithm() = default;
  size_t GetBlockLength() const;
  size_t GetKeyObjectLength() const;
};

// One key ready for use: the initial vector (empty for none) and the key
// schedule; the vector is wiped when it goes.
class TKeyInfo {
 public:
  // Raises "Block length is longer than the provided IV length" when `iv` is
  // neither empty nor at least one block long.
  TKeyInfo(const TAESAlgorithm& algorithm, std::string_view key, std::string_view iv);
  // The same with a schedule already made.
  TKeyInfo(const TAESAlgorithm& algorithm, std::shared_ptr<const Platform::TAes256EcbCipher> schedule,
           std::string_view iv);
  ~TKeyInfo();
  TKeyInfo(const TKeyInfo&) = delete;
  TKeyInfo& operator=(const TKeyInfo&) = delete;

  // Padded cipher text of `plain` (ECB, or CBC with the vector).
  std::string Encrypt(std::string_view plain) const;
  // Plain bytes of `cipher`; raises "BCryptDecrypt error: <status>" for a
  // length that is no whole number of blocks or a wrong padding.
  std::string Decrypt(std::string_view cipher) const;

  const TAESAlgorithm& GetAlgorithm() const { return *FAlgorithm; }

 private:
  std::string FIV;
  std::shared_ptr<const Platform::TAes256EcbCipher> FHAesKey;
  const TAESAlgorithm* FAlgorithm;
};

class TCNGCrypt {
 public:
  TCNGCrypt() = default;
  ~TCNGCrypt();
  TCNGCrypt(const TCNGCrypt&) = delete;
  TCNGCrypt& operator=(const TCNGCrypt&) = delete;

  bool GetUseIVBlock() const { return FUseIVBlock; }
  void SetUseIVBlock(bool value) { FUseIVBlock = value; }

  // The text format of string encryption algorithm 1 (Base64 of the cipher
  // text of the UTF-16LE bytes).
  std::string Encrypt(std::string_view value, std::string_view password);
  std::string Decrypt(std::string_view value, std::string_view password);
  // Byte arrays.
  void Encrypt(const std::vector<uint8_t>& input, std::vector<uint8_t>& output, std::string_view password);
  void Decrypt(const std::vector<uint8_t>& input, std::vector<uint8_t>& output, std::string_view password);
  // The whole input from its start; the result is written to the output at
  // its position.
  void Encrypt(TStream& input, TStream& output, std::string_view password);
  void Decrypt(TStream& input, TStream& output, std::string_view password);
  // The input file's bytes, enciphered or deciphered, replace the output
  // file's contents (through a temporary file: a failure leaves the old
  // output file as it was).
  void EncryptFile(const std::string& inputFileName, const std::string& outputFileName, std::string_view password);
  void DecryptFile(const std::string& inputFileName, const std::string& outputFileName, std::string_view password);

  // Key := SHA-256 of the password's UTF-8 bytes; with the initial-vector
  // block on, a new random vector of one block. The keys and schedules of
  // the passwords used last are kept (in memory only, wiped when dropped),
  // so that many values enciphered with one password derive its key and
  // set the cipher up once.
  void GenerateKeys(const TAESAlgorithm& algorithm, std::string_view password);

 private:
  std::string EncryptBytes(std::string_view plain, std::string_view password);
  std::string DecryptBytes(std::string_view cipher, std::string_view password);

  std::string FIV;
  std::string FKey;
  std::shared_ptr<const TAesPasswordKey> FSchedule;  // made from FKey
  bool FUseIVBlock = false;
};

}  // namespace Kestro::Core
