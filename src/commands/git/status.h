// The pieces of repo_status the syncs share: its counting and the index's
// stat refresh.
#pragma once

#include <git2.h>

#include "commands/git/git_commands.h"

namespace quorvex::git {

// repo_status's counting: new wins over changed; anything else counts nowhere.
void classify_status(unsigned flags, RepoStatus& counts);

// The index's stat data brought up to date for files whose content has not
// changed (hashed on a few threads, written back only when the index lock is
// free), as `git status` refreshes it, so that libgit2's status lists that
// follow hash only changed files. Does nothing where its rules do not hold.
void refresh_index_stat(git_repository* repo);

}  // namespace quorvex::git
