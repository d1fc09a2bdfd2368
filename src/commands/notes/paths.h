// Path texts of the notes commands: repository-relative paths, the limits of
// what the system can take, the git directory's name, and the containment
// rule on text that explains where a refused path leads. Nothing here keeps
// state; the commands themselves resolve paths beneath a folder handle
// (repo_dir.h, beneath.h), so these texts only validate and explain.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "foundation/result.h"

namespace quorvex::notes {

// `rel` appended to `root` as the platform joins paths: one "/" between them
// unless `root` already ends with one; an absolute `rel` replaces `root`.
std::string join_path(std::string_view root, std::string_view rel);

// Validates a repo-relative path lexically (blank, "..") and joins it to the
// root, leading "/" removed and nothing else changed. Touches no file.
Result<std::string> resolve_rel_path(const std::string& root, const std::string& rel);

// Refuses at once a path that no system call could take: longer than the
// system's limit, with a name longer than a folder entry allows, or holding a
// NUL byte (which would cut the name short).
Result<void> check_path_text(std::string_view path);

// ".git" in any letter case: never a note, never a folder of notes.
bool is_git_name(std::string_view name);
// True when a "/"-separated part of `path` is a git name.
bool has_git_part(std::string_view path);
// The refusal for a path that reaches into the repository's git directory.
AppError git_dir_refusal(std::string_view path);

// Where `target` leads on the file system now: its canonical path, or for a
// missing target the canonical nearest existing ancestor followed by the
// missing names. Io when that ancestor cannot be canonicalised; InvalidPath
// with the target for a dangling link or a ".." among the missing names.
Result<std::string> resolved_candidate(const std::string& target);

// Whether `target`, resolved as above, lies inside the canonical `root`:
// InvalidPath with the resolved path when it does not. The commands use it
// to word their refusals and to place absolute paths; it proves nothing
// about a later use of the path.
Result<void> ensure_inside_repo(const std::string& root, const std::string& target);

// The part of `target` below the root, "/"-joined, when `target` resolves
// inside `root` (the refusal of ensure_inside_repo otherwise).
Result<std::string> path_below_root(const std::string& root, const std::string& target);

// Whether the canonical `candidate` lies inside the canonical `root`, part by
// part (a sibling named like the root with a suffix does not).
bool path_is_inside(const std::string& canonical_root, const std::string& candidate);

// The canonical form of an existing path, or the system's error.
Result<std::string> canonical_path(const std::string& path);

// The parts of a path: no empty parts, no "." parts; ".." is kept.
struct PathParts {
  bool absolute = false;
  std::vector<std::string_view> parts;
  // The first `count` parts as a path ("/" or "." when there are none).
  std::string prefix(size_t count) const;
};
PathParts split_path(std::string_view path);

// `full` with the parts of `root` taken off its front, the remaining parts
// joined by "/"; `full` unchanged when it does not begin with `root`. Bytes as
// found: the caller makes them text.
std::string strip_root(std::string_view root, std::string_view full);

}  // namespace quorvex::notes
