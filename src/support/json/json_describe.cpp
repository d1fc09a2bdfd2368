#include "support/json/json_describe.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace quorvex {
namespace {

// A string in double quotes: the quote, backslash, \n, \r, \t and NUL
// escaped as \", \\, \n, \r, \t and \0, other control bytes and DEL as
// \u{hex}, every other byte as it is.
std::string debug_quote(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// A float in its shortest round-trip digits, written out without an exponent
// and always with a decimal point (2 as "2.0", 1e-7 as "0.0000001"); NaN
// and the infinities as "NaN", "inf" and "-inf".
std::string display_float(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  std::string shortest(buf, end);
  auto e = shortest.find('e');
  if (e != std::string::npos) {
    // Expand d.ddde±N into plain digits.
    bool negative = shortest[0] == '-';
    std::string mantissa = shortest.substr(negative ? 1 : 0, e - (negative ? 1 : 0));
    int exponent = std::stoi(shortest.substr(e + 1));
    std::string digits;
    int point = 0;
    for (char c : mantissa) {
      if (c == '.') continue;
      digits += c;
    }
    auto dot = mantissa.find('.');
    point = static_cast<int>(dot == std::string::npos ? mantissa.size() : dot) + exponent;
    std::string plain;
    if (point <= 0) {
      plain = "0." + std::string(static_cast<size_t>(-point), '0') + digits;
    } else if (point >= static_cast<int>(digits.size())) {
      plain = digits + std::string(static_cast<size_t>(point) - digits.size(), '0');
    } else {
      plain = digits.substr(0, static_cast<size_t>(point)) + "." + digits.substr(static_cast<size_t>(point));
    }
    shortest = (negative ? "-" : "") + plain;
  }
  if (shortest.find('.') == std::string::npos) shortest += ".0";
  return shortest;
}

}  // namespace

std::string describe_json_value(const nlohmann::json& value) {
  using V = nlohmann::json::value_t;
  switch (value.type()) {
    case V::null: return "unit value";
    case V::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case V::number_integer: return "integer `" + std::to_string(value.get<int64_t>()) + "`";
    case V::number_unsigned: return "integer `" + std::to_string(value.get<uint64_t>()) + "`";
    case V::number_float: return "floating point `" + display_float(value.get<double>()) + "`";
    case V::string: return "string " + debug_quote(value.get_ref<const std::string&>());
    case V::array: return "sequence";
    case V::object: return "map";
    case V::binary: return "byte array";
    case V::discarded: return "unit value";
  }
  return "unit value";
}

std::string invalid_type_text(const nlohmann::json& value, std::string_view expected) {
  return "invalid type: " + describe_json_value(value) + ", expected " + std::string(expected);
}

}  // namespace quorvex
