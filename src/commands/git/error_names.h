// The "; class=..; code=.." suffixes of a libgit2 error, named from the
// library's own constants. Pure functions; any thread.
#pragma once

#include <string>

namespace quorvex::git {

// "{message}; class={name} ({n}); code={name} ({n})": each suffix only when
// the library's class or code has a name.
std::string git_error_payload(const std::string& message, int klass, int code);

}  // namespace quorvex::git
