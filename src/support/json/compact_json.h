// Compact JSON text, the form of every answer, event and channel message:
// no white space, and bytes that are not UTF-8 (file names from other
// systems) replaced by U+FFFD under text::utf8_lossy's rule, so such a name
// is shown rather than fatal. Stateless; safe on any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace quorvex {

// `value` as compact JSON text (json or ordered_json).
template <class Json>
std::string compact_json(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// `text` as a JSON string value.
std::string json_string(std::string_view text);

// Appends `text` as a JSON string, for results large enough that building a
// JSON tree first would cost more than the work (a listing of every note).
void append_json_string(std::string& out, std::string_view text);

inline void append_json_bool(std::string& out, bool value) {
  out += value ? "true" : "false";
}

}  // namespace quorvex
