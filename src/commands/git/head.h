// What HEAD names: its commit and its branch. Read only.
#pragma once

#include <git2.h>

#include <optional>
#include <string>

#include "commands/git/git_handles.h"

namespace quorvex::git {

// The commit HEAD resolves to; none on an unborn branch or an unreadable HEAD.
std::optional<git_oid> head_commit(git_repository* repo);

// HEAD's short name: its branch's, or "HEAD" when detached. The library's
// error when HEAD cannot be read (an unborn branch), the detached message
// for a name that is not UTF-8.
Result<std::string> head_shorthand(git_repository* repo);

// The branch HEAD is on: head_shorthand, with a detached HEAD refused by
// the detached message.
Result<std::string> current_branch(git_repository* repo);

}  // namespace quorvex::git
