#include "commands/notes/search_match.h"

#include <unicode/uchar.h>

#include <cstring>

#include "support/text/unicode_text.h"
#include "support/text/utf8.h"

namespace quorvex::notes {
namespace {

bool contains(const char* data, size_t size, std::string_view needle) {
  return memmem(data, size, needle.data(), needle.size()) != nullptr;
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
      query_is_ascii_(text::is_ascii(query_)) {}

bool LoweredQueryMatcher::matches_name(std::string_view name) {
  text::unicode_lower_into(name, scratch_);
  return scratch_.find(query_) != std::string::npos;
}

bool LoweredQueryMatcher::matches_text(char* data, size_t size) {
  std::string_view view(data, size);
  if (!anchor_.empty()) {
    if (!contains(data, size, anchor_)) return false;
    // Lower-casing leaves such characters as they are, so the literal run is
    // the lower-cased one too.
    if (anchor_.size() == query_.size()) return text::is_valid_utf8(view);
  }
  if (query_is_ascii_) {
    // Only the Kelvin sign and U+0130 lower-case to ASCII letters; without
    // them, folding the ASCII letters alone gives the same matches.
    bool special =
        !text::is_ascii(view) && (contains(data, size, "\xE2\x84\xAA") || contains(data, size, "\xC4\xB0"));
    if (!special) {
      text::ascii_lower_in_place(data, size);
      return contains(data, size, query_) && text::is_valid_utf8(view);
    }
  }
  if (!text::is_valid_utf8(view)) return false;
  text::unicode_lower_into(view, scratch_);
  return scratch_.find(query_) != std::string::npos;
}

}  // namespace quorvex::notes
