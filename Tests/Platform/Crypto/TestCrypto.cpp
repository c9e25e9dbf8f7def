// The cipher, digest and Base64 primitives against published test vectors:
// FIPS 180 digests, PBKDF2-HMAC-SHA-256 (RFC 7914 and the widely used
// RFC 6070-style set), RFC 4648 Base64, Eric Young's Blowfish set, FIPS 197
// and SP 800-38A AES-256.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

#include "Platform/Crypto/Kestro.Platform.Crypto.h"

using namespace Kestro::Platform;

namespace {

// Reads the bytes as unsigned char, since a negative char would index before the digit table. The
// high half comes first, so 0xAF gives "af". The digits are lower case, so expected values must be
// too.
std::string Hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// The inverse of Hex: each pair of digits becomes one byte, so "ff" gives 255. An odd last digit
// is dropped, and std::stoi throws on a pair that does not start with a number.
std::string Bytes(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

// Points into the string's own buffer, so the ciphers change the string in place. The pointer is
// valid only until the string is resized or destroyed.
uint8_t* Data(std::string& s) { return reinterpret_cast<uint8_t*>(s.data()); }

TEST(PlatformCrypto, DigestsAndKeyDerivation) {
  const std::string twoBlocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  EXPECT_EQ(Hex(Sha1Digest("")), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(Hex(Sha1Digest("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(Hex(Sha1Digest(twoBlocks)), "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
  EXPECT_EQ(Hex(Sha256Digest("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Hex(Sha256Digest("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Hex(Sha256Digest(twoBlocks)), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  // The explicit length keeps the NUL and the "b" after it, and both string forms must give the
  // same digest.
  EXPECT_EQ(Hex(Sha256Digest(std::string("a\0b", 3))), Hex(Sha256Digest(std::string_view("a\0b", 3))));

  struct Case {
    const char* Password;
    const char* Salt;
    unsigned Iterations;
    // In bytes, so Key has twice as many hex digits. 40 bytes take one whole 32-byte digest and 8
    // bytes of a second.
    size_t Length;
    const char* Key;
  } cases[] = {
      {"password", "salt", 1, 32, "1205e6fc161dddfb14f8287977a37bcd63783cab6d92f937beb974ae29ac28af"},
      {"password", "salt", 4096, 32, "c5e99f135ad1f1ab1a7a8b1647f2e6c444cbc2788dc83cdd2b05aa5405d79f43"},
      // Longer than one digest: the second block of the derivation.
      {"passwd", "salt", 1, 64,
       "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc49ca9cccf179b645991664b39d77ef317c71b845b1e30bd"
       "509112041d3a19783"},
      {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096, 40,
       "348c89dbcbd32b2f32d814b8116e84cf2b17347ebc1800181c4e2a1fb8dd53e1c635518c7dac47e9"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Hex(Pbkdf2HmacSha256(c.Password, c.Salt, c.Iterations, c.Length)), c.Key) << c.Password;
  // Zero iterations are refused with an exception, so no key comes back.
  EXPECT_THROW(Pbkdf2HmacSha256("password", "salt", 0, 32), std::invalid_argument);
}

TEST(PlatformCrypto, ConstantTimeEqualRandomBytesAndWipe) {
  EXPECT_TRUE(ConstantTimeEqual("", ""));
  EXPECT_TRUE(ConstantTimeEqual(std::string_view("a\0b", 3), std::string_view("a\0b", 3)));
  EXPECT_FALSE(ConstantTimeEqual("abcd", "abce"));
  EXPECT_FALSE(ConstantTimeEqual("Abcd", "abcd"));
  // A prefix is not equal to the longer text.
  EXPECT_FALSE(ConstantTimeEqual("abc", "abcd"));
  EXPECT_FALSE(ConstantTimeEqual(std::string_view("a\0b", 3), std::string_view("a\0c", 3)));

  std::string a(32, '\0'), b(32, '\0');
  RandomBytes(a.data(), a.size());
  RandomBytes(b.data(), b.size());
  // Two random 32-byte strings are equal with a chance of 1 in 2^256, so a failure here means a
  // generator that repeats itself or writes nothing.
  EXPECT_NE(a, b);
  EXPECT_NE(a, std::string(32, '\0'));

  std::string secret = "secret";
  SecureWipe(secret);
  // The wipe overwrites the characters but keeps the length of six.
  EXPECT_EQ(secret, std::string(6, '\0'));
}

TEST(PlatformCrypto, Base64) {
  const std::pair<const char*, const char*> vectors[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
                                                         {"foo", "Zm9v"},  {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
                                                         {"foobar", "Zm9vYmFy"}};
  for (const auto& [plain, text] : vectors) {
    EXPECT_EQ(Base64Encode(plain), text);
    // The old content shows that decoding replaces the string; for the empty vector it must become
    // empty.
    std::string decoded = "old";
    EXPECT_TRUE(Base64Decode(text, decoded)) << text;
    EXPECT_EQ(decoded, plain);
    // The buffer forms agree.
    std::string buffer(Base64EncodedLength(std::strlen(plain)), '?');
    // The whole buffer is compared, so Base64EncodedLength has to be exact, padding included: 4
    // bytes give 8 characters. A larger length would leave a "?" at the end.
    Base64Encode(reinterpret_cast<const uint8_t*>(plain), std::strlen(plain), buffer.data());
    EXPECT_EQ(buffer, text);
    // This size is only an upper bound. The decoder reports the real count in length, and only
    // that many bytes are compared.
    std::string bytes(Base64DecodedMaxLength(std::strlen(text)), '?');
    size_t length = 0;
    ASSERT_TRUE(Base64Decode(text, Data(bytes), length)) << text;
    EXPECT_EQ(bytes.substr(0, length), plain);
  }
  const std::string all = Bytes("00fbff10fe");  // the "+" and "/" characters
  EXPECT_EQ(Base64Encode(all), "APv/EP4=");
  std::string decoded;
  // Blanks, tabs and line ends are skipped wherever they stand; the eight characters left decode
  // to five bytes.
  EXPECT_TRUE(Base64Decode(" AP v/\r\nEP4=\t", decoded));
  EXPECT_EQ(decoded, all);
  // Refused are incomplete groups, padding too short, too long or too early, the "-" and "_" of
  // the URL alphabet, control characters, and data after the padding.
  for (const char* bad : {"Zm9", "Zm9v=", "Zg=", "Z===", "Zm-v", "Zm_v", "Zm9v\x01", "=Zm9", "Zg==Zg==", "Zm9vYg=a"}) {
    EXPECT_FALSE(Base64Decode(bad, decoded)) << bad;
    std::string bytes(Base64DecodedMaxLength(std::strlen(bad)) + 4, '?');
    size_t length = 0;
    EXPECT_FALSE(Base64Decode(bad, Data(bytes), length)) << bad;
  }
}

TEST(PlatformCrypto, BlowfishBlocksChainingAndFeedback) {
  struct Case {
    const char* Key;
    const char* Plain;
    const char* Cipher;
  } cases[] = {
      {"0000000000000000", "0000000000000000", "4ef997456198dd78"},
      {"ffffffffffffffff", "ffffffffffffffff", "51866fd5b85ecb8a"},
      {"3000000000000000", "1000000000000001", "7d856f9a613063f2"},
  };
  for (const Case& c : cases) {
    TBlowfishCipher cipher(Bytes(c.Key));
    std::string block = Bytes(c.Plain);
    cipher.EncryptBlock(Data(block));
    EXPECT_EQ(Hex(block), c.Cipher);
    // Works on the block just encrypted, so it must bring back the plain text.
    cipher.DecryptBlock(Data(block));
    EXPECT_EQ(Hex(block), c.Plain);
  }

  const TBlowfishCipher cipher(Bytes("0123456789abcdeff0e1d2c3b4a59687"));
  const std::string iv = Bytes("fedcba9876543210");
  const std::string plain = "7654321 Now is the time for ";  // three blocks and a tail of four
  // CBC: the whole blocks are the published vector; the tail is combined
  // with the encryption of the last cipher block. Split at a block edge, the
  // chaining value carries over.
  std::string cv = iv, data = plain;
  // Two whole blocks go first, then the remaining 12 bytes as one block and a tail of four. The
  // call leaves the last cipher block in cv, so cv must not be reset in between.
  cipher.CbcEncrypt(Data(cv), Data(data), 16);
  cipher.CbcEncrypt(Data(cv), Data(data) + 16, data.size() - 16);
  EXPECT_EQ(Hex(data.substr(0, 24)), "6b77b4d63006dee605b156e27403979358deb9e7154616d9");
  // Bytes 16 to 23 are the third cipher block. Encrypted once more, its first four bytes are the
  // mask for plain bytes 24 to 27.
  std::string pad = data.substr(16, 8);
  cipher.EncryptBlock(Data(pad));
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(data[24 + i], static_cast<char>(plain[24 + i] ^ pad[i])) << i;
  // Encrypting has moved cv on, so decryption needs the start value again. One call over all 28
  // bytes must undo the two calls above.
  cv = iv;
  cipher.CbcDecrypt(Data(cv), Data(data), data.size());
  EXPECT_EQ(data, plain);

  // CFB-8: each byte is combined with the first byte of the encrypted shift
  // register, which then takes in the cipher byte.
  std::string reg = iv, expected = plain;
  for (char& byte : expected) {
    // EncryptBlock works in place, so it gets a copy; the register itself is still needed for the
    // shift.
    std::string block = reg;
    cipher.EncryptBlock(Data(block));
    byte = static_cast<char>(byte ^ block[0]);
    // By now byte is the cipher byte. The register drops its first byte and takes this one at the
    // end, so it stays eight bytes long and finally holds the last eight cipher bytes.
    reg = reg.substr(1) + byte;
  }
  std::string feedback = iv;
  data = plain;
  // A split after 5 bytes, inside a block, must not matter, because the register moves on by
  // single bytes.
  cipher.Cfb8Encrypt(Data(feedback), Data(data), 5);
  cipher.Cfb8Encrypt(Data(feedback), Data(data) + 5, data.size() - 5);
  EXPECT_EQ(Hex(data), Hex(expected));
  // The register left behind must match as well, or a following call would continue wrongly.
  EXPECT_EQ(Hex(feedback), Hex(reg));
  feedback = iv;
  cipher.Cfb8Decrypt(Data(feedback), Data(data), data.size());
  EXPECT_EQ(data, plain);
}

TEST(PlatformCrypto, Aes256EcbAndCbcWithPadding) {
  std::string key;
  for (int i = 0; i < 32; ++i) key += static_cast<char>(i);
  const TAes256EcbCipher fips(key);
  // A whole block of plain text gets a whole block of padding.
  const std::string cipherText = fips.Encrypt(Bytes("00112233445566778899aabbccddeeff"));
  // The first 16 bytes are the published block, the other 16 the encrypted padding block.
  EXPECT_EQ(Hex(cipherText), "8ea2b7ca516745bfeafc49904b4960899f3b7504926f8bd36e3118e903a4cd4a");
  std::string plain = "old";
  EXPECT_EQ(fips.Decrypt(cipherText, plain), TAes256EcbCipher::TDecryptResult::Ok);
  EXPECT_EQ(Hex(plain), "00112233445566778899aabbccddeeff");

  const TAes256EcbCipher nist(Bytes("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4"));
  const std::string blocks = Bytes("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51");
  // The published vector has no padding, so the third block is cut off before comparing.
  EXPECT_EQ(Hex(nist.Encrypt(blocks).substr(0, 32)),
            "f3eed1bdb5d2a03c064b5a7e3db181f8591ccb10d410ed26dc5ba74a31362870");
  // Must outlive iv, which points into it.
  std::string ivText = Bytes("000102030405060708090a0b0c0d0e0f");
  const uint8_t* iv = reinterpret_cast<const uint8_t*>(ivText.data());
  const std::string cbc = nist.EncryptCbc(blocks, iv);
  ASSERT_EQ(cbc.size(), 48u);
  EXPECT_EQ(Hex(cbc.substr(0, 32)), "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d");
  EXPECT_EQ(nist.DecryptCbc(cbc, iv, plain), TAes256EcbCipher::TDecryptResult::Ok);
  EXPECT_EQ(plain, blocks);

  // Lengths around the block size, in both forms.
  for (size_t n : {0, 1, 15, 16, 17, 31, 32, 100}) {
    const std::string text(n, static_cast<char>('a' + n % 26));
    const std::string sealed = fips.Encrypt(text);
    // Padding is always added: 15 bytes seal to 16, but 16 and 17 both seal to 32, and 100 to 112.
    EXPECT_EQ(sealed.size(), (n / 16 + 1) * 16) << n;
    EXPECT_EQ(TAes256EcbCipher::PaddedLength(n), sealed.size()) << n;
    std::string buffer = text;
    // The padding is written behind the text, so the buffer needs its full size before the call; n
    // still gives the length of the text alone.
    buffer.resize(TAes256EcbCipher::PaddedLength(n));
    EXPECT_EQ(fips.EncryptInPlace(Data(buffer), n), sealed.size()) << n;
    EXPECT_EQ(buffer, sealed) << n;
    // Goes in as the cipher length and comes back as the plain length, without the padding.
    size_t length = buffer.size();
    EXPECT_EQ(fips.DecryptInPlace(Data(buffer), length), TAes256EcbCipher::TDecryptResult::Ok) << n;
    EXPECT_EQ(buffer.substr(0, length), text) << n;
  }

  // Damaged cipher texts: a length that is no whole number of blocks, and
  // blocks whose last byte is no valid padding (0, above 16, or padding
  // bytes that differ).
  EXPECT_EQ(fips.Decrypt(cipherText.substr(0, 31), plain), TAes256EcbCipher::TDecryptResult::BadLength);
  // Even an empty text seals to one block, so an empty cipher text has a bad length.
  EXPECT_EQ(fips.Decrypt("", plain), TAes256EcbCipher::TDecryptResult::BadLength);
  for (const char* last : {"00112233445566778899aabbccddee00", "00112233445566778899aabbccddee11",
                           "00112233445566778899aabbccdd0102"}) {
    // Encrypt adds a valid padding block of its own. Keeping only the first block makes the chosen
    // bytes the last ones deciphered: an ending of 00, of 17 (hex 11), or of 02 after a 01 where a
    // second 02 is needed.
    const std::string block = fips.Encrypt(Bytes(last)).substr(0, 16);
    EXPECT_EQ(fips.Decrypt(block, plain), TAes256EcbCipher::TDecryptResult::BadPadding) << last;
    std::string buffer = block;
    size_t length = buffer.size();
    EXPECT_EQ(fips.DecryptInPlace(Data(buffer), length), TAes256EcbCipher::TDecryptResult::BadPadding) << last;
    // On bad padding the caller must not find plain text in its buffer, so the first eight bytes
    // are searched for.
    EXPECT_EQ(buffer.find(Bytes(last).substr(0, 8)), std::string::npos) << "the deciphered bytes are wiped";
  }
}

}  // namespace
