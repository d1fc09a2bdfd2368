// The fast-forward step of both syncs: fetch the branch from origin and move
// it forward when the local branch is behind, never merging.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "commands/git/git_handles.h"
#include "commands/git/sync_lock.h"
#include "foundation/settings.h"

namespace quorvex::git {

// The journal, when given, learns the commit the branch moves to and when
// its checkout ended. A fetched path inside one of the `nested` working
// copies ("path/") refuses the fast-forward as local changes in the way do.
Result<void> pull_fast_forward(git_repository* repo, const std::string& branch,
                               const std::optional<std::string>& token, const GithubHosts& hosts,
                               SyncLock* journal = nullptr, const std::vector<std::string>& nested = {});

}  // namespace quorvex::git
