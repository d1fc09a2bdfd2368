// repo_status: branch, ahead/behind of origin/<branch> as last fetched, and
// the changed and new counts. Reads only; never touches the network.
#include "commands/git/status.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "commands/git/git_commands.h"
#include "commands/git/git_handles.h"
#include "commands/git/head.h"
#include "commands/git/sync_steps.h"
#include "commands/git/worktree_scan.h"
#include "support/fs/dir_stream.h"

namespace quorvex::git {
namespace {

constexpr unsigned kNewMask = GIT_STATUS_INDEX_NEW | GIT_STATUS_WT_NEW;
constexpr unsigned kChangedMask =
    GIT_STATUS_INDEX_MODIFIED | GIT_STATUS_INDEX_DELETED | GIT_STATUS_WT_MODIFIED | GIT_STATUS_WT_DELETED;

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

bool exists_at(int folder_fd, const char* name) {
  return ::faccessat(folder_fd, name, F_OK, AT_SYMLINK_NOFOLLOW) == 0;
}

// Whether an ignore rule outside the working tree's own .gitignore files
// can match: libgit2 reads info/exclude, core.excludesFile or, without it,
// the user's ignore file. An exclude file of comments and blank lines holds
// no rule.
bool ignore_rules_outside_tree(git_config* config, const std::string& git_dir) {
  if (OwnedBuf value; git_config_get_path(&value.buf, config, "core.excludesFile") == 0) {
    struct stat info;
    if (::stat(value.buf.ptr, &info) == 0) return true;
  } else {
    git_error_clear();
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    struct stat info;
    if ((xdg && *xdg && ::stat((std::string(xdg) + "/git/ignore").c_str(), &info) == 0) ||
        (home && *home && ::stat((std::string(home) + "/.config/git/ignore").c_str(), &info) == 0))
      return true;
  }
  std::ifstream exclude(git_dir + "info/exclude");
  for (std::string line; std::getline(exclude, line);) {
    const size_t first = line.find_first_not_of(" \t\r");
    if (first != std::string::npos && line[first] != '#') return true;
  }
  return false;
}

// libgit2's untracked walk, for names the index does not hold: an ignored
// entry counts nowhere, a file or link counts once, a folder holding `.git`
// (another working copy) counts once, any other folder is walked to its
// files; other kinds of entry are skipped. The ignore rules are asked only
// where one can apply (`rules`: a rule outside the tree, or a .gitignore in
// the folder or above it). False when a folder cannot be read.
bool count_untracked_at(git_repository* repo, int parent_fd, const std::string& name, unsigned char type,
                        const std::string& path, bool rules, uint64_t& count) {
  bool failed = false;
  if (rules && (is_ignored(repo, path, failed) || failed)) return !failed;
  if (type == DT_UNKNOWN) {
    struct stat st;
    if (::fstatat(parent_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    type = S_ISREG(st.st_mode)   ? DT_REG
           : S_ISLNK(st.st_mode) ? DT_LNK
           : S_ISDIR(st.st_mode) ? DT_DIR
                                 : DT_FIFO;
  }
  if (type == DT_REG || type == DT_LNK) {
    ++count;
    return true;
  }
  if (type != DT_DIR) return true;
  fs::UniqueFd fd(::openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return errno == ENOENT;
  if (exists_at(fd.get(), ".git")) {
    ++count;
    return true;
  }
  fs::DirStream dir;
  if (dir.open(std::move(fd)) != 0) return false;
  std::vector<std::pair<std::string, unsigned char>> names;
  int error = 0;
  while (const dirent* entry = dir.next(error)) {
    names.emplace_back(entry->d_name, entry->d_type);
    if (std::string_view(entry->d_name) == ".gitignore") rules = true;
  }
  if (error != 0) return false;
  for (const auto& [child, child_type] : names)
    if (!count_untracked_at(repo, dir.fd(), child, child_type, path + "/" + child, rules, count))
      return false;
  return true;
}

std::optional<uint64_t> count_untracked(git_repository* repo, const std::string& workdir,
                                        const std::vector<UntrackedName>& names, bool rules_outside) {
  uint64_t count = 0;
  fs::UniqueFd root(::open(workdir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root) return std::nullopt;
  // Whether a .gitignore lies in a tracked folder or one above it, by folder.
  std::unordered_map<std::string, bool> rules_at;
  std::function<bool(const std::string&)> rules_in = [&](const std::string& folder) {
    if (auto found = rules_at.find(folder); found != rules_at.end()) return found->second;
    const size_t slash = folder.rfind('/');
    bool rules = !folder.empty() && rules_in(slash == std::string::npos ? "" : folder.substr(0, slash));
    if (!rules)
      rules = exists_at(root.get(), folder.empty() ? ".gitignore" : (folder + "/.gitignore").c_str());
    return rules_at[folder] = rules;
  };
  std::string open_folder = "";
  fs::UniqueFd below;
  for (const auto& [path, type] : names) {
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash);
    if (!folder.empty() && (!below || folder != open_folder)) {
      below = open_folder_beneath(root.get(), folder);
      if (!below) return std::nullopt;
      open_folder = folder;
    }
    const int parent = folder.empty() ? root.get() : below.get();
    const bool rules = rules_outside || rules_in(folder);
    if (!count_untracked_at(repo, parent, path.substr(slash + 1), type, path, rules, count))
      return std::nullopt;
  }
  return count;
}

// Whether the scan's rules hold for the working copy libgit2 opened; with
// them, whether content may pass through filters (then the scan's raw hashes
// do not stand), whether ctime is trusted, and whether ignore rules from
// outside the tree apply.
struct ScanRules {
  bool filtered = false;
  bool trust_ctime = true;
  bool ignore_rules_outside = false;
};

std::optional<ScanRules> scan_applies(git_repository* repo, WorktreeScan& scan) {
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
  return ScanRules{configured_filters(config.get()), config_flag(config.get(), "core.trustctime", true),
                   ignore_rules_outside_tree(config.get(), scan.git_dir())};
}

// Whether the index stages nothing: its cached tree is HEAD's, or, on a
// branch with no commit yet, it is empty.
bool nothing_staged(git_repository* repo, const IndexFile& index) {
  if (auto head_tree = head_tree_id(repo)) {
    return index.cached_root_tree() &&
           std::memcmp(head_tree->id, index.cached_root_tree()->data(), GIT_OID_RAWSZ) == 0;
  }
  const int unborn = git_repository_head_unborn(repo);
  git_error_clear();
  return unborn == 1 && index.size() == 0;
}

// The settled files of each working copy this process polled, by its folder.
std::mutex settled_mutex;
std::unordered_map<std::string, std::shared_ptr<const SettledFiles>> settled_by_workdir;

std::shared_ptr<const SettledFiles> settled_for(const std::string& workdir) {
  std::lock_guard hold(settled_mutex);
  auto found = settled_by_workdir.find(workdir);
  return found == settled_by_workdir.end() ? nullptr : found->second;
}

bool older_than(const IndexTime& time, const struct timespec& moment) {
  if (int64_t(time.seconds) != int64_t(moment.tv_sec)) return int64_t(time.seconds) < int64_t(moment.tv_sec);
  return int64_t(time.nanoseconds) < int64_t(moment.tv_nsec);
}

// Keeps what this scan settled beside what earlier scans of the same index
// did.
void keep_settled(const WorktreeScan& scan, const IndexFile& index,
                  std::vector<std::pair<uint32_t, IndexStat>> found) {
  if (found.empty()) return;
  auto kept = std::make_shared<SettledFiles>();
  kept->index = index.identity();
  // The newest stat data of an entry wins.
  kept->entries = std::move(found);
  if (auto earlier = settled_for(scan.workdir()); earlier && earlier->index == kept->index)
    kept->entries.insert(kept->entries.end(), earlier->entries.begin(), earlier->entries.end());
  std::stable_sort(kept->entries.begin(), kept->entries.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  kept->entries.erase(std::unique(kept->entries.begin(), kept->entries.end(),
                                  [](const auto& a, const auto& b) { return a.first == b.first; }),
                      kept->entries.end());
  std::lock_guard hold(settled_mutex);
  settled_by_workdir[scan.workdir()] = std::move(kept);
}

// The counts without building libgit2's status list, for the common case:
// a plain index that stages nothing and a working tree of folders and
// regular files. Stat data decides which files must be hashed, as in
// libgit2's own comparison. Reads only: stale stat data are not written
// back (as `git status --no-optional-locks`), so another program's `git
// add` never meets a lock of ours. Nothing when the repository is anything
// else.
std::optional<RepoStatus> fast_count(git_repository* repo, WorktreeScan& scan) {
  const auto rules = scan_applies(repo, scan);
  if (!rules) return std::nullopt;
  const char* workdir = git_repository_workdir(repo);

  ScanResult& result = scan.wait();
  const IndexFile* index = scan.index();
  if (result.fallback || !index || !scan.checksum_matches() || !nothing_staged(repo, *index))
    return std::nullopt;

  uint64_t changed = result.changed;
  std::vector<std::pair<uint32_t, IndexStat>> settled;
  for (const UncertainFile& file : result.uncertain) {
    bool same;
    const bool by_content = !(file.ctime_only && !rules->trust_ctime);
    if (!by_content) {
      same = true;
    } else if (!rules->filtered && file.raw != UncertainFile::Raw::NotHashed) {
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
    } else if (by_content && older_than(file.seen.mtime, scan.started())) {
      settled.emplace_back(uint32_t(file.entry), file.seen);
    }
  }
  keep_settled(scan, *index, std::move(settled));

  auto untracked = count_untracked(repo, workdir, result.untracked, rules->ignore_rules_outside);
  if (!untracked) return std::nullopt;
  RepoStatus status;
  status.modified = changed;
  status.untracked = *untracked;
  return status;
}

// libgit2's status list, counted. Ignored entries count nowhere and are not
// collected.
Result<RepoStatus> count_with_library(git_repository* repo) {
  auto listed = status_with_untracked(repo, Submodules::Listed);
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
  const auto rules = scan_applies(repo, *scan);
  ScanResult& result = scan->wait();
  const IndexFile* index = scan->index();
  if (!rules || rules->filtered || result.fallback || !index || !scan->checksum_matches()) return;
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
  const std::string workdir = repo_path.ends_with('/') ? repo_path : repo_path + "/";
  auto scan = WorktreeScan::start(workdir, settled_for(workdir));
  auto opened = open_repository(repo_path);
  if (!opened) return fail(std::move(opened).error());
  RepoPtr repo = std::move(opened).value();

  RepoStatus status;
  auto branch = head_shorthand(repo.get());
  status.branch = branch ? *branch : "(detached)";

  auto fast = scan ? fast_count(repo.get(), *scan) : std::nullopt;
  auto counts = fast ? Result<RepoStatus>(std::move(*fast)) : count_with_library(repo.get());
  if (!counts) return fail(std::move(counts).error());
  status.modified = counts->modified;
  status.untracked = counts->untracked;

  auto local = head_commit(repo.get());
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
