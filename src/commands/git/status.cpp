// repo_status: branch, ahead/behind of origin/<branch> as last fetched, and
// the changed and new counts. Reads only; never touches the network.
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
  if (shorthand == nullptr || !is_valid_utf8(shorthand)) return "(detached)";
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
  ensure_libgit2();
  git_repository* raw_repo = nullptr;
  if (int rc = git_repository_open(&raw_repo, repo_path.c_str()); rc != 0) return fail(library_error(rc));
  RepoPtr repo(raw_repo);

  RepoStatus status;
  status.branch = head_branch_name(repo.get());

  // The library's defaults: untracked folders walked to their files,
  // ignored entries listed (and counted nowhere).
  git_status_list* raw_list = nullptr;
  if (int rc = git_status_list_new(&raw_list, repo.get(), nullptr); rc != 0) return fail(library_error(rc));
  StatusListPtr list(raw_list);
  const size_t count = git_status_list_entrycount(list.get());
  for (size_t i = 0; i < count; ++i) {
    const git_status_entry* entry = git_status_byindex(list.get(), i);
    if (entry == nullptr) break;
    classify_status(entry->status, status);
  }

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
