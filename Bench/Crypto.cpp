// 10,000 short strings enciphered and deciphered with one key, beside nettle
// with the key schedule set up once (the same work without the engine's
// text handling).
#include <benchmark/benchmark.h>

#include <nettle/aes.h>
#include <nettle/base64.h>
#include <nettle/blowfish.h>
#include <nettle/cfb.h>

#include <cstring>
#include <string>
#include <vector>

#include "Core/Utils/Kestro.Core.Utils.Crypto.h"
#include "Platform/Crypto/Kestro.Platform.Crypto.h"

using namespace Kestro::Core;

namespace {

// Yields "password0" to "password9999", so each value is 9 to 12 ASCII characters. The AES
// benchmarks depend on both facts: they widen characters by adding a zero byte, and one of them
// uses fixed 64-byte buffers.
std::vector<std::string> Values() {
  std::vector<std::string> v;
  for (int i = 0; i < 10000; ++i) v.push_back("password" + std::to_string(i));
  return v;
}

void BM_Blowfish_Nettle(benchmark::State& state) {
  const auto values = Values();
  // SHA-1 turns the passphrase into a 20-byte key, a length Blowfish accepts.
  const std::string key = Kestro::Platform::Sha1Digest("the key");
  blowfish_ctx ctx;
  blowfish_set_key(&ctx, key.size(), reinterpret_cast<const uint8_t*>(key.data()));
  uint8_t iv0[8] = {};
  // The starting vector is a zero block enciphered in place. It depends on the key alone, so it is
  // computed once, outside the timed loop.
  blowfish_encrypt(&ctx, 8, iv0, iv0);
  for (auto _ : state) {
    for (const std::string& v : values) {
      std::string data = v;
      uint8_t iv[8];
      // cfb8_encrypt and cfb8_decrypt advance iv as they run, so each direction needs a new copy
      // of iv0. Deciphering with the leftover iv would garble the first 8 bytes.
      std::memcpy(iv, iv0, 8);
      cfb8_encrypt(&ctx, reinterpret_cast<nettle_cipher_func*>(blowfish_encrypt), 8, iv, data.size(),
                   reinterpret_cast<uint8_t*>(data.data()), reinterpret_cast<const uint8_t*>(data.data()));
      std::string b64 = Kestro::Platform::Base64Encode(data);
      std::string back;
      Kestro::Platform::Base64Decode(b64, back);
      std::memcpy(iv, iv0, 8);
      // CFB runs the block cipher forwards in both directions, hence blowfish_encrypt here too.
      cfb8_decrypt(&ctx, reinterpret_cast<nettle_cipher_func*>(blowfish_encrypt), 8, iv, back.size(),
                   reinterpret_cast<uint8_t*>(back.data()), reinterpret_cast<const uint8_t*>(back.data()));
      benchmark::DoNotOptimize(back);
    }
  }
}
BENCHMARK(BM_Blowfish_Nettle)->Unit(benchmark::kMillisecond);

// The passphrase is passed with each call, so any key preparation the engine does is timed, unlike
// the schedule above.
void BM_Blowfish_Kestro(benchmark::State& state) {
  const auto values = Values();
  for (auto _ : state)
    for (const std::string& v : values)
      benchmark::DoNotOptimize(TCryptoUtils::DecryptStringWithKey(
          TCryptoAlgorithm::Blowfish, TCryptoUtils::EncryptStringWithKey(TCryptoAlgorithm::Blowfish, v, "the key"),
          "the key"));
}
BENCHMARK(BM_Blowfish_Kestro)->Unit(benchmark::kMillisecond);

// The schedules of the one key, set up once.
struct TAesSchedules {
  aes256_ctx Encrypt, Decrypt;
  TAesSchedules() {
    const std::string key = Kestro::Platform::Sha256Digest("the key");
    aes256_set_encrypt_key(&Encrypt, reinterpret_cast<const uint8_t*>(key.data()));
    // The deciphering schedule is derived from the enciphering one, which must therefore be set
    // first.
    aes256_invert_key(&Decrypt, &Encrypt);
  }
};

void BM_AES256_Nettle(benchmark::State& state) {
  const auto values = Values();
  const TAesSchedules keys;
  const aes256_ctx& enc = keys.Encrypt;
  const aes256_ctx& dec = keys.Decrypt;
  for (auto _ : state) {
    for (const std::string& v : values) {
      std::string data;
      for (char c : v) {  // UTF-16LE of ASCII text
        data += c;
        data += '\0';
      }
      // The padding is 1 to 16 bytes, each holding the count. "password0" gives 18 bytes, so 14
      // are added to make 32; a text already at a multiple of 16 gains a whole block.
      size_t pad = 16 - data.size() % 16;
      data.append(pad, static_cast<char>(pad));
      aes256_encrypt(&enc, data.size(), reinterpret_cast<uint8_t*>(data.data()),
                     reinterpret_cast<const uint8_t*>(data.data()));
      std::string b64 = Kestro::Platform::Base64Encode(data);
      std::string back;
      Kestro::Platform::Base64Decode(b64, back);
      aes256_decrypt(&dec, back.size(), reinterpret_cast<uint8_t*>(back.data()),
                     reinterpret_cast<const uint8_t*>(back.data()));
      benchmark::DoNotOptimize(back);
    }
  }
}
BENCHMARK(BM_AES256_Nettle)->Unit(benchmark::kMillisecond);

// The same work with the fewest copies: one buffer per value holds the
// UTF-16LE form, its padding and the cipher text, Base64 is decoded into a
// buffer deciphered in place, and only the two texts are allocated. No check
// of the padding, ASCII text only: the floor for the engine's path.
void BM_AES256_NettleOneBuffer(benchmark::State& state) {
  const auto values = Values();
  const TAesSchedules keys;
  const aes256_ctx& enc = keys.Encrypt;
  const aes256_ctx& dec = keys.Decrypt;
  for (auto _ : state) {
    for (const std::string& v : values) {
      // Room for 31 characters at most: 62 bytes plus 2 of padding. A longer value would overrun
      // the buffer.
      uint8_t data[64];
      size_t n = 0;
      for (char c : v) {
        data[n++] = static_cast<uint8_t>(c);
        data[n++] = 0;
      }
      size_t pad = 16 - n % 16;
      std::memset(data + n, static_cast<int>(pad), pad);
      n += pad;
      aes256_encrypt(&enc, n, data, data);
      std::string b64(BASE64_ENCODE_RAW_LENGTH(n), '\0');
      base64_encode_raw(b64.data(), n, data);
      base64_decode_ctx ctx;
      base64_decode_init(&ctx);
      uint8_t back[64];
      size_t m = sizeof back;
      // Sets m to the number of bytes decoded: 44 Base64 characters give back 32.
      base64_decode_update(&ctx, &m, back, b64.size(), b64.data());
      base64_decode_final(&ctx);
      aes256_decrypt(&dec, m, back, back);
      // The last byte is the padding count, so for "password0" m drops from 32 to 18, leaving 9
      // characters.
      m -= back[m - 1];
      std::string text(m / 2, '\0');
      // Keeps the low byte of each UTF-16 unit, which is enough because the high byte is zero for
      // ASCII.
      for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(back[2 * i]);
      benchmark::DoNotOptimize(text);
    }
  }
}
BENCHMARK(BM_AES256_NettleOneBuffer)->Unit(benchmark::kMillisecond);

// Deciphers what it has just enciphered, so one iteration covers 10,000 round trips, as in both
// nettle versions.
void BM_AES256_Kestro(benchmark::State& state) {
  const auto values = Values();
  for (auto _ : state)
    for (const std::string& v : values)
      benchmark::DoNotOptimize(TCryptoUtils::DecryptStringWithKey(
          TCryptoAlgorithm::AES256, TCryptoUtils::EncryptStringWithKey(TCryptoAlgorithm::AES256, v, "the key"),
          "the key"));
}
BENCHMARK(BM_AES256_Kestro)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
