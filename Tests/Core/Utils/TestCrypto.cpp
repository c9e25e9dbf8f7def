// String and stream encryption. The known answers were computed apart from
// this code (OpenSSL's Blowfish and AES in ECB mode with the feedback,
// chaining and padding written out by hand).
#include <gtest/gtest.h>

#include "TestSupport.h"

#include <string>

#include "Platform/Crypto/Kestro.Platform.Crypto.h"
#include "RTL/Kestro.RTL.Encoding.h"
#include "RTL/Kestro.RTL.Streams.h"
#include "RTL/Kestro.RTL.Unicode.h"
#include "Core/Utils/Kestro.Core.Utils.Crypto.h"

using namespace Kestro::Core;
using KestroTest::MessageOf;

namespace {

constexpr auto BF = TCryptoAlgorithm::Blowfish;
constexpr auto AES = TCryptoAlgorithm::AES256;

std::string Hex(std::string_view bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

}  // namespace

TEST(Crypto, KnownAnswersWithDefaultKeys) {
  struct Case {
    TCryptoAlgorithm alg;
    const char* plain;
    const char* cipher;
  } cases[] = {
      {BF, "abc", "OCdw"},  // 3 bytes in, 3 bytes out: 4 Base64 characters
      {BF, "Password1", "CRU6pWul7lu+"},
      {BF, "Grüße €", "HiQtAKq6hhl3jXo="},
      {BF, "😀 é", "qUOlHRExCA=="},
      {AES, "abc", "tDmJHsjdJo5uCle/ZrWtkA=="},
      // 8 characters: 16 bytes of UTF-16 and a whole padding block.
      {AES, "Password", "vofwxK/lNgSi5VrzUhnlTdf6hDmmHaKxYsW6u7VQwJg="},
      {AES, "Grüße €", "8cm16bXoImnjBQbhisNERg=="},
      {AES, "😀 é", "lXH+BamxJpBHKFH2OjTq6A=="},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TCryptoUtils::EncryptString(c.alg, c.plain), c.cipher) << c.plain;
    EXPECT_EQ(TCryptoUtils::DecryptString(c.alg, c.cipher), c.plain) << c.cipher;
  }
}

TEST(Crypto, KnownAnswersWithCallerKeys) {
  // A non-ASCII key: Blowfish takes its Windows-1252 bytes, AES its UTF-8.
  EXPECT_EQ(TCryptoUtils::EncryptStringWithKey(BF, "abc", "clé"), "/twA");
  EXPECT_EQ(TCryptoUtils::EncryptStringWithKey(AES, "abc", "clé😀"), "gDJ78e2cqxR+u30rZlqUKA==");
  EXPECT_EQ(TCryptoUtils::DecryptStringWithKey(BF, "/twA", "clé"), "abc");
  EXPECT_EQ(TCryptoUtils::DecryptStringWithKey(AES, "gDJ78e2cqxR+u30rZlqUKA==", "clé😀"), "abc");
  // The default key given explicitly gives the default form.
  EXPECT_EQ(TCryptoUtils::EncryptStringWithKey(BF, "abc", "Q@%mnbtyuLp7w"), "OCdw");
}

TEST(Crypto, EmptyValuesAndKeys) {
  for (auto alg : {BF, AES}) {
    EXPECT_EQ(TCryptoUtils::EncryptString(alg, ""), "");
    EXPECT_EQ(TCryptoUtils::DecryptString(alg, ""), "");
    EXPECT_EQ(TCryptoUtils::EncryptStringWithKey(alg, "", ""), "");
    EXPECT_EQ(TCryptoUtils::DecryptStringWithKey(alg, "", ""), "");
    EXPECT_EQ(MessageOf([&] { TCryptoUtils::EncryptStringWithKey(alg, "x", ""); }),
              "EArgumentException: Empty password provided to EncryptStringWithKey ");
    EXPECT_EQ(MessageOf([&] { TCryptoUtils::DecryptStringWithKey(alg, "OCdw", ""); }),
              "EArgumentException: Empty password provided to DecryptStringWithKey ");
  }
}

TEST(Crypto, WrongKeysAndDamagedTexts) {
  const std::string aesAbc = TCryptoUtils::EncryptString(AES, "abc");
  // Blowfish cannot tell a wrong key: some text comes back, never an error.
  std::string garbage;
  EXPECT_NO_THROW(garbage = TCryptoUtils::DecryptString(BF, aesAbc));
  EXPECT_NE(garbage, "abc");
  EXPECT_TRUE(IsValidUtf8(garbage));
  EXPECT_NE(TCryptoUtils::DecryptStringWithKey(BF, "OCdw", "other"), "abc");

  // AES reports a cipher text that is no whole number of blocks or whose
  // padding is wrong; neither key nor clear text shows in the message.
  EXPECT_EQ(MessageOf([] { TCryptoUtils::DecryptString(AES, "OCdw"); }),
            "ECryptoError: BCryptDecrypt error: -1073741306");
  std::string wrongKey = MessageOf([&] { TCryptoUtils::DecryptStringWithKey(AES, aesAbc, "hunter2"); });
  EXPECT_EQ(wrongKey.rfind("ECryptoError: BCryptDecrypt error: ", 0), 0u) << wrongKey;
  EXPECT_EQ(wrongKey.find("hunter2"), std::string::npos);

  // Text that is not Base64 is refused clearly by both algorithms.
  for (auto alg : {BF, AES})
    for (const char* bad : {"not base64!", "OCd", "OC=w", "é"})
      EXPECT_EQ(MessageOf([&] { TCryptoUtils::DecryptString(alg, bad); }),
                "ECryptoError: The enciphered text is not valid Base64")
          << bad;
  // Line breaks inside the Base64 text are tolerated.
  EXPECT_EQ(TCryptoUtils::DecryptString(AES, "tDmJHsjd\r\nJo5uCle/ZrWtkA=="), "abc");
}

