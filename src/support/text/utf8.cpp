/*
 * Works on UTF-8 at the byte level. sequence_at is the one decoder: it checks the lead byte and
 * the allowed range of the second byte, so overlong forms, surrogates and values above U+10FFFF
 * fail. decode_utf8 and utf8_lossy both rest on it, and utf8_lossy decodes only when simdjson's
 * validation has failed. replace_lone_surrogate_escapes works on JSON escape text, not on decoded
 * strings.
 */
#include "support/text/utf8.h"

#include <simdjson.h>

#include <charconv>
#include <cstring>
#include <optional>

namespace quorvex::text {
namespace {

constexpr uint64_t kHighBits = 0x8080808080808080ULL;

// Length of the ASCII run starting at pos, checked eight bytes at a time.
size_t ascii_run(const unsigned char* data, size_t size, size_t pos) {
  size_t start = pos;
  while (pos + 8 <= size) {
    uint64_t word;
    std::memcpy(&word, data + pos, 8);
    // A high bit anywhere in the word ends the fast loop, and the byte loop then finds the exact
    // stop.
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
    // 0xE0 needs 0xA0 or more to rule out overlong forms, and 0xED stops at 0x9F to rule out
    // surrogates. In the same way, 0xF0 needs 0x90 or more, and 0xF4 stops at 0x8F to stay at most
    // U+10FFFF.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    cp = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    // 0x80 to 0xC1 (continuation bytes and overlong two-byte leads) and 0xF5 and above start no
    // sequence; bad stays 1.
    return 0;
  }
  for (size_t i = 1; i < length; ++i) {
    if (pos + i >= size) return 0;
    unsigned char byte = data[pos + i];
    bool in_range = i == 1 ? (byte >= low && byte <= high) : (byte >= 0x80 && byte <= 0xBF);
    if (!in_range) return 0;
    cp = (cp << 6) | (byte & 0x3F);
    // Each accepted continuation byte widens the bad subpart: E2 82 followed by 'A' gives 0 with
    // bad 2, so one U+FFFD is written and 'A' is kept.
    bad = i + 1;
  }
  return length;
}

}  // namespace

bool is_ascii(std::string_view bytes) {
  auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  return ascii_run(data, bytes.size(), 0) == bytes.size();
}

void drop_split_character(std::string& text, char next) {
  auto continues = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; };
  // Nothing is split when next starts a character.
  if (!continues(next)) return;
  // At most three bytes of a character come before its last one.
  for (int back = 0; back < 3 && !text.empty(); ++back) {
    // Pops continuation bytes and stops after popping the lead.
    bool lead = !continues(text.back());
    text.pop_back();
    if (lead) return;
  }
}

bool is_valid_utf8(std::string_view bytes) {
  return simdjson::validate_utf8(bytes.data(), bytes.size());
}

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

namespace {

// The UTF-16 unit written by the escape at `at` (a backslash, "u", four hex digits), if it is one.
std::optional<uint32_t> escaped_unit(std::string_view text, size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
  uint32_t unit = 0;
  const char* digits = text.data() + at + 2;
  auto [end, error] = std::from_chars(digits, digits + 4, unit, 16);
  if (error != std::errc() || end != digits + 4) return std::nullopt;
  return unit;
}

}  // namespace

std::string replace_lone_surrogate_escapes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (text[i] != '\\') {
      out += text[i++];
      continue;
    }
    auto unit = escaped_unit(text, i);
    if (!unit) {  // any other escape, an escaped backslash included
      out.append(text.substr(i, 2));
      i += 2;
      continue;
    }
    size_t length = 6;
    // A high half followed at once by a low-half escape is kept as one 12-byte pair.
    if (*unit >= 0xD800 && *unit <= 0xDBFF) {
      auto low = escaped_unit(text, i + 6);
      if (low && *low >= 0xDC00 && *low <= 0xDFFF) length = 12;
    }
    if (length == 6 && *unit >= 0xD800 && *unit <= 0xDFFF)
      out += "\\ufffd";
    else
      out.append(text.substr(i, length));
    i += length;
  }
  return out;
}

}  // namespace quorvex::text
