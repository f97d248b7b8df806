// Decryption of a stored password in the "!A1" form: DecryptPassword (the prefix, Base64,
// PBKDF2-HMAC-SHA1 with 2048 rounds through the platform's provider, one HMAC hash duplicated
// per round, and AES-128-CBC) against the same work done directly with libcrypto: one
// PKCS5_PBKDF2_HMAC and one EVP AES-128-CBC decryption of the same value. PBKDF2 dominates both.
// Both sides check their plaintext once at start.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "agent/download/credentials/sec_password.h"
#include "bench/bench_run.h"
#include "common/netlib/credentials.h"

namespace {

constexpr char kPassphrase[] = "Vostrell Quinmark cipherkey tabs";
constexpr char kPlaintext[] = "alice;a password;pkgs.example.com^";

// Encrypts the plaintext once, on the first call, with AES-128; the function-local static keeps
// the result for the rest of the run, so no timed round pays for encryption.
const std::string& StoredForm() {
  static const std::string stored = [] {
    sec_PwdEncryptionC encryption(new sec_FunctionKeyGenC(&GetCredentialListPassphrase),
                                  kSecAes128);
    return encryption.EncryptPassword(sec_ByteBufferC::FromText(kPlaintext)).ToText();
  }();
  return stored;
}

std::string OpenSslDecrypt(const std::string& stored) {
  // Skips the three-character prefix and Base64-decodes the rest into the raw ciphertext.
  const std::vector<std::uint8_t> ciphertext = Base64Decode(stored.c_str() + 3);
  // Thirty-two bytes of PBKDF2 output: the first 16 become the AES-128 key and the last 16 the CBC
  // initialization vector, as passed to EVP_DecryptInit_ex below.
  std::uint8_t material[32];
  const std::uint8_t salt = 0x5C;
  if (PKCS5_PBKDF2_HMAC(kPassphrase, static_cast<int>(std::strlen(kPassphrase)), &salt, 1, 2048,
                        EVP_sha1(), sizeof(material), material) != 1) {
    return std::string();
  }
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  // Zero-filled and 16 bytes longer than the ciphertext, so the unpadded plaintext is always
  // followed by zero bytes and the return below can read it as a C string.
  std::vector<std::uint8_t> plain(ciphertext.size() + 16);
  int length = 0;
  int last = 0;
  const bool ok =
      EVP_DecryptInit_ex(context, EVP_aes_128_cbc(), nullptr, material, material + 16) == 1 &&
      EVP_DecryptUpdate(context, plain.data(), &length, ciphertext.data(),
                        static_cast<int>(ciphertext.size())) == 1 &&
      EVP_DecryptFinal_ex(context, plain.data() + length, &last) == 1;
  // Freed before the failure check, so a failed init, update or final step does not leave the
  // context allocated.
  EVP_CIPHER_CTX_free(context);
  if (!ok) return std::string();
  return std::string(reinterpret_cast<const char*>(plain.data()));
}

// Aborts the whole run if either decryption differs from the known plaintext, so neither benchmark
// times a wrong result.
void CheckAgreement() {
  sec_PwdEncryptionC encryption(new sec_FunctionKeyGenC(&GetCredentialListPassphrase), kSecDes40);
  const std::string ours =
      encryption.DecryptPassword(sec_ByteBufferC::FromText(StoredForm().c_str())).ToText();
  if (ours != kPlaintext || OpenSslDecrypt(StoredForm()) != kPlaintext) {
    std::fprintf(stderr, "the two decryptions disagree\n");
    std::abort();
  }
}

void BM_DecryptPasswordAes128(benchmark::State& state) {
  CheckAgreement();
  const sec_ByteBufferC stored = sec_ByteBufferC::FromText(StoredForm().c_str());
  for (auto _ : state) {
    // A fresh encryption object and key generator each round, so their construction is timed along
    // with the key derivation.
    sec_PwdEncryptionC encryption(new sec_FunctionKeyGenC(&GetCredentialListPassphrase), kSecDes40);
    const sec_ByteBufferC plain = encryption.DecryptPassword(stored);
    benchmark::DoNotOptimize(plain.Data());
  }
}

void BM_OpenSslPbkdf2AndAes128(benchmark::State& state) {
  CheckAgreement();
  for (auto _ : state) {
    const std::string plain = OpenSslDecrypt(StoredForm());
    benchmark::DoNotOptimize(plain.data());
  }
}

BENCHMARK(BM_DecryptPasswordAes128)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenSslPbkdf2AndAes128)->Unit(benchmark::kMillisecond);

}  // namespace

BENCH_MAIN();
