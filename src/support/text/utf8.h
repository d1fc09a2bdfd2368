// UTF-8 helpers on raw bytes: validation, lossy conversion and decoding of
// one code point. No ICU here; these run on every note the search reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvex::text {

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF). simdjson's validator, which picks the vector code
// for this processor at the first call (bench/text/utf8_bench.cpp).
bool is_valid_utf8(std::string_view bytes);

// `bytes` with every maximal ill-formed subsequence replaced by U+FFFD, the
// common practice of the Unicode standard (one replacement per bad run piece).
std::string utf8_lossy(std::string_view bytes);

// Decodes the code point starting at bytes[pos]. Returns its length in bytes
// (1 to 4) and stores it in `cp`; returns 0 when no well-formed sequence
// starts there. pos must be below bytes.size().
size_t decode_utf8(std::string_view bytes, size_t pos, char32_t& cp);

// Appends the UTF-8 encoding of `cp` (at most U+10FFFF) to `out`.
void append_utf8(std::string& out, char32_t cp);

// True when no byte has its high bit set.
bool is_ascii(std::string_view bytes);

// For text cut short before the byte `next`: when `next` continues a
// character, removes that character's first bytes from the end of `text`.
void drop_split_character(std::string& text, char next);

// JSON text in which each escape of half a UTF-16 pair left alone (as
// JSON.stringify writes one from a JavaScript string) becomes the escape of
// U+FFFD, which JSON readers take; all else is kept as it was.
std::string replace_lone_surrogate_escapes(std::string_view json);

}  // namespace quorvex::text
