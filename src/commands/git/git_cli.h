// The git program run for a network step libgit2 cannot take (no TLS
// stream), with the application's environment.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "commands/git/git_handles.h"

namespace quorvex::git {

// Runs `git -C <workdir> a0 a1 a2` with the application's environment; a
// failure is a message that begins with `label`.
Result<void> run_git_cli(git_repository* repo, const std::vector<std::string>& arguments,
                         std::string_view label);

}  // namespace quorvex::git
