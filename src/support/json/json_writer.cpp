/*
 * Appends text as a JSON string to a caller's buffer. Valid UTF-8 is escaped here, copying each
 * run that needs no escape in one append. Ill-formed input goes to nlohmann's dump with the
 * replace handler, which writes U+FFFD for the bad bytes.
 */
#include "support/json/json_writer.h"

#include <nlohmann/json.hpp>

#include "support/text/utf8.h"

namespace quorvex {

void append_json_string(std::string& out, std::string_view text) {
  if (!text::is_valid_utf8(text)) {
    // Rare (file names from other systems): let the library do the replacing.
    out += nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  size_t plain_from = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    // Only control bytes, the quote and the backslash end a plain run; bytes 0x80 and above pass
    // as they are.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + plain_from, i - plain_from);
    // The escaped byte is written by the switch and not copied, so the next plain run starts after
    // it.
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
  // Copies the run left after the last escaped byte, or the whole text when nothing needed
  // escaping.
  out.append(text.data() + plain_from, text.size() - plain_from);
  out += '"';
}

}  // namespace quorvex
