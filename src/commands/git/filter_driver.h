// The filter drivers that `filter=<driver>` attributes name, run for
// libgit2 as the git program runs them: the configured clean command on
// content going into the object store (staging, the stash, status hashes),
// the smudge command on content written to the working tree (checkout),
// each through `sh -c` in the working tree's top folder with `%f` replaced
// by the quoted path, the content on its input, the result read from its
// output. Where the git program would make a blob without the driver, or
// the driver cannot run here, the write is refused with a message that
// names the driver and the path, so no blob is ever made without it:
//   - a driver with only a long-running process (`filter.<d>.process`; with
//     the single-file command configured too, that command runs);
//   - a required driver (`filter.<d>.required`) without the command needed;
//   - a command that fails, required or not (the git program would store
//     the content unfiltered when not required).
// A driver with none of clean, smudge, process or required configured is
// ignored, as the git program ignores it.
#pragma once

#include <git2.h>

#include <optional>
#include <string>
#include <vector>

#include "foundation/result.h"

namespace quorvex::git {

// Registers the driver filter with libgit2 once the configuration of a
// repository (its own, the user's or the system's) names a driver, so that
// repositories without one pay no attribute lookup for it. Called on every
// repository the commands open or clone, before its content is touched.
void enable_filter_drivers(git_repository* repo);

// Whether a libgit2 failure is the driver filter's refusal, whose text is
// written for the user.
bool is_filter_refusal(const std::string& message, int klass);

// The refusal for the first of `paths` whose driver cannot run in the given
// direction, checked before anything is written; none when every path can
// be filtered (or needs no driver).
Result<void> refuse_unusable_drivers(git_repository* repo, const std::vector<std::string>& paths,
                                     git_filter_mode_t mode);

}  // namespace quorvex::git
