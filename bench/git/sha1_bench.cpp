// The id of a git blob ("blob <size>\0" then the bytes) at note sizes, by
// the SHA-1 the status count uses and by OpenSSL's, on the same bytes.
// Both must give the same id; the run stops when they do not.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "commands/git/sha1.h"

namespace {

std::vector<unsigned char> note_bytes(size_t size) {
  std::vector<unsigned char> bytes(size);
  unsigned state = 12345;
  for (auto& byte : bytes) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<unsigned char>(' ' + (state >> 16) % 95);
  }
  return bytes;
}

std::array<unsigned char, 20> ours(const std::string& header, const std::vector<unsigned char>& data) {
  quorvex::git::Sha1 sha;
  sha.update(header.data(), header.size() + 1);
  sha.update(data.data(), data.size());
  return sha.finish();
}

std::array<unsigned char, 20> openssl(EVP_MD_CTX* context, const EVP_MD* md, const std::string& header,
                                      const std::vector<unsigned char>& data) {
  std::array<unsigned char, 20> out{};
  unsigned length = 0;
  if (EVP_DigestInit_ex(context, md, nullptr) != 1 ||
      EVP_DigestUpdate(context, header.data(), header.size() + 1) != 1 ||
      EVP_DigestUpdate(context, data.data(), data.size()) != 1 ||
      EVP_DigestFinal_ex(context, out.data(), &length) != 1)
    std::abort();
  return out;
}

void BM_Ours(benchmark::State& state) {
  const auto data = note_bytes(static_cast<size_t>(state.range(0)));
  const std::string header = "blob " + std::to_string(data.size());
  for (auto _ : state) benchmark::DoNotOptimize(ours(header, data));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}

// `fetched`: the digest fetched once, as a caller keeping it would; else
// EVP_sha1(), which OpenSSL 3 fetches again at each init.
void openssl_run(benchmark::State& state, bool fetched) {
  const auto data = note_bytes(static_cast<size_t>(state.range(0)));
  const std::string header = "blob " + std::to_string(data.size());
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  EVP_MD* kept = fetched ? EVP_MD_fetch(nullptr, "SHA1", nullptr) : nullptr;
  const EVP_MD* md = fetched ? kept : EVP_sha1();
  if (md == nullptr || ours(header, data) != openssl(context, md, header, data)) {
    state.SkipWithError("the two ids differ");
  } else {
    for (auto _ : state) benchmark::DoNotOptimize(openssl(context, md, header, data));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
  }
  EVP_MD_free(kept);
  EVP_MD_CTX_free(context);
}

void BM_OpenSsl(benchmark::State& state) {
  openssl_run(state, false);
}
void BM_OpenSslFetched(benchmark::State& state) {
  openssl_run(state, true);
}

BENCHMARK(BM_Ours)->Arg(1 << 10)->Arg(16 << 10)->Arg(1 << 20);
BENCHMARK(BM_OpenSsl)->Arg(1 << 10)->Arg(16 << 10)->Arg(1 << 20);
BENCHMARK(BM_OpenSslFetched)->Arg(1 << 10)->Arg(16 << 10)->Arg(1 << 20);

}  // namespace

BENCHMARK_MAIN();
