// The commit and the push the commit-and-push sequence ends with.
#pragma once

#include <optional>
#include <string>

#include "commands/git/git_handles.h"
#include "foundation/settings.h"

namespace quorvex::git {

// A commit of `tree` on `parent` (none for the first) moving HEAD's branch.
Result<git_oid> commit_to_head(git_repository* repo, const git_signature* author,
                               const git_signature* committer, const std::string& message,
                               const git_tree* tree, const git_commit* parent);
// Pushes the branch to origin; a refusal the remote reports is a failure.
Result<void> push_branch(git_repository* repo, const std::string& branch,
                         const std::optional<std::string>& token, const GithubHosts& hosts);

}  // namespace quorvex::git
