// Putting right what a killed or failed sync left, from its journal, before
// the next sync does anything else. Each finisher returns what it did; the
// recovery writes each one that did something or gave up to the error
// output, so that nothing it changes or leaves is silent.
#pragma once

#include <git2.h>

#include <string>

#include "commands/git/git_handles.h"
#include "commands/git/sync_journal.h"

namespace quorvex::git {

// Puts right what the killed or failed sync of `journal` left, before
// anything else happens: finishes its fast-forward where the branch moved
// and the working tree still holds the old commit's files, takes back the
// files a checkout wrote where the branch did not move, restores the stash
// entry it made (or drops it when the working tree already holds its work),
// removes the lock files of libgit2 that only it can have left, and makes
// its folders again. When the entry cannot be restored cleanly nothing more
// is changed and the answer is the failed-restore message; the entry stays.
Result<void> recover_interrupted_sync(git_repository* repo, const SyncJournal& journal);

// Takes back what a checkout from `base` to `target` wrote while the branch
// stayed at `base`: each path the two commits differ in that holds the
// target's version (whole or cut short) or was removed goes back to the
// base's version, in the working tree and the index; a path holding
// anything else is the user's and keeps its file. Fails with the library's
// error when a path cannot be put back.
Result<void> take_back_checkout(git_repository* repo, const git_oid& base, const git_oid& target);

// "<path> 已存在" for the first lock file of libgit2's that a sync of
// `branch` needs and finds taken (the index, HEAD, the branch, the stash).
Result<void> refuse_held_locks(git_repository* repo, const std::string& branch);

}  // namespace quorvex::git
