#include "commands/notes/search_match.h"

#include <unicode/uchar.h>

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "support/text/unicode_text.h"
#include "support/text/utf8.h"

namespace quorvex::notes {
namespace {

bool contains(const char* data, size_t size, std::string_view needle) {
  return memmem(data, size, needle.data(), needle.size()) != nullptr;
}

// For short needles of rare bytes memchr beats memmem.
bool contains_short(const char* data, size_t size, std::string_view needle) {
  const char* end = data + size;
  for (const char* at = data; at + needle.size() <= end; ++at) {
    at = static_cast<const char*>(std::memchr(at, needle[0], static_cast<size_t>(end - at)));
    if (!at || at + needle.size() > end) return false;
    if (std::memcmp(at, needle.data(), needle.size()) == 0) return true;
  }
  return false;
}

bool is_ascii_lower_letter(char c) {
  return c >= 'a' && c <= 'z';
}

// Whether data[0..size) holds `needle` (ASCII, lower case) when its ASCII
// letters are folded; other bytes compare exactly. `fold` holds 0x20 for each
// letter of the needle, 0 otherwise: (byte | fold) == needle byte.
bool folded_equal(const char* at, std::string_view needle, const std::string& fold) {
  for (size_t k = 0; k < needle.size(); ++k) {
    if ((at[k] | fold[k]) != needle[k]) return false;
  }
  return true;
}

bool contains_ascii_folded(const char* data, size_t size, std::string_view needle, const std::string& fold) {
  size_t m = needle.size();
  if (m > size) return false;
  size_t pos = 0;
#if defined(__SSE2__)
  // Compare the needle's first and last bytes at 16 places at once and check
  // the rest only where both agree.
  const __m128i first = _mm_set1_epi8(needle[0]);
  const __m128i first_fold = _mm_set1_epi8(fold[0]);
  const __m128i last = _mm_set1_epi8(needle[m - 1]);
  const __m128i last_fold = _mm_set1_epi8(fold[m - 1]);
  for (; pos + m - 1 + 16 <= size; pos += 16) {
    __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + pos));
    __m128i tail = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + pos + m - 1));
    __m128i hits = _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(head, first_fold), first),
                                 _mm_cmpeq_epi8(_mm_or_si128(tail, last_fold), last));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
    while (mask != 0) {
      unsigned bit = static_cast<unsigned>(__builtin_ctz(mask));
      if (folded_equal(data + pos + bit, needle, fold)) return true;
      mask &= mask - 1;
    }
  }
#endif
  for (; pos + m <= size; ++pos) {
    if (folded_equal(data + pos, needle, fold)) return true;
  }
  return false;
}

// The full lower-case mapping produces only characters with the Lowercase
// property, plus U+0307 (from U+0130). Any other character in a lower-cased
// text therefore stood there, unchanged, in the original.
bool comes_only_from_itself(char32_t cp) {
  return cp != 0x307 && !u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_LOWERCASE);
}

std::string longest_self_run(const std::string& query) {
  std::string_view best;
  size_t run_start = 0;
  size_t pos = 0;
  while (pos < query.size()) {
    char32_t cp;
    size_t length = text::decode_utf8(query, pos, cp);
    bool well_formed = length != 0;
    if (!well_formed) length = 1;
    if (!well_formed || !comes_only_from_itself(cp)) {
      run_start = pos + length;
    } else if (pos + length - run_start > best.size()) {
      best = std::string_view(query).substr(run_start, pos + length - run_start);
    }
    pos += length;
  }
  return std::string(best);
}

}  // namespace

LoweredQueryMatcher::LoweredQueryMatcher(std::string lowered_query)
    : query_(std::move(lowered_query)),
      anchor_(longest_self_run(query_)),
      query_is_ascii_(text::is_ascii(query_)) {
  for (char c : query_) fold_ += is_ascii_lower_letter(c) ? '\x20' : '\0';
}

bool LoweredQueryMatcher::matches_name(std::string_view name) {
  text::unicode_lower_into(name, scratch_);
  return scratch_.find(query_) != std::string::npos;
}

bool LoweredQueryMatcher::matches_text(const char* data, size_t size) {
  std::string_view view(data, size);
  if (!anchor_.empty()) {
    if (!contains(data, size, anchor_)) return false;
    // Lower-casing leaves such characters as they are, so the literal run is
    // the lower-cased one too.
    if (anchor_.size() == query_.size()) return text::is_valid_utf8(view);
  }
  if (query_is_ascii_) {
    // ASCII letters fold to themselves alone: a match among them is a match
    // of the lower-cased text.
    if (contains_ascii_folded(data, size, query_, fold_)) return text::is_valid_utf8(view);
    // Only the Kelvin sign and U+0130 lower-case to ASCII letters too; without
    // them there is no other way to match.
    if (!contains_short(data, size, "\xE2\x84\xAA") && !contains_short(data, size, "\xC4\xB0")) return false;
  }
  if (!text::is_valid_utf8(view)) return false;
  text::unicode_lower_into(view, scratch_);
  return scratch_.find(query_) != std::string::npos;
}

}  // namespace quorvex::notes
