#include "support/text/utf8.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace quorvex::text {
namespace {

constexpr uint64_t kHighBits = 0x8080808080808080ULL;

// Length of the ASCII run starting at pos, checked eight bytes at a time.
size_t ascii_run(const unsigned char* data, size_t size, size_t pos) {
  size_t start = pos;
  while (pos + 8 <= size) {
    uint64_t word;
    std::memcpy(&word, data + pos, 8);
    if (word & kHighBits) break;
    pos += 8;
  }
  while (pos < size && data[pos] < 0x80) ++pos;
  return pos - start;
}

// Length of the well-formed sequence at pos, or, when ill-formed, 0 with
// `bad` set to the length of its maximal ill-formed subpart.
size_t sequence_at(const unsigned char* data, size_t size, size_t pos, char32_t& cp, size_t& bad) {
  unsigned char lead = data[pos];
  bad = 1;
  if (lead < 0x80) {
    cp = lead;
    return 1;
  }
  size_t length;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    cp = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    cp = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  for (size_t i = 1; i < length; ++i) {
    if (pos + i >= size) return 0;
    unsigned char byte = data[pos + i];
    bool in_range = i == 1 ? (byte >= low && byte <= high) : (byte >= 0x80 && byte <= 0xBF);
    if (!in_range) return 0;
    cp = (cp << 6) | (byte & 0x3F);
    bad = i + 1;
  }
  return length;
}

}  // namespace

bool is_ascii(std::string_view bytes) {
  auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  return ascii_run(data, bytes.size(), 0) == bytes.size();
}

bool is_valid_utf8_portable(std::string_view bytes) {
  auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t size = bytes.size();
  size_t pos = 0;
  while (pos < size) {
    pos += ascii_run(data, size, pos);
    // Runs of three-byte characters (CJK text) without the general decoder:
    // leads E1-EC and EE-EF take any two continuation bytes.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    while (pos + 12 <= size) {
      // Four characters at once: leads E0-EF (but not E0 or ED, whose second
      // bytes are limited) at 0, 3, 6 and 9, continuation bytes between.
      uint64_t head;
      uint32_t tail;
      std::memcpy(&head, data + pos, 8);
      std::memcpy(&tail, data + pos + 8, 4);
      constexpr uint64_t kHeadMask = 0xC0F0C0C0F0C0C0F0ULL;
      constexpr uint64_t kHeadWant = 0x80E08080E08080E0ULL;
      constexpr uint32_t kTailMask = 0xC0C0F0C0U;
      constexpr uint32_t kTailWant = 0x8080E080U;
      if ((head & kHeadMask) != kHeadWant || (tail & kTailMask) != kTailWant) break;
      unsigned char l0 = data[pos], l1 = data[pos + 3], l2 = data[pos + 6], l3 = data[pos + 9];
      bool limited = (l0 == 0xE0) | (l0 == 0xED) | (l1 == 0xE0) | (l1 == 0xED) | (l2 == 0xE0) | (l2 == 0xED) |
                     (l3 == 0xE0) | (l3 == 0xED);
      if (limited) break;
      pos += 12;
    }
#endif
    while (pos + 3 <= size) {
      unsigned char lead = data[pos];
      if (lead < 0xE1 || lead == 0xED || lead > 0xEF) break;
      if ((data[pos + 1] & 0xC0) != 0x80 || (data[pos + 2] & 0xC0) != 0x80) return false;
      pos += 3;
    }
    if (pos >= size) break;
    if (data[pos] < 0x80) continue;
    char32_t cp;
    size_t bad;
    size_t length = sequence_at(data, size, pos, cp, bad);
    if (length == 0) return false;
    pos += length;
  }
  return true;
}

#if defined(__SSE2__)
namespace {

// x >= k for unsigned bytes, as a byte mask.
inline __m128i at_least(__m128i x, unsigned char k) {
  return _mm_cmpeq_epi8(_mm_max_epu8(x, _mm_set1_epi8(static_cast<char>(k))), x);
}
inline __m128i equals(__m128i x, unsigned char k) {
  return _mm_cmpeq_epi8(x, _mm_set1_epi8(static_cast<char>(k)));
}

// The bytes of `in` one to three places later, the gap filled from `prev`.
template <int N>
inline __m128i earlier(__m128i in, __m128i prev) {
  return _mm_or_si128(_mm_slli_si128(in, N), _mm_srli_si128(prev, 16 - N));
}

// Error bits of one 16-byte block given the block before it: a byte must be a
// continuation byte exactly when a lead one, two or three places earlier asks
// for it; some bytes are never allowed; four leads limit their second byte.
inline __m128i block_errors(__m128i in, __m128i prev) {
  __m128i p1 = earlier<1>(in, prev);
  __m128i p2 = earlier<2>(in, prev);
  __m128i p3 = earlier<3>(in, prev);
  __m128i is_cont = _mm_andnot_si128(at_least(in, 0xC0), at_least(in, 0x80));
  __m128i wants_cont = _mm_or_si128(at_least(p1, 0xC0), _mm_or_si128(at_least(p2, 0xE0), at_least(p3, 0xF0)));
  __m128i errors = _mm_xor_si128(is_cont, wants_cont);
  errors = _mm_or_si128(errors,
                        _mm_or_si128(at_least(in, 0xF5), _mm_or_si128(equals(in, 0xC0), equals(in, 0xC1))));
  __m128i below_a0 = _mm_andnot_si128(at_least(in, 0xA0), _mm_set1_epi8(-1));
  __m128i below_90 = _mm_andnot_si128(at_least(in, 0x90), _mm_set1_epi8(-1));
  errors = _mm_or_si128(errors, _mm_and_si128(equals(p1, 0xE0), below_a0));     // overlong
  errors = _mm_or_si128(errors, _mm_andnot_si128(below_a0, equals(p1, 0xED)));  // surrogate
  errors = _mm_or_si128(errors, _mm_and_si128(equals(p1, 0xF0), below_90));     // overlong
  errors = _mm_or_si128(errors, _mm_andnot_si128(below_90, equals(p1, 0xF4)));  // above U+10FFFF
  return errors;
}

}  // namespace

