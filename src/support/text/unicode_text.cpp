#include "support/text/unicode_text.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>

#include <cstdint>
#include <cstring>

#include "support/text/utf8.h"

namespace quorvex::text {
namespace {

// Appends ICU's lower-case mapping of `piece` to `out`.
void icu_lower_append(std::string_view piece, std::string& out) {
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  // "" is the root locale: no Turkish or Lithuanian tailoring.
  icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(piece.data(), static_cast<int32_t>(piece.size())), sink,
                            nullptr, status);
  if (U_FAILURE(status)) out.append(piece);  // only on allocation failure; keep the text rather than lose it
}

bool ascii_space(unsigned char byte) {
  return byte == ' ' || (byte >= '\t' && byte <= '\r');
}

}  // namespace

void ascii_lower_in_place(char* data, size_t size) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHigh = 0x8080808080808080ULL;
  size_t i = 0;
  // Eight bytes at a time: a byte is a capital when it is ASCII, at least 'A'
  // and at most 'Z'; its 0x80 bit in `upper` says so, shifted down to 0x20.
  for (; i + 8 <= size; i += 8) {
    uint64_t word;
    std::memcpy(&word, data + i, 8);
    uint64_t low7 = word & ~kHigh;
    uint64_t at_least_a = low7 + (0x80 - 'A') * kOnes;
    uint64_t above_z = low7 + (0x7F - 'Z') * kOnes;
    uint64_t upper = at_least_a & ~above_z & ~word & kHigh;
    word |= upper >> 2;
    std::memcpy(data + i, &word, 8);
  }
  auto* bytes = reinterpret_cast<unsigned char*>(data);
  for (; i < size; ++i) {
    unsigned char byte = bytes[i];
    bytes[i] = static_cast<unsigned char>(byte + ((static_cast<unsigned char>(byte - 'A') < 26u) << 5));
  }
}

void unicode_lower_into(std::string_view utf8, std::string& out) {
  out.clear();
  // Only the capital sigma depends on its neighbours; leave such texts to
  // ICU whole, so that the context is ICU's own.
  if (utf8.find("\xCE\xA3") != std::string_view::npos) {
    icu_lower_append(utf8, out);
    return;
  }
  out.reserve(utf8.size());
  size_t pos = 0;
  while (pos < utf8.size()) {
    size_t run = pos;
    while (run < utf8.size() && static_cast<unsigned char>(utf8[run]) < 0x80) ++run;
    if (run > pos) {
      size_t start = out.size();
      out.append(utf8.data() + pos, run - pos);
      ascii_lower_in_place(out.data() + start, run - pos);
      pos = run;
      continue;
    }
    char32_t cp;
    size_t length = decode_utf8(utf8, pos, cp);
    if (length == 0) {
      out.push_back(utf8[pos]);
      ++pos;
      continue;
    }
    // Every other mapping is context-free, so each character can be lowered
    // on its own. A character changes under the full mapping exactly when its
    // simple mapping changes it.
    if (u_tolower(static_cast<UChar32>(cp)) != static_cast<UChar32>(cp)) {
      icu_lower_append(utf8.substr(pos, length), out);
    } else {
      out.append(utf8.data() + pos, length);
    }
    pos += length;
  }
}

std::string unicode_lower(std::string_view utf8) {
  std::string out;
  unicode_lower_into(utf8, out);
  return out;
}

bool is_white_space(char32_t cp) {
  return u_isUWhiteSpace(static_cast<UChar32>(cp));
}

std::string_view trim_white_space(std::string_view utf8) {
  size_t begin = 0;
  while (begin < utf8.size()) {
    auto byte = static_cast<unsigned char>(utf8[begin]);
    if (byte < 0x80) {
      if (!ascii_space(byte)) break;
      ++begin;
      continue;
    }
    char32_t cp;
    size_t length = decode_utf8(utf8, begin, cp);
    if (length == 0 || !is_white_space(cp)) break;
    begin += length;
  }
  size_t end = utf8.size();
  while (end > begin) {
    auto byte = static_cast<unsigned char>(utf8[end - 1]);
    if (byte < 0x80) {
      if (!ascii_space(byte)) break;
      --end;
      continue;
    }
    // Step back to the lead byte of the last character.
    size_t start = end - 1;
    while (start > begin && end - start < 4 && (static_cast<unsigned char>(utf8[start]) & 0xC0) == 0x80)
      --start;
    char32_t cp;
    size_t length = decode_utf8(utf8, start, cp);
    if (length != end - start || !is_white_space(cp)) break;
    end = start;
  }
  return utf8.substr(begin, end - begin);
}

}  // namespace quorvex::text
