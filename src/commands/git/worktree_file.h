// How a file of the working tree compares with the versions commits hold,
// and a checkout of exactly some paths: the pieces the sync's restores and
// take-backs judge and write files with.
#pragma once

#include <git2.h>

#include <optional>
#include <string>
#include <vector>

#include "commands/git/git_handles.h"

namespace quorvex::git {

// The blob at `path` beneath `tree` (which may be null); none for no entry
// or one that is not a file.
std::optional<git_oid> blob_at(const git_tree* tree, const std::string& path);
// The tree of the commit `commit_id`, null when either cannot be read.
TreePtr commit_tree(git_repository* repo, const git_oid& commit_id);
// Two optional ids naming the same blob (or both none).
bool same(const std::optional<git_oid>& a, const std::optional<git_oid>& b);

// What the working tree holds at a path, by the id its file would be
// stored as. A file that cannot be read is none of the versions compared.
struct WorktreeFile {
  enum class State { Absent, Unreadable, Blob };
  State state = State::Absent;
  git_oid id{};
  bool present() const { return state != State::Absent; }
  // Exactly `blob`, or no file when `blob` is none.
  bool is(const std::optional<git_oid>& blob) const;
};
// `workdir` ends in '/'; a folder counts as no file.
WorktreeFile worktree_file(git_repository* repo, const std::string& workdir, const std::string& path);
inline bool holds(git_repository* repo, const std::string& workdir, const std::string& path,
                  const std::optional<git_oid>& blob) {
  return worktree_file(repo, workdir, path).is(blob);
}

// A checkout writes a file by truncating it and writing the blob's checked
// out form: a kill in between leaves a strict beginning of that form. True
// for such a file.
bool half_written(git_repository* repo, const std::string& workdir, const std::string& path,
                  const std::optional<git_oid>& blob_id);

// Checks out `treeish` (a commit or a tree) for exactly `paths` with
// `strategy`, against `baseline` when given (else the index). On failure
// `code` gets the library's code.
Result<void> checkout_paths(git_repository* repo, const git_object* treeish,
                            const std::vector<std::string>& paths, unsigned strategy,
                            git_index* baseline = nullptr, int* code = nullptr);
inline Result<void> checkout_paths(git_repository* repo, const git_commit* commit,
                                   const std::vector<std::string>& paths, unsigned strategy,
                                   git_index* baseline = nullptr, int* code = nullptr) {
  return checkout_paths(repo, reinterpret_cast<const git_object*>(commit), paths, strategy, baseline, code);
}
inline Result<void> checkout_paths(git_repository* repo, const git_tree* tree,
                                   const std::vector<std::string>& paths, unsigned strategy,
                                   git_index* baseline = nullptr, int* code = nullptr) {
  return checkout_paths(repo, reinterpret_cast<const git_object*>(tree), paths, strategy, baseline, code);
}

}  // namespace quorvex::git
