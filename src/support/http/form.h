// application/x-www-form-urlencoded bodies: fields in the order given, a
// space as "+", everything but letters, digits and "*-._" percent-escaped.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvex::http {

std::string form_urlencode(const std::vector<std::pair<std::string_view, std::string_view>>& fields);

}  // namespace quorvex::http
