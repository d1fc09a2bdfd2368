// UTF-8 checks for texts that come from the library, the configuration or a
// child program.
#pragma once

#include <string>
#include <string_view>

namespace quorvex::git {

bool is_valid_utf8(std::string_view text);
// Invalid sequences become U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace quorvex::git
