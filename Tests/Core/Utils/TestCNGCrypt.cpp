// The AES cipher behind algorithm 1 of the string encryption: texts, byte
// arrays, streams and files, with and without the initial-vector block.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "Core/Utils/CNGCrypt.Core.h"
#include "Core/Utils/FilesTestSupport.h"
#include "Core/Utils/RTL/Kestro.Core.RTL.Streams.h"
#include "Core/Utils/Kestro.Core.Utils.Crypto.h"
#include "TestSupport.h"

using namespace Kestro::Core;
using KestroTest::MessageOf;

namespace {
// The built-in key of algorithm 1, so that the known answer of the string
// encryption checks this class too.
constexpr const char* kDefaultAesKey = "Wm#7zRpq!Tc8Hv@kL2x%Nf6Yb$Jd9sGe";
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
  EXPECT_EQ(std::vector<uint8_t>(enc.Bytes()), cipher);
  crypt.Decrypt(enc, dec, "pw");
  EXPECT_EQ(std::vector<uint8_t>(dec.Bytes()), plain);

  KestroTest::TTempFolder folder;
  {
    TFileStream f(folder.File("plain.bin"), fmCreate);
    f.WriteBuffer(plain.data(), static_cast<int64_t>(plain.size()));
  }
  crypt.EncryptFile(folder.File("plain.bin"), folder.File("cipher.bin"), "pw");
  crypt.DecryptFile(folder.File("cipher.bin"), folder.File("back.bin"), "pw");
  TMemoryStream read;
  read.LoadFromFile(folder.File("back.bin"));
  EXPECT_EQ(std::vector<uint8_t>(read.Bytes()), plain);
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
