// Repository-relative paths and the containment check. Both routines take the
// repository root with every call and keep nothing between calls.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/app_error.h"

namespace quorvex::notes {

// `rel` appended to `root` as the platform joins paths: one "/" between them
// unless `root` already ends with one; an absolute `rel` replaces `root`.
std::string join_path(std::string_view root, std::string_view rel);

// Validates a repo-relative path lexically (blank, "..") and joins it to the
// root, leading "/" removed and nothing else changed. Touches no file.
Result<std::string> resolve_rel_path(const std::string& root, const std::string& rel);

// Proves on the file system that `target` lies inside `root` once every
// symbolic link and ".." is resolved; the target itself need not exist.
Result<void> ensure_inside_repo(const std::string& root, const std::string& target);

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