#if defined(__x86_64__)
// The same rule on 32 bytes at a time, for processors with AVX2.
__attribute__((target("avx2"))) inline __m256i at_least256(__m256i x, unsigned char k) {
  return _mm256_cmpeq_epi8(_mm256_max_epu8(x, _mm256_set1_epi8(static_cast<char>(k))), x);
}
__attribute__((target("avx2"))) inline __m256i equals256(__m256i x, unsigned char k) {
  return _mm256_cmpeq_epi8(x, _mm256_set1_epi8(static_cast<char>(k)));
}
template <int N>
__attribute__((target("avx2"))) inline __m256i earlier256(__m256i in, __m256i prev) {
  // The 32 bytes ending N places before the end of `in`.
  return _mm256_alignr_epi8(in, _mm256_permute2x128_si256(prev, in, 0x21), 16 - N);
}

__attribute__((target("avx2"))) inline __m256i block_errors256(__m256i in, __m256i prev) {
  __m256i p1 = earlier256<1>(in, prev);
  __m256i p2 = earlier256<2>(in, prev);
  __m256i p3 = earlier256<3>(in, prev);
  __m256i is_cont = _mm256_andnot_si256(at_least256(in, 0xC0), at_least256(in, 0x80));
  __m256i wants_cont =
      _mm256_or_si256(at_least256(p1, 0xC0), _mm256_or_si256(at_least256(p2, 0xE0), at_least256(p3, 0xF0)));
  __m256i errors = _mm256_xor_si256(is_cont, wants_cont);
  errors = _mm256_or_si256(
      errors,
      _mm256_or_si256(at_least256(in, 0xF5), _mm256_or_si256(equals256(in, 0xC0), equals256(in, 0xC1))));
  __m256i below_a0 = _mm256_andnot_si256(at_least256(in, 0xA0), _mm256_set1_epi8(-1));
  __m256i below_90 = _mm256_andnot_si256(at_least256(in, 0x90), _mm256_set1_epi8(-1));
  errors = _mm256_or_si256(errors, _mm256_and_si256(equals256(p1, 0xE0), below_a0));
  errors = _mm256_or_si256(errors, _mm256_andnot_si256(below_a0, equals256(p1, 0xED)));
  errors = _mm256_or_si256(errors, _mm256_and_si256(equals256(p1, 0xF0), below_90));
  errors = _mm256_or_si256(errors, _mm256_andnot_si256(below_90, equals256(p1, 0xF4)));
  return errors;
}

__attribute__((target("avx2"))) bool is_valid_utf8_avx2(const char* data, size_t size) {
  __m256i prev = _mm256_setzero_si256();
  __m256i errors = _mm256_setzero_si256();
  size_t pos = 0;
  for (; pos + 32 <= size; pos += 32) {
    __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + pos));
    if (_mm256_movemask_epi8(_mm256_or_si256(in, prev)) != 0) {
      errors = _mm256_or_si256(errors, block_errors256(in, prev));
    }
    prev = in;
  }
  char last[32] = {};
  std::memcpy(last, data + pos, size - pos);
  __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(last));
  errors = _mm256_or_si256(errors, block_errors256(in, prev));
  return _mm256_testz_si256(errors, errors) != 0;
}
#endif

bool is_valid_utf8(std::string_view bytes) {
#if defined(__x86_64__)
  if (__builtin_cpu_supports("avx2")) return is_valid_utf8_avx2(bytes.data(), bytes.size());
#endif
  const char* data = bytes.data();
  size_t size = bytes.size();
  __m128i prev = _mm_setzero_si128();
  __m128i errors = _mm_setzero_si128();
  size_t pos = 0;
  for (; pos + 16 <= size; pos += 16) {
    __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + pos));
    // ASCII after ASCII cannot be wrong.
    if (_mm_movemask_epi8(_mm_or_si128(in, prev)) != 0) errors = _mm_or_si128(errors, block_errors(in, prev));
    prev = in;
  }
  // The rest padded with NUL bytes, which also end any sequence cut short.
  char last[16] = {};
  std::memcpy(last, data + pos, size - pos);
  __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(last));
  errors = _mm_or_si128(errors, block_errors(in, prev));
  return _mm_movemask_epi8(errors) == 0;
}
#else
bool is_valid_utf8(std::string_view bytes) {
  return is_valid_utf8_portable(bytes);
}
#endif

std::string utf8_lossy(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  std::string out;
  out.reserve(bytes.size() + 8);
  size_t pos = 0;
  while (pos < bytes.size()) {
    char32_t cp;
    size_t bad;
    size_t length = sequence_at(data, bytes.size(), pos, cp, bad);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      pos += bad;
    } else {
      out.append(bytes.data() + pos, length);
      pos += length;
    }
  }
  return out;
}

size_t decode_utf8(std::string_view bytes, size_t pos, char32_t& cp) {
  size_t bad;
  return sequence_at(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), pos, cp, bad);
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace quorvex::text
