// How decoding errors name an unexpected JSON value, in the wording the page
// sees in refusals: "unit value", "boolean `true`", "integer `-1`",
// "floating point `2.5`", "string \"x\"", "sequence", "map".
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace quorvex {

std::string describe_json_value(const nlohmann::json& value);

// "invalid type: {what was found}, expected {expected}".
std::string invalid_type_text(const nlohmann::json& value, std::string_view expected);

}  // namespace quorvex
