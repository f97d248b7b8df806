// MD5 throughput: the MD5 digester (DigesterMD5C: Reset, Update, Finish) against OpenSSL's MD5
// through libcrypto's EVP interface, one whole digest per iteration over the same buffer, for
// buffers of 64 KiB and 1 MiB. Both sides check their digest against the other's once at start.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/bench_run.h"
#include "common/files/digester.h"

namespace {

const std::vector<std::uint8_t>& Buffer(std::size_t size) {
  static std::vector<std::uint8_t> buffer = [] {
    std::vector<std::uint8_t> bytes(std::size_t{1} << 20);
    std::uint32_t state = 0x12345678;
    for (std::uint8_t& byte : bytes) {
      state = state * 1664525u + 1013904223u;
      byte = static_cast<std::uint8_t>(state >> 24);
    }
    return bytes;
  }();
  if (size > buffer.size()) std::abort();
  return buffer;
}

// The EVP context and method, fetched once for the run.
struct OpenSslMd5T {
  OpenSslMd5T() : context(EVP_MD_CTX_new()), md5(EVP_MD_fetch(nullptr, "MD5", nullptr)) {
    if (context == nullptr || md5 == nullptr) std::abort();
  }
  ~OpenSslMd5T() {
    EVP_MD_free(md5);
    EVP_MD_CTX_free(context);
  }
  void Digest(const std::uint8_t* data, std::size_t size, std::uint8_t* out) {
    unsigned int length = 0;
    if (EVP_DigestInit_ex(context, md5, nullptr) != 1 ||
        EVP_DigestUpdate(context, data, size) != 1 ||
        EVP_DigestFinal_ex(context, out, &length) != 1 || length != 16) {
      std::abort();
    }
  }

  EVP_MD_CTX* context;
  EVP_MD* md5;
};

// Stops the run when the two implementations disagree on the buffer's digest.
void CheckAgreement(std::size_t size) {
  const std::vector<std::uint8_t>& buffer = Buffer(size);
  DigesterMD5C ours;
  ours.Update(buffer.data(), size);
  ours.Finish();
  OpenSslMd5T peer;
  std::uint8_t theirs[16];
  peer.Digest(buffer.data(), size, theirs);
  if (std::memcmp(ours.digest(), theirs, sizeof theirs) != 0) {
    std::fprintf(stderr, "MD5 digests differ for %zu bytes\n", size);
    std::abort();
  }
}

void BM_Md5Digester(benchmark::State& state) {
  const std::size_t size = static_cast<std::size_t>(state.range(0));
  CheckAgreement(size);
  const std::vector<std::uint8_t>& buffer = Buffer(size);
  DigesterMD5C digester;
  for (auto _ : state) {
    digester.Reset();
    digester.Update(buffer.data(), size);
    digester.Finish();
    benchmark::DoNotOptimize(digester.digest()[0]);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(size));
}

void BM_Md5OpenSsl(benchmark::State& state) {
  const std::size_t size = static_cast<std::size_t>(state.range(0));
  const std::vector<std::uint8_t>& buffer = Buffer(size);
  OpenSslMd5T peer;
  std::uint8_t digest[16];
  for (auto _ : state) {
    peer.Digest(buffer.data(), size, digest);
    benchmark::DoNotOptimize(digest[0]);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(size));
}

BENCHMARK(BM_Md5Digester)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(BM_Md5OpenSsl)->Arg(64 << 10)->Arg(1 << 20);

}  // namespace

BENCH_MAIN();
