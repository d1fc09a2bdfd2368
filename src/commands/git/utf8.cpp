/*
 * Checks and repairs UTF-8 byte by byte. Both public functions step through the text with
 * valid_sequence, which decodes one sequence and accepts it only if it is well-formed and minimal.
 */
#include "commands/git/utf8.h"

#include <cstdint>

namespace quorvex::git {
namespace {

// Length of the valid sequence at `i`, or 0.
size_t valid_sequence(std::string_view text, size_t i) {
  unsigned char c = static_cast<unsigned char>(text[i]);
  // The lead byte picks the length: 0xE4 >> 4 is 0xE, so 3; a stray continuation byte such as 0x80
  // matches no pattern, so 0.
  size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (length == 0 || i + length > text.size()) return 0;
  uint32_t code = length == 1 ? c : length == 2 ? (c & 0x1F) : length == 3 ? (c & 0x0F) : (c & 0x07);
  for (size_t k = 1; k < length; ++k) {
    unsigned char next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0) != 0x80) return 0;
    code = (code << 6) | (next & 0x3F);
  }
  static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  // Rejects overlong forms (C0 80 decodes to 0, below kMin[2] = 0x80), values past U+10FFFF, and
  // surrogate halves.
  if (code < kMin[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    size_t length = valid_sequence(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    if (size_t length = valid_sequence(bytes, i); length > 0) {
      out.append(bytes.substr(i, length));
      i += length;
      continue;
    }
    // Only one byte is skipped per replacement, so a bad lead byte followed by valid text costs a
    // single replacement and the text after it is kept.
    out += "\xEF\xBF\xBD";
    ++i;
  }
  return out;
}

}  // namespace quorvex::git
