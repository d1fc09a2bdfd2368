/*
 * Compares what a working-tree path holds with blob ids read from commits, and checks out exact
 * lists of paths. blob_at and commit_tree get a version's id. worktree_file hashes the file on
 * disk through libgit2's filters so it can be compared with those ids, and is and holds do the
 * comparing. half_written spots a file that a checkout cut off, and checkout_paths writes only the
 * paths it is given.
 */
#include "commands/git/worktree_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "support/fs/unique_fd.h"

namespace quorvex::git {

// A path that is missing, a folder or a submodule gives none.
std::optional<git_oid> blob_at(const git_tree* tree, const std::string& path) {
  auto entry = find_tree_entry(tree, path);
  if (!entry || git_tree_entry_type(entry.get()) != GIT_OBJECT_BLOB) return std::nullopt;
  return *git_tree_entry_id(entry.get());
}

TreePtr commit_tree(git_repository* repo, const git_oid& commit_id) {
  git_commit* raw_commit = nullptr;
  if (git_commit_lookup(&raw_commit, repo, &commit_id) != 0) return TreePtr();
  CommitPtr commit(raw_commit);
  git_tree* raw_tree = nullptr;
  if (git_commit_tree(&raw_tree, commit.get()) != 0) return TreePtr();
  return TreePtr(raw_tree);
}

bool same(const std::optional<git_oid>& a, const std::optional<git_oid>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || git_oid_equal(&*a, &*b);
}

// An Unreadable file matches neither a blob nor none, so a file that cannot be hashed differs from
// every version.
bool WorktreeFile::is(const std::optional<git_oid>& blob) const {
  switch (state) {
    case State::Absent: return !blob;
    case State::Unreadable: return false;
    case State::Blob: return blob && git_oid_equal(&id, &*blob);
  }
  return false;
}

WorktreeFile worktree_file(git_repository* repo, const std::string& workdir, const std::string& path) {
  WorktreeFile file;
  const std::string full = workdir + path;
  struct stat info;
  // lstat judges a link itself rather than its target. A missing path or a folder leaves the state
  // Absent.
  if (::lstat(full.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return file;
  // A hash failure becomes Unreadable, and the library's error is cleared because it is not
  // reported.
  if (git_repository_hashfile(&file.id, repo, full.c_str(), GIT_OBJECT_BLOB, nullptr) != 0) {
    git_error_clear();
    file.state = WorktreeFile::State::Unreadable;
    return file;
  }
  file.state = WorktreeFile::State::Blob;
  return file;
}

// True only for a regular file that is strictly shorter than the blob's filtered form and matches
// its start. For a 10-byte form, a 4-byte file matching the first 4 bytes is true, and an
// identical 10-byte file is false. An empty file is true for any non-empty blob, because reading 0
// bytes and comparing 0 bytes both succeed.
bool half_written(git_repository* repo, const std::string& workdir, const std::string& path,
                  const std::optional<git_oid>& blob_id) {
  namespace stdfs = std::filesystem;
  if (!blob_id) return false;
  std::error_code error;
  const auto size = stdfs::file_size(stdfs::path(workdir) / path, error);
  if (error || !stdfs::is_regular_file(stdfs::symlink_status(stdfs::path(workdir) / path, error)))
    return false;
  git_blob* raw = nullptr;
  if (git_blob_lookup(&raw, repo, &*blob_id) != 0) {
    git_error_clear();
    return false;
  }
  BlobPtr blob(raw);
  OwnedBuf filtered;
  const git_buf& form = filtered.buf;
  git_blob_filter_options options;
  git_blob_filter_options_init(&options, GIT_BLOB_FILTER_OPTIONS_VERSION);
  // git_blob_filter gives the bytes a checkout writes for this path, with its attributes applied,
  // so they can be compared with the disk.
  if (git_blob_filter(&filtered.buf, blob.get(), path.c_str(), &options) != 0) {
    git_error_clear();
    return false;
  }
  bool prefix = false;
  if (size < form.size) {
    std::string bytes(size, '\0');
    // O_NOFOLLOW keeps a link that was put there after the check from being read.
    fs::UniqueFd fd(::open((workdir + path).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd) {
      prefix = ::read(fd.get(), bytes.data(), bytes.size()) == static_cast<ssize_t>(size) &&
               std::memcmp(bytes.data(), form.ptr, size) == 0;
    }
  }
  return prefix;
}

Result<void> checkout_paths(git_repository* repo, const git_object* treeish,
                            const std::vector<std::string>& paths, unsigned strategy, git_index* baseline,
                            int* code) {
  // An empty list returns here without calling libgit2, because libgit2 checks out every path when
  // given no paths.
  if (paths.empty()) return {};
  std::vector<char*> list;
  for (const auto& path : paths) list.push_back(const_cast<char*>(path.c_str()));
  git_checkout_options options;
  git_checkout_options_init(&options, GIT_CHECKOUT_OPTIONS_VERSION);
  // Paths match literally, not as patterns, so "a*.md" names only that file.
  options.checkout_strategy = strategy | GIT_CHECKOUT_DISABLE_PATHSPEC_MATCH;
  options.paths = {list.data(), list.size()};
  // With a null baseline, libgit2 compares against the index.
  options.baseline_index = baseline;
  if (int rc = git_checkout_tree(repo, treeish, &options); rc != 0) {
    if (code) *code = rc;
    return fail(library_error(rc));
  }
  return {};
}

}  // namespace quorvex::git
