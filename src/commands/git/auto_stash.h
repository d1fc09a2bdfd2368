// The sync's automatic stash: every read, save and restore of its entry,
// and the finishing of an entry a killed sync left. Made and put back at a cost that follows the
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

#include <optional>
#include <string>
#include <vector>

#include "commands/git/git_handles.h"
#include "commands/git/sync_journal.h"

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

// The newest entry's commit (refs/stash), none when the list is empty.
std::optional<git_oid> stash_top(git_repository* repo);

// Applies the stash entry at `index` (the newest by default) and drops it
// only after a clean restore. A failed or conflicting restore puts the
// working tree back at HEAD, keeps the entry and answers the failed-restore
// message.
// An apply that fails part way for a write (a full disk) takes back what it
// wrote, keeps the entry, sets `cut_short` and says the next sync restores it.
Result<void> restore_auto_stash(git_repository* repo, size_t index = 0, bool* cut_short = nullptr);

// The entry this sync made, back in place: written path by path when
// nothing arrived (restore_in_place), else through libgit2's apply with its
// conflict checks, wherever the entry now is in the list.
Result<void> restore_stash(git_repository* repo, const AutoStash& stash, bool* cut_short);

// An entry of the stash list.
struct StashEntry {
  size_t index = 0;
  git_oid id{};
  std::string message;
};

// The entry the killed sync of `journal` made, if it is still in the stash
// list (the newest entry, when the sync was killed before noting it, if it
// is new since, carries the sync's message and sits on its base).
std::optional<StashEntry> auto_stash_left_by(git_repository* repo, const SyncJournal& journal);

// Killed inside the drop of its entry, after the stash's reflog lost the
// entry and before refs/stash was moved: the restore had ended, so the drop
// is finished, refs/stash pointed at the newest entry left or removed.
Result<Finished> finish_cut_stash_drop(git_repository* repo, const SyncJournal& journal);

// Killed inside the making of its entry, after the reflog gained the entry
// and before refs/stash was written: the stash list would not show the
// entry, and once a later entry is dropped it would surface as a stale one.
// refs/stash is written as it would have been, so the entry is put right as
// any other the sync left.
Result<Finished> finish_cut_stash_save(git_repository* repo, const SyncJournal& journal);

// Restores the entry a killed sync left and drops it: at once when the
// working tree already holds its work; through restore_auto_stash when the
// tree is clean; else file by file where each holds the stashed version or
// the one the checkout left. Anything else is the user's: the
// failed-restore message, the entry kept.
Result<void> restore_left_entry(git_repository* repo, const StashEntry& entry);

}  // namespace quorvex::git
