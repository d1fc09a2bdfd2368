// Whole folders of the repository: removing one with everything in it, and
// telling whether one holds a git directory. Both go entry by entry through
// folder descriptors and never follow a link, so a link found (or swapped
// in) where a folder was is handled as the link itself and what it points to
// is never touched. On the caller's thread; nothing is kept.
#pragma once

#include <string>
#include <string_view>

#include "commands/notes/repo_dir.h"
#include "foundation/result.h"

namespace quorvex::notes {

// Removes the folder `name` of the open folder `parent` with everything in
// it. A folder holding an entry named ".git" in any letter case, or one of
// the repository's git directories, is refused (the git refusal naming
// `asked`) before anything is removed. A removal that fails midway leaves
// what it had not removed yet.
Result<void> remove_folder_tree(const RepoDir& repo, int parent, const std::string& name,
                                std::string_view asked);

// Whether the folder `name` of `parent` is or holds one of the repository's
// git directories.
Result<bool> holds_git_dir(const RepoDir& repo, int parent, const std::string& name);

}  // namespace quorvex::notes
