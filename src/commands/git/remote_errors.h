// What the user sees when a network step (fetch or push) fails: the git
// program takes over when libgit2 has no TLS stream; every other failure is
// mapped to a ready message that begins with the step's label, or passed on.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/git/git_handles.h"

namespace quorvex::git {

inline constexpr std::string_view kFetchLabel = "拉取远端更新";
inline constexpr std::string_view kPushLabel = "推送到远端";

// True when libgit2 failed for want of a TLS stream (any letter case).
bool lacks_tls_stream(const std::string& message);

// The authentication or remote-ahead message with the label, else the
// library error unchanged as Git.
AppError map_remote_error(const GitFailure& failure, std::string_view label);

// The one message for a push the remote declined, quoting its reason.
AppError push_declined(const std::string& ref, const std::string& reason);

// The reason the git program printed for a reference the remote declined
// ("! [remote rejected] a -> b (reason)"), if it printed one.
std::optional<std::string> declined_reason(std::string_view output);

// After a failed library step: the git program for the same step when the
// library has no TLS stream, else map_remote_error.
Result<void> recover_remote_step(git_repository* repo, const GitFailure& failure,
                                 const std::vector<std::string>& cli_arguments, std::string_view label);

}  // namespace quorvex::git
