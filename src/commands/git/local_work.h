// What a sync does to the working copy around its own steps so that the
// user's work is never hidden or dropped: refusing a repository in the middle
// of another operation, leaving nested working copies alone, unstaging new
// files the user already deleted, and putting back every folder (empty ones
// included) that the stash or the fast-forward removed. All on the calling
// command's thread, on a repository handle it owns.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "commands/git/auto_stash.h"
#include "commands/git/git_handles.h"

namespace quorvex::git {

// A merge, rebase, cherry-pick, revert, bisect or mailbox apply under way,
// or unresolved conflicts in the index: a message saying how to finish or
// abort it by hand. Nothing is changed.
Result<void> refuse_unfinished_operation(git_repository* repo);

struct LocalWork {
  std::vector<std::string> nested;  // nested working copies, as "path/"
  LocalChanges changes;             // what is then left to stash
};

// Makes this repository handle ignore every nested working copy (the git
// program's stash and add leave them alone too), and drops from the index
// new files that were staged and then deleted from disk, as committing all
// would. Returns the nested copies and the local changes that remain, from
// the one status list it reads.
Result<LocalWork> prepare_local_work(git_repository* repo);

// The paths the commit `incoming` adds or changes beside HEAD's tree.
Result<std::vector<std::string>> incoming_paths(git_repository* repo, const git_oid& incoming);
// Whether one of `paths` lies inside one of the nested working copies
// ("path/") or on a nested copy's own place: a checkout would write into
// another repository's working tree.
bool meets_nested(const std::vector<std::string>& paths, const std::vector<std::string>& nested);

// Every folder of the working tree below its root, .git folders excluded,
// without following links. Paths are relative, '/'-separated.
std::vector<std::string> list_folders(const std::string& workdir);
// Of `folders` (as the working tree had them when HEAD was `base`), those
// to make again now: a folder the commits HEAD moved over removed stays
// removed, as the git program leaves it, unless a folder the user made is
// inside it.
std::vector<std::string> folders_to_keep(git_repository* repo, const std::optional<git_oid>& base,
                                         const std::vector<std::string>& folders);
// Makes again each listed folder that no longer exists; a path now taken by
// a file is left as it is.
void recreate_folders(const std::string& workdir, const std::vector<std::string>& folders);

}  // namespace quorvex::git
