// The fast-forward pull and the small routines around it. The system never
// merges: a branch is fast-forwarded or the pull is refused with a message.
#include "commands/git/credentials.h"
#include "commands/git/remote_errors.h"
#include "commands/git/sync_steps.h"

namespace quorvex::git {
namespace {

constexpr unsigned kLocalChangeMask =
    GIT_STATUS_INDEX_NEW | GIT_STATUS_INDEX_MODIFIED | GIT_STATUS_INDEX_DELETED | GIT_STATUS_INDEX_RENAMED |
    GIT_STATUS_INDEX_TYPECHANGE | GIT_STATUS_WT_NEW | GIT_STATUS_WT_MODIFIED | GIT_STATUS_WT_DELETED |
    GIT_STATUS_WT_TYPECHANGE | GIT_STATUS_WT_RENAMED;

// Fetches the branch from origin into FETCH_HEAD.
Result<void> fetch_branch(git_repository* repo, const std::string& branch,
                          const std::optional<std::string>& token, const GithubHosts& hosts) {
  auto origin = find_origin(repo);
  if (!origin) return fail(std::move(origin).error());
  auto callbacks = remote_callbacks(repo, token, hosts);
  if (!callbacks) return fail(std::move(callbacks).error());

  git_fetch_options options;
  git_fetch_options_init(&options, GIT_FETCH_OPTIONS_VERSION);
  options.callbacks = (*callbacks)->callbacks();
  char* refspec = const_cast<char*>(branch.c_str());
  git_strarray refspecs = {&refspec, 1};
  if (int rc = git_remote_fetch(origin->get(), &refspecs, &options, nullptr); rc != 0) {
    GitFailure failure = take_git_failure(rc);
    callbacks->reset();
    origin->reset();
    return recover_remote_step(repo, failure, {"fetch", "origin", branch}, kFetchLabel);
  }
  return {};
}

}  // namespace

Result<std::string> current_branch(git_repository* repo) {
  git_reference* raw = nullptr;
  if (int rc = git_repository_head(&raw, repo); rc != 0) return fail(library_error(rc));
  ReferencePtr head(raw);
  if (git_repository_head_detached(repo) == 1) return fail(AppError::message(kDetachedText));
  const char* shorthand = git_reference_shorthand(head.get());
  if (shorthand == nullptr || !is_valid_utf8(shorthand)) return fail(AppError::message(kDetachedText));
  return std::string(shorthand);
}

Result<bool> has_local_changes(git_repository* repo) {
  git_status_options options;
  git_status_options_init(&options, GIT_STATUS_OPTIONS_VERSION);
  options.show = GIT_STATUS_SHOW_INDEX_AND_WORKDIR;
  options.flags = GIT_STATUS_OPT_INCLUDE_UNTRACKED | GIT_STATUS_OPT_RECURSE_UNTRACKED_DIRS;
  git_status_list* raw = nullptr;
  if (int rc = git_status_list_new(&raw, repo, &options); rc != 0) return fail(library_error(rc));
  StatusListPtr list(raw);
  const size_t count = git_status_list_entrycount(list.get());
  for (size_t i = 0; i < count; ++i) {
    const git_status_entry* entry = git_status_byindex(list.get(), i);
    if (entry == nullptr) break;
    if (entry->status & kLocalChangeMask) return true;
  }
  return false;
}

Result<RemotePtr> find_origin(git_repository* repo) {
  git_remote* raw = nullptr;
  if (git_remote_lookup(&raw, repo, "origin") != 0) return fail(AppError::message(kNoOriginText));
  return RemotePtr(raw);
}

Result<ReferencePtr> set_branch_target(git_reference* reference, const git_oid& id) {
  git_reference* raw = nullptr;
  if (int rc = git_reference_set_target(&raw, reference, &id, "Fast-Forward"); rc != 0)
    return fail(library_error(rc));
  return ReferencePtr(raw);
}

Result<void> map_checkout_error(int result) {
  if (result == 0) return {};
  git_error_clear();
  return fail(AppError::message(kUpdateAtRiskText));
}

Result<void> pull_fast_forward(git_repository* repo, const std::string& branch,
                               const std::optional<std::string>& token, const GithubHosts& hosts) {
  QUORVEX_TRY(fetch_branch(repo, branch, token, hosts));

  git_reference* raw_fetch_head = nullptr;
  if (int rc = git_reference_lookup(&raw_fetch_head, repo, "FETCH_HEAD"); rc != 0)
    return fail(library_error(rc));
  ReferencePtr fetch_head(raw_fetch_head);
  git_annotated_commit* raw_fetched = nullptr;
  if (int rc = git_annotated_commit_from_ref(&raw_fetched, repo, fetch_head.get()); rc != 0) {
    return fail(library_error(rc));
  }
  AnnotatedCommitPtr fetched(raw_fetched);

  git_merge_analysis_t analysis{};
  git_merge_preference_t preference{};
  const git_annotated_commit* heads[] = {fetched.get()};
  if (int rc = git_merge_analysis(&analysis, &preference, repo, heads, 1); rc != 0)
    return fail(library_error(rc));

  if (analysis & GIT_MERGE_ANALYSIS_UP_TO_DATE) return {};
  if (!(analysis & GIT_MERGE_ANALYSIS_FASTFORWARD)) return fail(AppError::message(kDivergedText));

  auto local = has_local_changes(repo);
  if (!local) return fail(std::move(local).error());
  if (*local) return fail(AppError::message(kUpdateAtRiskText));

  const std::string ref_name = "refs/heads/" + branch;
  git_reference* raw_branch = nullptr;
  if (int rc = git_reference_lookup(&raw_branch, repo, ref_name.c_str()); rc != 0)
    return fail(library_error(rc));
  ReferencePtr branch_ref(raw_branch);
  auto moved = set_branch_target(branch_ref.get(), *git_annotated_commit_id(fetched.get()));
  if (!moved) return fail(std::move(moved).error());
  if (int rc = git_repository_set_head(repo, ref_name.c_str()); rc != 0) return fail(library_error(rc));

  // The branch has already moved, so only a forced checkout rewrites the
  // working tree; the local-change check above leaves it nothing to lose.
  git_checkout_options checkout;
  git_checkout_options_init(&checkout, GIT_CHECKOUT_OPTIONS_VERSION);
  checkout.checkout_strategy = GIT_CHECKOUT_FORCE;
  return map_checkout_error(git_checkout_head(repo, &checkout));
}

Result<void> pull_repo(const std::string& repo_path, const std::optional<std::string>& token,
                       const GithubHosts& hosts) {
  ensure_libgit2();
  git_repository* raw = nullptr;
  if (int rc = git_repository_open(&raw, repo_path.c_str()); rc != 0) return fail(library_error(rc));
  RepoPtr repo(raw);
  auto branch = current_branch(repo.get());
  if (!branch) return fail(std::move(branch).error());
  return pull_fast_forward(repo.get(), *branch, token, hosts);
}

}  // namespace quorvex::git
