/*
 * Writes text as a JSON string value. Valid UTF-8 is escaped straight into the buffer; any other
 * input first goes through text::utf8_lossy, so each ill-formed piece becomes U+FFFD before
 * escaping.
 */
#include "support/json/compact_json.h"

#include "support/text/utf8.h"

namespace quorvex {
namespace {

void append_valid(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  size_t plain_from = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    // Bytes 0x80 and above pass unescaped, so valid UTF-8 stays as it is. Only control bytes, the
    // quote and the backslash end the plain run, which is then copied in one append.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + plain_from, i - plain_from);
    plain_from = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out.append(text.data() + plain_from, text.size() - plain_from);
  out += '"';
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  if (text::is_valid_utf8(text)) return append_valid(out, text);
  append_valid(out, text::utf8_lossy(text));
}

std::string json_string(std::string_view text) {
  std::string out;
  // Two extra bytes for the quotes; escapes can still make the string grow.
  out.reserve(text.size() + 2);
  append_json_string(out, text);
  return out;
}

}  // namespace quorvex
