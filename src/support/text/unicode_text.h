// Unicode text helpers over ICU: the full lower-case mapping and the
// White_Space property. Both take UTF-8 and keep an ASCII fast path whose
// results are identical to ICU's. Stateless; safe on any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvex::text {

// The full Unicode lower-case mapping of the whole text in the root locale:
// multi-character results (U+0130 becomes "i" and U+0307) and the final sigma
// included, nothing else folded. Ill-formed bytes are copied unchanged.
std::string unicode_lower(std::string_view utf8);

// The same into `out` (cleared first), so that a caller lowering many texts
// can reuse one buffer.
void unicode_lower_into(std::string_view utf8, std::string& out);

// Folds A-Z to a-z in place and leaves every other byte as it is.
void ascii_lower_in_place(char* data, size_t size);

// True for code points with the White_Space property.
bool is_white_space(char32_t cp);

// `utf8` without White_Space characters at either end. A trailing or leading
// ill-formed sequence stops the trimming.
std::string_view trim_white_space(std::string_view utf8);

}  // namespace quorvex::text