TEST(Crypto, DefaultKeysAreSettings) {
  EXPECT_STREQ(TCryptoUtils::DefaultKeySettingName(BF), "BlowfishDefaultKey");
  EXPECT_STREQ(TCryptoUtils::DefaultKeySettingName(AES), "AES256DefaultKey");
  TCryptoUtils::SetDefaultKey(BF, "clé");
  EXPECT_EQ(TCryptoUtils::EncryptString(BF, "abc"), "/twA");
  TCryptoUtils::SetDefaultKey(BF, "");
  EXPECT_EQ(TCryptoUtils::EncryptString(BF, "abc"), "OCdw");
  TCryptoUtils::SetDefaultKey(AES, "clé😀");
  EXPECT_EQ(TCryptoUtils::DecryptString(AES, "gDJ78e2cqxR+u30rZlqUKA=="), "abc");
  TCryptoUtils::SetDefaultKey(AES, "");
  EXPECT_EQ(TCryptoUtils::EncryptString(AES, "abc"), "tDmJHsjdJo5uCle/ZrWtkA==");
}

TEST(Crypto, StreamsKnownAnswerAndRoundTrip) {
  TMemoryStream in, out, back;
  in.WriteBytes("Hello World!!");
  in.SetPosition(0);
  TCryptoUtils::EncryptStream(in, out, "secret");
  EXPECT_EQ(Hex(out.View()), "B8DDA4D493FDD0D1747E2B1C43");
  out.SetPosition(0);
  TCryptoUtils::DecryptStream(out, back, "secret");
  EXPECT_EQ(back.View(), "Hello World!!");

  // An empty key is allowed for streams.
  TMemoryStream in2, out2;
  in2.WriteBytes("0123456789");
  in2.SetPosition(0);
  TCryptoUtils::EncryptStream(in2, out2, "");
  EXPECT_EQ(Hex(out2.View()), "511A3E05342570E0E2B5");

  // More than one piece, with a tail: the chain carries across pieces.
  std::string data(8195, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 131 + 7) & 0xFF);
  TMemoryStream big, bigOut, bigBack;
  big.WriteBytes(data);
  big.SetPosition(0);
  TCryptoUtils::EncryptStream(big, bigOut, "secret");
  ASSERT_EQ(bigOut.GetSize(), 8195);
  EXPECT_EQ(Hex(Kestro::Platform::Sha256Digest(bigOut.View())),
            "21EC9F7CC369975C91BC638D0CAD144CCD152FDCDF75903E429F26BE2A7745B7");
  bigOut.SetPosition(0);
  TCryptoUtils::DecryptStream(bigOut, bigBack, "secret");
  EXPECT_EQ(bigBack.View(), data);

  // Only the bytes from the input's position on are processed; the output
  // is written at its own position.
  TMemoryStream part, partOut;
  part.WriteBytes("xxHello World!!");
  part.SetPosition(2);
  partOut.WriteBytes("pre");
  TCryptoUtils::EncryptStream(part, partOut, "secret");
  EXPECT_EQ(Hex(partOut.View()), Hex("pre") + "B8DDA4D493FDD0D1747E2B1C43");
}

TEST(Crypto, StringStreamsMustUseUnicode) {
  TStringStream ansi("abc", TEncoding::ANSI());
  TMemoryStream out;
  EXPECT_EQ(MessageOf([&] { TCryptoUtils::EncryptStream(ansi, out, "k"); }),
            "Exception: Encryption exception, input stream must use unicode encoding. Pass \"TEncoding.Unicode\" "
            "to the TStringStream constructor");
  TMemoryStream cipher;
  cipher.WriteBytes("abc");
  cipher.SetPosition(0);
  TStringStream ansiOut("", TEncoding::ANSI());
  EXPECT_EQ(MessageOf([&] { TCryptoUtils::DecryptStream(cipher, ansiOut, "k"); }),
            "Exception: Decryption exception, output stream must use unicode encoding. Pass \"TEncoding.Unicode\" "
            "to the TStringStream constructor");

  TStringStream text("Grüße 😀", TEncoding::Unicode());
  TStringStream enc("", TEncoding::Unicode());
  TStringStream dec("", TEncoding::UTF8());
  text.SetPosition(0);
  TCryptoUtils::EncryptStream(text, enc, "k");
  enc.SetPosition(0);
  TCryptoUtils::DecryptStream(enc, dec, "k");
  EXPECT_EQ(dec.View(), text.View());
}
