// repo_status: branch, ahead/behind of origin/<branch> as last fetched, and
// the changed and new counts. Reads only; never touches the network.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <thread>
#include <vector>

#include "commands/git/git_commands.h"
#include "commands/git/git_handles.h"
#include "commands/git/sync_steps.h"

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

// Below this index size (some 1,500 entries) one status list is quick enough.
constexpr off_t kParallelIndexBytes = 128 * 1024;
// More threads parse more copies of the index than they save in stat calls.
constexpr unsigned kMaxThreads = 4;

struct Counts {
  uint64_t modified = 0;
  uint64_t untracked = 0;
  std::optional<AppError> error;
};

void count_list(git_repository* repo, const git_status_options* options, Counts& counts) {
  git_status_list* raw = nullptr;
  if (int rc = git_status_list_new(&raw, repo, options); rc != 0) {
    counts.error = library_error(rc);
    return;
  }
  StatusListPtr list(raw);
  RepoStatus tally;
  const size_t count = git_status_list_entrycount(list.get());
  for (size_t i = 0; i < count; ++i) {
    const git_status_entry* entry = git_status_byindex(list.get(), i);
    if (entry == nullptr) break;
    classify_status(entry->status, tally);
  }
  counts.modified += tally.modified;
  counts.untracked += tally.untracked;
}

// Counts only the entries under the given top-level names (exact paths).
void count_under(git_repository* repo, git_status_options options, std::vector<std::string> names,
                 Counts& counts) {
  std::vector<char*> paths;
  for (auto& name : names) paths.push_back(name.data());
  options.flags |= GIT_STATUS_OPT_DISABLE_PATHSPEC_MATCH;
  options.pathspec = {paths.data(), paths.size()};
  count_list(repo, &options, counts);
}

// The top-level entries of the working folder and of HEAD's tree.
std::set<std::string> visible_top_level(git_repository* repo) {
  std::set<std::string> names;
  if (DIR* dir = ::opendir(git_repository_workdir(repo))) {
    while (dirent* entry = ::readdir(dir)) {
      std::string_view name = entry->d_name;
      if (name != "." && name != ".." && name != ".git") names.emplace(name);
    }
    ::closedir(dir);
  }
  git_reference* raw_head = nullptr;
  if (git_repository_head(&raw_head, repo) == 0) {
    ReferencePtr head(raw_head);
    git_object* raw_tree = nullptr;
    if (git_reference_peel(&raw_tree, head.get(), GIT_OBJECT_TREE) == 0) {
      ObjectPtr tree(raw_tree);
      auto* as_tree = reinterpret_cast<git_tree*>(tree.get());
      for (size_t i = 0; i < git_tree_entrycount(as_tree); ++i) {
        names.emplace(git_tree_entry_name(git_tree_entry_byindex(as_tree, i)));
      }
    }
  }
  git_error_clear();
  return names;
}

bool worth_splitting(git_repository* repo, unsigned threads) {
  if (threads < 2 || git_repository_is_bare(repo)) return false;
  struct stat info;
  const std::string index_file = std::string(git_repository_path(repo)) + "index";
  return ::stat(index_file.c_str(), &info) == 0 && info.st_size >= kParallelIndexBytes;
}

// The library's default status list, counted. A large working copy is split
// by its top-level entries over a few threads, each with its own repository
// handle and an exact path list; every entry lies under exactly one of them,
// so the sums are those of the one list. Names only the index knows (a
// staged note since deleted from disk) get a list of their own. Ignored
// entries count nowhere and are not collected.
Result<RepoStatus> count_changes(git_repository* repo, const std::string& repo_path) {
  git_status_options options;
  git_status_options_init(&options, GIT_STATUS_OPTIONS_VERSION);
  options.show = GIT_STATUS_SHOW_INDEX_AND_WORKDIR;
  options.flags = GIT_STATUS_OPT_INCLUDE_UNTRACKED | GIT_STATUS_OPT_RECURSE_UNTRACKED_DIRS;

  const unsigned threads = std::min(kMaxThreads, std::max(1u, std::thread::hardware_concurrency()));
  std::vector<Counts> counts(1);
  if (!worth_splitting(repo, threads)) {
    count_list(repo, &options, counts[0]);
  } else {
    const std::set<std::string> names = visible_top_level(repo);
    std::vector<std::vector<std::string>> groups(
        std::min<size_t>(threads, std::max<size_t>(1, names.size())));
    size_t next = 0;
    for (const auto& name : names) groups[next++ % groups.size()].push_back(name);
    counts.resize(groups.size() + 1);

    std::vector<std::thread> workers;
    for (size_t g = 0; g < groups.size(); ++g) {
      workers.emplace_back([&, g] {
        git_repository* raw = nullptr;
        if (int rc = git_repository_open(&raw, repo_path.c_str()); rc != 0) {
          counts[g].error = library_error(rc);
          return;
        }
        RepoPtr own(raw);
        count_under(own.get(), options, std::move(groups[g]), counts[g]);
      });
    }
    // Meanwhile: the names only the index holds.
    git_index* raw_index = nullptr;
    if (int rc = git_repository_index(&raw_index, repo); rc != 0) {
      counts.back().error = library_error(rc);
    } else {
      IndexPtr index(raw_index);
      std::set<std::string> hidden;
      const size_t entries = git_index_entrycount(index.get());
      for (size_t i = 0; i < entries; ++i) {
        const git_index_entry* entry = git_index_get_byindex(index.get(), i);
        if (entry == nullptr) continue;
        std::string_view path = entry->path;
        std::string top(path.substr(0, path.find('/')));
        if (!names.contains(top)) hidden.insert(std::move(top));
      }
      if (!hidden.empty()) count_under(repo, options, {hidden.begin(), hidden.end()}, counts.back());
    }
    for (auto& worker : workers) worker.join();
  }

  RepoStatus status;
  for (auto& part : counts) {
    if (part.error) return fail(std::move(*part.error));
    status.modified += part.modified;
    status.untracked += part.untracked;
  }
  return status;
}

}  // namespace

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
  auto opened = open_repository(repo_path);
  if (!opened) return fail(std::move(opened).error());
  RepoPtr repo = std::move(opened).value();

  RepoStatus status;
  status.branch = head_branch_name(repo.get());

  auto counts = count_changes(repo.get(), repo_path);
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
