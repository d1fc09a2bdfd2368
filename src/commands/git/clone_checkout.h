// The first checkout of a fresh clone. libgit2 writes a clone's files one at
// a time and resolves every path it wrote twice more; for the common notes
// repository (plain and executable files, no attributes, no line-ending
// conversion, names no platform treats specially) the files are written here
// on a few threads instead, beneath the working folder's descriptor, and the
// index is written once with their stat data: the same files and index as
// libgit2's checkout, with the modes git's own clone leaves under the umask.
// Anything else, and any failure on the way (after emptying what was
// written), goes to libgit2's own checkout with its own errors. Runs inside
// the clone command; its threads end before it returns, each with a
// repository handle of its own.
#pragma once

#include <git2.h>

#include "foundation/result.h"

namespace quorvex::git {

// Checks out HEAD into the working folder of `repo`, which git_clone has just
// made without a checkout; an unborn HEAD checks out nothing, as git_clone's
// own checkout does.
Result<void> check_out_fresh_clone(git_repository* repo);

// Removes `dest` and what it holds (only what it holds when `keep_folder`),
// without following links: what git_clone leaves after a failed clone.
void remove_failed_clone(const std::string& dest, bool keep_folder);

}  // namespace quorvex::git
