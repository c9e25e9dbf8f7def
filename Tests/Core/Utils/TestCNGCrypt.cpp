// The AES cipher behind algorithm 1 of the string encryption: texts, byte
// arrays, streams and files, with and without the initial-vector block.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

#include "Core/Utils/Kestro.Core.Utils.CNGCrypt.h"
#include "Platform/FilesTestSupport.h"
#include "RTL/Kestro.RTL.Streams.h"
#include "Core/Utils/Kestro.Core.Utils.Crypto.h"
#include "RTL/Kestro.RTL.Unicode.h"
#include "Platform/Crypto/Kestro.Platform.Crypto.h"
#include "TestSupport.h"

using namespace Kestro::Core;
using KestroTest::MessageOf;

namespace {
// The built-in key of algorithm 1, so that the known answer of the string
// encryption checks this class too.
constexpr const char* kDefaultAesKey = "Wm#7zRpq!Tc8Hv@kL2x%Nf6Yb$Jd9sGe";

// The stored form computed afresh, with nothing kept between calls: a new
// schedule from the password's digest, the UTF-16 units written out byte by
// byte, padding and Base64 by the primitives.
std::string FreshCipherText(const std::string& value, const std::string& password) {
  std::string bytes;
  for (char16_t unit : Utf8ToUtf16(value)) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  Kestro::Platform::TAes256EcbCipher cipher(Kestro::Platform::Sha256Digest(password));
  return Kestro::Platform::Base64Encode(cipher.Encrypt(bytes));
}

// Values of the lengths that matter to the buffers: short, whole blocks,
// on both sides of the length kept on the stack, long, and not ASCII.
std::vector<std::string> ValuesOfManyLengths() {
  std::vector<std::string> values;
  for (size_t n : {1, 7, 8, 15, 16, 247, 248, 249, 255, 256, 257, 383, 384, 385, 1000})
    values.push_back(std::string(n, static_cast<char>('a' + n % 26)));
  values.push_back("Grüße 😀 €");
  values.push_back(std::string(300, 'x').append("é😀"));
  values.push_back("bad \xFF UTF-8");  // read as U+FFFD
  return values;
}

std::vector<std::string> ManyPasswords() {
  std::vector<std::string> passwords;
  for (int i = 0; i < 24; ++i) passwords.push_back("password " + std::to_string(i) + (i % 3 ? "" : " ✓"));
  return passwords;
}

}  // namespace

TEST(CNGCrypt, TextsMatchTheStoredFormat) {
  TCNGCrypt crypt;
  EXPECT_FALSE(crypt.GetUseIVBlock());
  EXPECT_EQ(crypt.Encrypt("abc", kDefaultAesKey), "tDmJHsjdJo5uCle/ZrWtkA==");
  EXPECT_EQ(crypt.Decrypt("tDmJHsjdJo5uCle/ZrWtkA==", kDefaultAesKey), "abc");
  EXPECT_EQ(crypt.Decrypt(crypt.Encrypt("Grüße 😀", "pw"), "pw"), "Grüße 😀");
  EXPECT_EQ(crypt.Encrypt("x", "pw"), TCryptoUtils::EncryptStringWithKey(TCryptoAlgorithm::AES256, "x", "pw"));
  // A wrong password fails the padding check; a damaged length as well.
  EXPECT_EQ(MessageOf([&] { crypt.Decrypt(crypt.Encrypt("abc", "pw"), "other"); }).rfind("Exception: BCryptDecrypt error: ", 0),
            0u);
  EXPECT_EQ(MessageOf([&] { crypt.Decrypt("OCdw", "pw"); }).rfind("Exception: BCryptDecrypt error: ", 0), 0u);
}

