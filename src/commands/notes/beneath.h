// Resolving repo-relative paths beneath a RepoDir's handle, in the same
// operation that uses them, so that no link, no "..", and no swap of either
// between two steps can lead out of the repository or into its git
// directory.
//
// Every folder on the way is tested for a git directory (by identity, and by
// its shape as git tests one) as it is entered, and a folder that the first
// new entry would make one is refused.
//
// Two roads give the same answers. The kernel road is one openat2 call with
// RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS, and serves
// an entry of the root itself that is no link. The walk goes one part at a time from held
// folder descriptors with O_NOFOLLOW, reads each link itself and follows it
// only while it stays beneath the root (an absolute link counts when it
// names the root's own path); it serves paths through links, every failure
// (so the answer says exactly what is missing), and kernels without openat2.
// Both run in time linear in the path's length. One thread, the caller's.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commands/notes/repo_dir.h"
#include "foundation/result.h"
#include "support/fs/unique_fd.h"

namespace quorvex::notes {

enum class Found {
  kEntry,           // `fd` holds the entry
  kMissing,         // nothing there: parts[missing_at] is the first missing, below the folder `fd`
  kDanglingLink,    // the path ends in a link whose destination is missing
  kMissingViaLink,  // a link on the way leads to nothing
  kUncreatable,     // nothing there, and a ".." below the missing part
  kOutside,         // the path leads out of the repository
  kGitDir,          // the path leads into a git directory
  kError,           // the system's error `error`
};

struct Lookup {
  Found found = Found::kError;
  int error = 0;
  fs::UniqueFd fd;
  size_t missing_at = 0;
  bool ok() const { return found == Found::kEntry; }
};

// The parts of a repo-relative path: split at "/", empty and "." parts left
// out, ".." kept.
std::vector<std::string_view> path_parts(std::string_view rel);

// The path beneath the root for an argument that is joined to the root
// unchanged (relPath of read_note and write_note, sub of list_notes): a
// relative one as it is, an absolute one by where it leads now (refused as
// ensure_inside_repo words it when that is outside the root).
Result<std::string> unvalidated_below_root(const RepoDir& repo, const std::string& path);

// Opens what `parts` lead to, links followed on the way and at the end, with
// `flags`: O_PATH (optionally | O_DIRECTORY) for a look-up, or an access mode
// with O_DIRECTORY, O_TRUNC, O_NONBLOCK, O_NOCTTY. Never O_CREAT: new entries
// are made with the *at calls on the folder a look-up answered.
Lookup open_beneath(const RepoDir& repo, std::span<const std::string_view> parts, int flags);

// The walk alone: the road open_beneath falls back to.
Lookup walk_beneath(const RepoDir& repo, std::span<const std::string_view> parts, int flags);

// Creates the folders parts[from, to) one below the other, starting in
// `folder`, each entered without following links; folders that appeared
// meanwhile are entered. Answers the last folder (`folder` itself, duplicated,
// when the range is empty).
Result<fs::UniqueFd> make_folders(int folder, std::span<const std::string_view> parts, size_t from,
                                  size_t to);

// The command's failure for a look-up that found no entry. `target` is the
// joined path that the refusals name; `asked` the path as the page sent it.
AppError lookup_failure(const Lookup& lookup, const RepoDir& repo, const std::string& target,
                        std::string_view asked);

}  // namespace quorvex::notes
