/*
 * Computes SHA-1 incrementally: update gathers input into 64-byte blocks, blocks compresses whole
 * blocks into the five state words, and finish appends padding and the bit length, then reads the
 * state out big-endian. Compression uses the x86-64 SHA instructions when the processor reports
 * them, else a portable 80-round loop. finish does not reset the state, so each digest needs a new
 * Sha1.
 */
#include "commands/git/sha1.h"

#include <algorithm>
#include <cstring>
#include <utility>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace quorvex::git {
namespace {

constexpr uint32_t rotl(uint32_t x, int n) {
  return (x << n) | (x >> (32 - n));
}

// One 64-byte block: 16 big-endian words are extended to 80, four 20-round stages each use their
// own function and constant, and the results are added back into the state.
void portable_block(uint32_t* state_, const unsigned char* p) {
  uint32_t w[80];
  for (int i = 0; i < 16; ++i)
    w[i] =
        uint32_t(p[4 * i]) << 24 | uint32_t(p[4 * i + 1]) << 16 | uint32_t(p[4 * i + 2]) << 8 | p[4 * i + 3];
  for (int i = 16; i < 80; ++i) w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3], e = state_[4];
  auto round = [&](uint32_t f, uint32_t k, uint32_t word) {
    const uint32_t t = rotl(a, 5) + f + e + k + word;
    e = d;
    d = c;
    c = rotl(b, 30);
    b = a;
    a = t;
  };
  for (int i = 0; i < 20; ++i) round((b & c) | (~b & d), 0x5A827999, w[i]);
  for (int i = 20; i < 40; ++i) round(b ^ c ^ d, 0x6ED9EBA1, w[i]);
  for (int i = 40; i < 60; ++i) round((b & c) | (b & d) | (c & d), 0x8F1BBCDC, w[i]);
  for (int i = 60; i < 80; ++i) round(b ^ c ^ d, 0xCA62C1D6, w[i]);
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
  state_[4] += e;
}

#if defined(__x86_64__)
// SSSE3 for the byte shuffle, SSE4.1 for the lane extract, leaf 7 for the SHA instructions.
bool has_sha_instructions() {
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_SSSE3) || !(c & bit_SSE4_1)) return false;
  return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_SHA);
}

// Four rounds k (0..19) of the compression with the SHA extensions; `m`
// holds the message schedule, `e` the two alternating E values.
template <int k>
__attribute__((target("sha,sse4.1"), always_inline)) inline void four_rounds(__m128i& abcd, __m128i (&e)[2],
                                                                             __m128i (&m)[4]) {
  // x picks the schedule register in use, now and other alternate the E registers, and f = k/5
  // picks the round function: groups 0-4 are rounds 0-19, 5-9 rounds 20-39, and so on.
  constexpr int x = k % 4, now = k % 2, other = 1 - now, f = k / 5;
  // The first group takes E as loaded; later groups derive it from the A of four rounds back
  // through sha1nexte.
  if constexpr (k == 0) {
    e[now] = _mm_add_epi32(e[now], m[x]);
  } else {
    e[now] = _mm_sha1nexte_epu32(e[now], m[x]);
  }
  e[other] = abcd;
  // Later schedule words are built while these rounds run; the guards on k touch only registers
  // already loaded, since m[1] to m[3] arrive in groups 1 to 3.
  if constexpr (k >= 3) m[(k + 1) % 4] = _mm_sha1msg2_epu32(m[(k + 1) % 4], m[x]);
  abcd = _mm_sha1rnds4_epu32(abcd, e[now], f);
  if constexpr (k >= 1) m[(k + 3) % 4] = _mm_sha1msg1_epu32(m[(k + 3) % 4], m[x]);
  if constexpr (k >= 2) m[(k + 2) % 4] = _mm_xor_si128(m[(k + 2) % 4], m[x]);
}

// The message words of one block, big-endian, in the order the rounds take them.
__attribute__((target("sha,sse4.1"), always_inline)) inline __m128i load_words(const unsigned char* p) {
  const __m128i order = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
  return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), order);
}

template <int... k>
__attribute__((target("sha,sse4.1"), always_inline)) inline void all_rounds(
    __m128i& abcd, __m128i (&e)[2], __m128i (&m)[4], const unsigned char* p,
    std::integer_sequence<int, k...>) {
  ((k < 4 ? (m[k % 4] = load_words(p + 16 * (k % 4)), 0) : 0, four_rounds<k>(abcd, e, m)), ...);
}

__attribute__((target("sha,sse4.1"))) void sha_ni_blocks(uint32_t* state, const unsigned char* p,
                                                         size_t count) {
  // The state's word order is reversed into the instructions' register layout and back when
  // stored; E sits alone in the top lane.
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
  __m128i e_start = _mm_set_epi32(int(state[4]), 0, 0, 0);
  for (; count > 0; --count, p += 64) {
    const __m128i abcd_saved = abcd, e_saved = e_start;
    __m128i e[2] = {e_start, _mm_setzero_si128()};
    __m128i m[4];
    all_rounds(abcd, e, m, p, std::make_integer_sequence<int, 20>());
    // Feed-forward: the saved A to D are added, and the saved E joins through sha1nexte.
    e_start = _mm_sha1nexte_epu32(e[0], e_saved);
    abcd = _mm_add_epi32(abcd, abcd_saved);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1B));
  state[4] = uint32_t(_mm_extract_epi32(e_start, 3));
}
#endif

}  // namespace

Sha1::Sha1() : state_{0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0} {}

void Sha1::blocks(const unsigned char* p, size_t count) {
#if defined(__x86_64__)
  static const bool accelerated = has_sha_instructions();
  if (accelerated) return sha_ni_blocks(state_, p, count);
#endif
  for (; count > 0; --count, p += 64) portable_block(state_, p);
}

void Sha1::update(const void* data, size_t size) {
  if (size == 0) return;  // data may then be null, which memcpy must not see
  const auto* p = static_cast<const unsigned char*>(data);
  length_ += size;
  // Fill the partial block first; if input runs out short of 64 bytes nothing is compressed. With
  // 60 pending and 10 arriving, 4 complete the block and the other 6 become pending.
  if (pending_size_ > 0) {
    const size_t take = std::min(size, sizeof pending_ - pending_size_);
    std::memcpy(pending_ + pending_size_, p, take);
    pending_size_ += take;
    p += take;
    size -= take;
    if (pending_size_ < sizeof pending_) return;
    blocks(pending_, 1);
    pending_size_ = 0;
  }
  blocks(p, size / 64);
  p += size / 64 * 64;
  size %= 64;
  std::memcpy(pending_, p, size);
  pending_size_ = size;
}

std::array<unsigned char, 20> Sha1::finish() {
  // Taken before padding, because the padding's own update calls also raise length_.
  const uint64_t bits = length_ * 8;
  const unsigned char one = 0x80;
  update(&one, 1);
  const unsigned char zero = 0;
  while (pending_size_ != 56) update(&zero, 1);
  unsigned char tail[8];
  for (int i = 0; i < 8; ++i) tail[i] = uint8_t(bits >> (56 - 8 * i));
  update(tail, 8);
  std::array<unsigned char, 20> out;
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 4; ++j) out[4 * i + j] = uint8_t(state_[i] >> (24 - 8 * j));
  return out;
}

}  // namespace quorvex::git
