// repo_status: branch, ahead/behind of origin/<branch> as last fetched, and
// the changed and new counts. Reads only; never touches the network.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "commands/git/git_commands.h"
#include "commands/git/git_handles.h"
#include "commands/git/sync_steps.h"
#include "commands/git/worktree_scan.h"
#include "support/fs/dir_stream.h"

namespace quorvex::git {
namespace {

constexpr unsigned kNewMask = GIT_STATUS_INDEX_NEW | GIT_STATUS_WT_NEW;
constexpr unsigned kChangedMask =
    GIT_STATUS_INDEX_MODIFIED | GIT_STATUS_INDEX_DELETED | GIT_STATUS_WT_MODIFIED | GIT_STATUS_WT_DELETED;

std::string head_branch_name(git_repository* repo) {
  git_reference* raw = nullptr;
  if (git_repository_head(&raw, repo) != 0) return "(detached)";
  ReferencePtr head(raw);
  const char* shorthand = git_reference_shorthand(head.get());
  if (shorthand == nullptr || !text::is_valid_utf8(shorthand)) return "(detached)";
  return shorthand;
}

std::optional<git_oid> local_commit(git_repository* repo) {
  git_reference* raw = nullptr;
  if (git_repository_head(&raw, repo) != 0) return std::nullopt;
  ReferencePtr head(raw);
  const git_oid* target = git_reference_target(head.get());
  if (target == nullptr) return std::nullopt;
  return *target;
}

std::optional<git_oid> remote_commit(git_repository* repo, const std::string& branch) {
  const std::string name = "origin/" + branch;
  if (name.find('\0') != std::string::npos) return std::nullopt;
  git_reference* raw = nullptr;
  if (git_branch_lookup(&raw, repo, name.c_str(), GIT_BRANCH_REMOTE) != 0) return std::nullopt;
  ReferencePtr remote(raw);
  const git_oid* target = git_reference_target(remote.get());
  if (target == nullptr) return std::nullopt;
  return *target;
}

bool config_flag(git_config* config, const char* name, bool fallback) {
  int value = 0;
  if (git_config_get_bool(&value, config, name) != 0) {
    git_error_clear();
    return fallback;
  }
  return value != 0;
}

bool same_folder(const char* a, const std::string& b) {
  struct stat sa, sb;
  return a != nullptr && ::stat(a, &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// Line-ending conversion or an attributes file named by the configuration:
// content may pass through a filter on its way to the object store.
bool configured_filters(git_config* config) {
  bool filters = false;
  if (OwnedBuf value; git_config_get_string_buf(&value.buf, config, "core.autocrlf") == 0)
    filters = std::string_view(value.buf.ptr) != "false";
  git_error_clear();
  if (OwnedBuf value; !filters && git_config_get_path(&value.buf, config, "core.attributesFile") == 0) {
    struct stat info;
    filters = ::stat(value.buf.ptr, &info) == 0;
  }
  git_error_clear();
  return filters;
}

std::optional<git_oid> head_tree_id(git_repository* repo) {
  git_reference* raw = nullptr;
  if (git_repository_head(&raw, repo) != 0) {
    git_error_clear();
    return std::nullopt;
  }
  ReferencePtr head(raw);
  git_object* raw_tree = nullptr;
  if (git_reference_peel(&raw_tree, head.get(), GIT_OBJECT_TREE) != 0) {
    git_error_clear();
    return std::nullopt;
  }
  ObjectPtr tree(raw_tree);
  return *git_object_id(tree.get());
}

bool is_ignored(git_repository* repo, const std::string& path, bool& failed) {
  int ignored = 0;
  if (git_ignore_path_is_ignored(&ignored, repo, path.c_str()) != 0) {
    git_error_clear();
    failed = true;
  }
  return ignored == 1;
}

// libgit2's untracked walk, for names the index does not hold: an ignored
// entry counts nowhere, a file or link counts once, a folder holding `.git`
// (another working copy) counts once, any other folder is walked to its
// files; other kinds of entry are skipped. False when a folder cannot be read.
bool count_untracked_at(git_repository* repo, int parent_fd, const std::string& name, const std::string& path,
                        uint64_t& count) {
  bool failed = false;
  if (is_ignored(repo, path, failed) || failed) return !failed;
  struct stat st;
  if (::fstatat(parent_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) {
    ++count;
    return true;
  }
  if (!S_ISDIR(st.st_mode)) return true;
  fs::UniqueFd fd(::openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return false;
  if (::faccessat(fd.get(), ".git", F_OK, 0) == 0) {
    ++count;
    return true;
  }
  fs::DirStream dir;
  if (dir.open(std::move(fd)) != 0) return false;
  std::vector<std::string> names;
  int error = 0;
  while (const dirent* entry = dir.next(error)) names.emplace_back(entry->d_name);
  if (error != 0) return false;
  for (const auto& child : names)
    if (!count_untracked_at(repo, dir.fd(), child, path + "/" + child, count)) return false;
  return true;
}

std::optional<uint64_t> count_untracked(git_repository* repo, const std::string& workdir,
                                        const std::vector<std::string>& paths) {
  uint64_t count = 0;
  fs::UniqueFd root(::open(workdir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root) return std::nullopt;
  for (const auto& path : paths) {
    const size_t slash = path.rfind('/');
    fs::UniqueFd below;
    if (slash != std::string::npos) {
      below = open_folder_beneath(root.get(), path.substr(0, slash));
      if (!below) return std::nullopt;
    }
    const int parent = below ? below.get() : root.get();
    if (!count_untracked_at(repo, parent, path.substr(slash + 1), path, count)) return std::nullopt;
  }
  return count;
}

// The counts without building libgit2's status list, for the common case:
// a plain index whose cached tree equals HEAD's tree (so nothing is staged)
// and a working tree of folders and regular files. Stat data decides which
// files must be hashed, as in libgit2's own comparison. Files found unchanged
// with new stat data are written back to the index when its lock is free,
// as `git status` does, so the next poll does not hash them again. Nothing
// when the repository is anything else.
// Whether the scan's rules hold for the working copy libgit2 opened; with
// them, whether content may pass through filters (then the scan's raw hashes
// do not stand).
std::optional<bool> scan_applies(git_repository* repo, WorktreeScan& scan) {
  const char* workdir = git_repository_workdir(repo);
  if (workdir == nullptr || !same_folder(workdir, scan.workdir()) ||
      !same_folder(git_repository_path(repo), scan.git_dir())) {
    return std::nullopt;
  }
  git_config* raw_config = nullptr;
  if (git_repository_config_snapshot(&raw_config, repo) != 0) {
    git_error_clear();
    return std::nullopt;
  }
  ConfigPtr config(raw_config);
  // The scan's rules assume a trusted executable bit and exact letter case.
  if (config_flag(config.get(), "core.ignorecase", false) ||
      !config_flag(config.get(), "core.filemode", true))
    return std::nullopt;
  return configured_filters(config.get());
}

std::optional<RepoStatus> fast_count(git_repository* repo, WorktreeScan& scan) {
  const auto applies = scan_applies(repo, scan);
  if (!applies) return std::nullopt;
  const bool filtered = *applies;
  const char* workdir = git_repository_workdir(repo);
  auto head_tree = head_tree_id(repo);

  ScanResult& result = scan.wait();
  const IndexFile* index = scan.index();
  if (result.fallback || !index || !scan.checksum_matches() || !head_tree || !index->cached_root_tree() ||
      std::memcmp(head_tree->id, index->cached_root_tree()->data(), GIT_OID_RAWSZ) != 0) {
    return std::nullopt;
  }

  std::vector<std::pair<size_t, IndexStat>> refreshed;
  uint64_t changed = result.changed;
  for (const UncertainFile& file : result.uncertain) {
    bool same;
    if (!filtered && file.raw != UncertainFile::Raw::NotHashed) {
      same = file.raw == UncertainFile::Raw::Same;
    } else {
      // Where attributes may filter content, libgit2 hashes it.
      const std::string path(index->path(file.entry));
      git_oid id;
      if (git_repository_hashfile(&id, repo, path.c_str(), GIT_OBJECT_BLOB, nullptr) != 0) {
        git_error_clear();
        return std::nullopt;
      }
      same = file.seen.mode == index->stat(file.entry).mode &&
             std::memcmp(id.id, index->id(file.entry), GIT_OID_RAWSZ) == 0;
    }
    if (!same) {
      ++changed;
    } else {
      refreshed.emplace_back(file.entry, file.seen);
    }
  }

  auto untracked = count_untracked(repo, workdir, result.untracked);
  if (!untracked) return std::nullopt;
  // Stamped with the scan's start: a file changed in the same clock tick as
  // it was looked at stays newer than the index, which every reader hashes.
  if (!refreshed.empty()) index->write_refreshed(refreshed, scan.started());

  RepoStatus status;
  status.modified = changed;
  status.untracked = *untracked;
  return status;
}

// libgit2's status list, counted. Ignored entries count nowhere and are not
// collected.
Result<RepoStatus> count_with_library(git_repository* repo) {
  auto listed = status_with_untracked(repo);
  if (!listed) return fail(std::move(listed).error());
  StatusListPtr list = std::move(listed).value();
  RepoStatus tally;
  const size_t count = git_status_list_entrycount(list.get());
  for (size_t i = 0; i < count; ++i) {
    const git_status_entry* entry = git_status_byindex(list.get(), i);
    if (entry == nullptr) break;
    classify_status(entry->status, tally);
  }
  return tally;
}

}  // namespace

void refresh_index_stat(git_repository* repo) {
  const char* workdir = git_repository_workdir(repo);
  if (workdir == nullptr) return;
  auto scan = WorktreeScan::start(workdir);
  if (!scan) return;
  const auto filtered = scan_applies(repo, *scan);
  ScanResult& result = scan->wait();
  const IndexFile* index = scan->index();
  if (!filtered || *filtered || result.fallback || !index || !scan->checksum_matches()) return;
  std::vector<std::pair<size_t, IndexStat>> refreshed;
  for (const UncertainFile& file : result.uncertain)
    if (file.raw == UncertainFile::Raw::Same) refreshed.emplace_back(file.entry, file.seen);
  if (!refreshed.empty()) index->write_refreshed(refreshed, scan->started());
}

void to_json(nlohmann::ordered_json& out, const RepoStatus& status) {
  out = nlohmann::ordered_json{{"branch", status.branch},     {"ahead", status.ahead},
                               {"behind", status.behind},     {"dirty", status.dirty},
                               {"modified", status.modified}, {"untracked", status.untracked}};
}

void classify_status(unsigned flags, RepoStatus& counts) {
  if (flags & kNewMask) {
    ++counts.untracked;
  } else if (flags & kChangedMask) {
    ++counts.modified;
  }
}

Result<RepoStatus> repo_status(const std::string& repo_path) {
  // The working tree is compared on threads of its own while libgit2 opens
  // the repository and reads its configuration.
  auto scan = WorktreeScan::start(repo_path.ends_with('/') ? repo_path : repo_path + "/");
  auto opened = open_repository(repo_path);
  if (!opened) return fail(std::move(opened).error());
  RepoPtr repo = std::move(opened).value();

  RepoStatus status;
  status.branch = head_branch_name(repo.get());

  auto fast = scan ? fast_count(repo.get(), *scan) : std::nullopt;
  auto counts = fast ? Result<RepoStatus>(std::move(*fast)) : count_with_library(repo.get());
  if (!counts) return fail(std::move(counts).error());
  status.modified = counts->modified;
  status.untracked = counts->untracked;

  auto local = local_commit(repo.get());
  auto remote = remote_commit(repo.get(), status.branch);
  if (local && remote) {
    size_t ahead = 0, behind = 0;
    if (git_graph_ahead_behind(&ahead, &behind, repo.get(), &*local, &*remote) == 0) {
      status.ahead = ahead;
      status.behind = behind;
    }
  }
  status.dirty = status.modified + status.untracked != 0;
  return status;
}

}  // namespace quorvex::git