TEST(CNGCrypt, ByteArraysStreamsAndFilesRoundTrip) {
  TCNGCrypt crypt;
  std::vector<uint8_t> plain(1000);
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i * 7);
  std::vector<uint8_t> cipher, back;
  crypt.Encrypt(plain, cipher, "pw");
  EXPECT_EQ(cipher.size(), 1008u);  // padded to whole blocks
  crypt.Decrypt(cipher, back, "pw");
  EXPECT_EQ(back, plain);

  // Streams are read whole from their start.
  TMemoryStream in, enc, dec;
  in.WriteBuffer(plain.data(), static_cast<int64_t>(plain.size()));
  crypt.Encrypt(in, enc, "pw");
  EXPECT_EQ(std::vector<uint8_t>(enc.Bytes().begin(), enc.Bytes().end()), cipher);
  crypt.Decrypt(enc, dec, "pw");
  EXPECT_EQ(std::vector<uint8_t>(dec.Bytes().begin(), dec.Bytes().end()), plain);

  KestroTest::TTempFolder folder;
  {
    TFileStream f(folder.File("plain.bin"), fmCreate);
    f.WriteBuffer(plain.data(), static_cast<int64_t>(plain.size()));
  }
  crypt.EncryptFile(folder.File("plain.bin"), folder.File("cipher.bin"), "pw");
  crypt.DecryptFile(folder.File("cipher.bin"), folder.File("back.bin"), "pw");
  TMemoryStream read;
  read.LoadFromFile(folder.File("back.bin"));
  EXPECT_EQ(std::vector<uint8_t>(read.Bytes().begin(), read.Bytes().end()), plain);
  struct stat st {};
  ASSERT_EQ(::stat(folder.File("back.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // deciphered data is the owner's only
  EXPECT_THROW(crypt.EncryptFile(folder.File("missing"), folder.File("out"), "pw"), EFOpenError);
}

TEST(CNGCrypt, InitialVectorBlock) {
  TCNGCrypt crypt;
  crypt.SetUseIVBlock(true);
  std::vector<uint8_t> plain = {1, 2, 3}, a, b, back;
  crypt.Encrypt(plain, a, "pw");
  crypt.Encrypt(plain, b, "pw");
  EXPECT_EQ(a.size(), 32u);  // the vector, then one padded block
  EXPECT_NE(a, b);           // a new random vector every time
  crypt.Decrypt(a, back, "pw");
  EXPECT_EQ(back, plain);
  EXPECT_EQ(crypt.Decrypt(crypt.Encrypt("text", "pw"), "pw"), "text");

  std::vector<uint8_t> tooShort(5, 0);
  EXPECT_EQ(MessageOf([&] { crypt.Decrypt(tooShort, back, "pw"); }),
            "Exception: Block length is longer than the provided IV length");
  TAESAlgorithm aes;
  EXPECT_EQ(aes.GetBlockLength(), 16u);
  EXPECT_EQ(MessageOf([&] { TKeyInfo key(aes, std::string(32, 'k'), "short"); }),
            "Exception: Block length is longer than the provided IV length");
}

TEST(CNGCrypt, KeysCyclingThroughTheCacheGiveTheFreshResults) {
  // More passwords than are kept, in an order that evicts and brings back
  // each of them, with values of every buffer size.
  const std::vector<std::string> passwords = ManyPasswords();
  const std::vector<std::string> values = ValuesOfManyLengths();
  TCNGCrypt crypt;
  for (int round = 0; round < 3; ++round) {
    for (size_t p = 0; p < passwords.size(); ++p) {
      const std::string& password = passwords[(p * 7 + static_cast<size_t>(round)) % passwords.size()];
      const std::string& value = values[(p + static_cast<size_t>(round)) % values.size()];
      std::string expected = FreshCipherText(value, password);
      EXPECT_EQ(crypt.Encrypt(value, password), expected) << password << " " << value.size();
      EXPECT_EQ(TCryptoUtils::EncryptStringWithKey(TCryptoAlgorithm::AES256, value, password), expected);
      EXPECT_EQ(crypt.Decrypt(expected, password), SanitizeUtf8(value)) << password << " " << value.size();
    }
  }
  // Byte arrays share the kept keys with texts.
  std::vector<uint8_t> plain = {'a', 0, 'b', 0}, cipher;
  crypt.Encrypt(plain, cipher, passwords[5]);
  EXPECT_EQ(Kestro::Platform::Base64Encode(std::string(cipher.begin(), cipher.end())),
            FreshCipherText("ab", passwords[5]));
  // A value deciphered with another kept password fails the padding check.
  std::string c = crypt.Encrypt("abc", passwords[0]);
  crypt.Encrypt("abc", passwords[1]);
  EXPECT_EQ(MessageOf([&] { crypt.Decrypt(c, passwords[1]); }).rfind("Exception: BCryptDecrypt error: ", 0), 0u);
}

TEST(CNGCrypt, ThreadsShareTheKeptKeys) {
  // Each thread cycles through more passwords than are kept, so entries are
  // made, found and evicted while other threads use them.
  const std::vector<std::string> passwords = ManyPasswords();
  const std::string value = "shared value é";
  std::vector<std::string> expected;
  for (const std::string& p : passwords) expected.push_back(FreshCipherText(value, p));
  std::vector<int> failures(4, 0);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < failures.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 4; ++round) {
        for (size_t i = 0; i < passwords.size(); ++i) {
          size_t p = (i * (t + 1) + static_cast<size_t>(round)) % passwords.size();
          std::string c = TCryptoUtils::EncryptStringWithKey(TCryptoAlgorithm::AES256, value, passwords[p]);
          if (c != expected[p]) ++failures[t];
          if (TCryptoUtils::DecryptStringWithKey(TCryptoAlgorithm::AES256, c, passwords[p]) != value) ++failures[t];
        }
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (size_t t = 0; t < failures.size(); ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}
