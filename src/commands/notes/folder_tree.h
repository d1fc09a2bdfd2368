// Whole folders of the repository: removing one with everything in it, and
// telling whether one holds a git directory. Both keep their own stack (one
// folder open per level) and go entry by entry through folder descriptors,
// never following a link, so a link found (or swapped
// in) where a folder was is handled as the link itself and what it points to
// is never touched. On the caller's thread; nothing is kept.
#pragma once

#include <string>
#include <string_view>

#include "commands/notes/repo_dir.h"
#include "foundation/result.h"

namespace quorvex::notes {

// Removes the folder `name` of the open folder `parent` (the path `asked`,
// `depth` folders below the root) with everything in it. A folder holding an entry named ".git" in any
// letter case, or any git directory (the repository's, or one by its
// shape), is refused with the git refusal, and a tree deeper than the walks
// go (kMaxWalkDepth below the root) with theirs, before anything is
// removed. A removal that fails midway leaves what it had not removed yet.
Result<void> remove_folder_tree(const RepoDir& repo, int parent, const std::string& name, size_t depth,
                                std::string_view asked);

// Whether the folder `name` of `parent` is or holds a git directory other
// than a working copy's own ".git" folder; refuses a tree too deep, as above.
Result<bool> holds_git_dir(const RepoDir& repo, int parent, const std::string& name, size_t depth,
                           std::string_view asked);

}  // namespace quorvex::notes
