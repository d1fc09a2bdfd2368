// Reading the JSON of an invocation's arguments. A plain document reader
// keeps one value of a key that occurs twice in an object; the chat message
// records must refuse that, and in the order their fields come. So in each
// element object of the "messages" list the first value of a key is kept,
// and an element in which "role" or "content" came twice carries, under
// kFieldOrderKey, those two fields' names in the order they came, up to and
// with the first repeat. The key holds a byte that is never UTF-8, so no
// parsed text can spell it. Stateless; safe on any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

namespace quorvex {

inline constexpr std::string_view kFieldOrderKey =
    "\xFF"
    "field order";

// `text` parsed as JSON, or a discarded value when it is not JSON.
// `args_depth` is how deep the arguments object lies: 0 when `text` is the
// arguments themselves, 1 for a page message holding them under "args".
nlohmann::json parse_invocation_json(std::string_view text, int args_depth);

}  // namespace quorvex
