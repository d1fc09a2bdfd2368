// Appending JSON text straight into a buffer, for results large enough that
// building a JSON tree first would cost more than the work (a listing of
// every note). Output is byte for byte what nlohmann's compact dump gives.
#pragma once

#include <string>
#include <string_view>

namespace quorvex {

// Appends `text` as a JSON string. Bytes that are not UTF-8 become U+FFFD.
void append_json_string(std::string& out, std::string_view text);

inline void append_json_bool(std::string& out, bool value) {
  out += value ? "true" : "false";
}

}  // namespace quorvex
