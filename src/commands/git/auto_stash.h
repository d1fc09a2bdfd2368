// The sync's automatic stash, made and put back at a cost that follows the
// changes rather than the size of the repository. libgit2's git_stash_save
// finds untracked files by comparing the whole tree with the working folder,
// hashing every file, and empties the working tree with a checkout of
// everything; its git_stash_apply merges every entry of three trees. Here the
// status list the sync already has names each changed path, and only those
// paths are written, checked out and compared. The entry is the one
// git_stash_save makes: the same three commits, trees and messages, the same
// reflog line, so `git stash list` / `git stash pop` and libgit2 treat it
// alike; a file removed from the index alone is the one difference, kept
// once rather than twice so that the git program can show and pop the
// entry. All on the calling command's thread and repository handle.
#pragma once

#include <string>
#include <vector>

#include "commands/git/git_handles.h"

namespace quorvex::git {

// What the working copy holds beyond HEAD, from one status list.
struct LocalChanges {
  bool any = false;                     // an entry of the local-change mask
  bool staged = false;                  // the index differs from HEAD
  std::vector<std::string> tracked;     // paths that differ from HEAD in the index or the working tree
  std::vector<std::string> untracked;   // files neither the index nor HEAD holds (ignored ones left out)
  std::vector<std::string> staged_new;  // of `tracked`, those new in the index
};

// The changes of a status list (index and working tree, untracked files
// walked to their files), leaving out nested working copies (folder entries)
// and the given paths.
LocalChanges local_changes_of(git_status_list* list, const std::vector<std::string>& leave_out = {});

// The entry made by stash_local_changes, for the restore.
struct AutoStash {
  git_oid id;    // the stash commit
  git_oid base;  // HEAD when it was made
  LocalChanges changes;
};

// git_stash_save with the message "quorvex-auto-sync" and untracked files:
// the entry at refs/stash, then the changed paths back at HEAD's version and
// the untracked files removed.
Result<AutoStash> stash_local_changes(git_repository* repo, const git_signature* stasher,
                                      const LocalChanges& changes);

// Puts the entry back when HEAD has not moved since it was made and it is
// still the newest entry: the changed paths written from it, the index
// given its new files, the entry dropped; what git_stash_apply with its
// default options and a drop would leave. False when that does not hold
// (the caller then restores through libgit2). A write that fails part way
// takes back what it wrote, keeps the entry and sets `cut_short`.
Result<bool> restore_in_place(git_repository* repo, const AutoStash& stash, bool* cut_short = nullptr);

}  // namespace quorvex::git
