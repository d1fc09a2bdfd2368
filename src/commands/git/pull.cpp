// The fast-forward pull and the small routines around it. The system never
// merges: a branch is fast-forwarded or the pull is refused with a message.
#include "commands/git/pull.h"

#include <sys/wait.h>

#include "commands/git/credentials.h"
#include "commands/git/filter_driver.h"
#include "commands/git/head.h"
#include "commands/git/local_work.h"
#include "commands/git/process.h"
#include "commands/git/remote_errors.h"
#include "commands/git/sync_recovery.h"
#include "commands/git/sync_steps.h"

namespace quorvex::git {
namespace {

enum class Fetched { Branch, NotOnOrigin };

bool origin_lists_branch(git_remote* origin, const std::string& branch) {
  const git_remote_head** heads = nullptr;
  size_t count = 0;
  if (git_remote_ls(&heads, &count, origin) != 0) {
    git_error_clear();
    return true;  // unknown: let FETCH_HEAD decide
  }
  const std::string wanted = "refs/heads/" + branch;
  for (size_t i = 0; i < count; ++i)
    if (heads[i]->name != nullptr && wanted == heads[i]->name) return true;
  return false;
}

// After the git program's fetch failed: does origin lack the branch? Its
// ls-remote exits with 2 when nothing matched.
bool origin_lacks_branch_cli(git_repository* repo, const std::string& branch) {
  const char* workdir = git_repository_workdir(repo);
  if (workdir == nullptr) return false;
  ProcessRun run;
  run.argv = {"git", "-C", workdir, "ls-remote", "--exit-code", "origin", "refs/heads/" + branch};
  auto ran = run_process(run);
  return ran && WIFEXITED(ran->wait_status) && WEXITSTATUS(ran->wait_status) == 2;
}

// Fetches the branch from origin into FETCH_HEAD, unless origin has no
// branch of that name yet.
Result<Fetched> fetch_branch(git_repository* repo, const std::string& branch,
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
    auto recovered = recover_remote_step(repo, failure, {"fetch", "origin", branch}, kFetchLabel);
    if (recovered) return Fetched::Branch;
    if (lacks_tls_stream(failure.message) && origin_lacks_branch_cli(repo, branch))
      return Fetched::NotOnOrigin;
    return fail(std::move(recovered).error());
  }
  return origin_lists_branch(origin->get(), branch) ? Fetched::Branch : Fetched::NotOnOrigin;
}

}  // namespace

Result<void> pull_fast_forward(git_repository* repo, const std::string& branch,
                               const std::optional<std::string>& token, const GithubHosts& hosts,
                               SyncLock* journal, const std::vector<std::string>& nested) {
  auto fetch = fetch_branch(repo, branch, token, hosts);
  if (!fetch) return fail(std::move(fetch).error());
  // A branch origin does not have yet: nothing to pull; the push makes it.
  if (*fetch == Fetched::NotOnOrigin) return {};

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
  auto incoming = incoming_paths(repo, *git_annotated_commit_id(fetched.get()));
  if (!incoming) return fail(std::move(incoming).error());
  if (meets_nested(*incoming, nested)) return fail(AppError::message(kUpdateAtRiskText));
  QUORVEX_TRY(refuse_unusable_drivers(repo, *incoming, GIT_FILTER_TO_WORKTREE));

  const std::string ref_name = "refs/heads/" + branch;
  git_reference* raw_branch = nullptr;
  if (int rc = git_reference_lookup(&raw_branch, repo, ref_name.c_str()); rc != 0)
    return fail(library_error(rc));
  ReferencePtr branch_ref(raw_branch);
  const git_oid* base = git_reference_target(branch_ref.get());
  if (base == nullptr) return fail(library_error(-1));
  const git_oid base_id = *base;
  const git_oid target = *git_annotated_commit_id(fetched.get());
  auto target_commit = lookup_object(repo, target, GIT_OBJECT_COMMIT);
  if (!target_commit) return fail(std::move(target_commit).error());
  if (journal) journal->note_target(target);

  // Index and working tree first, the branch only once they hold the
  // fetched commit: as `git merge --ff-only` does, a checkout that fails
  // leaves the branch where it was, and whatever it wrote is taken back.
  // The local-change check above leaves the safe checkout nothing to refuse
  // but a file that arrived meanwhile.
  git_checkout_options checkout;
  git_checkout_options_init(&checkout, GIT_CHECKOUT_OPTIONS_VERSION);
  checkout.checkout_strategy = GIT_CHECKOUT_SAFE;
  Result<void> moved = map_checkout_error(git_checkout_tree(repo, target_commit->get(), &checkout));
  if (moved) {
    if (int rc = git_repository_set_head(repo, ref_name.c_str()); rc != 0) moved = fail(library_error(rc));
  }
  if (moved) {
    auto set = set_branch_target(branch_ref.get(), target);
    if (!set) moved = fail(std::move(set).error());
  }
  if (!moved) {
    auto taken_back = take_back_checkout(repo, base_id, target);
    if (taken_back) return moved;
    // Left for the next sync, which takes the rest back before anything.
    if (journal) journal->keep();
    return fail(half_written_update(moved.error(), false));
  }
  if (journal) journal->note_fast_forwarded();
  return {};
}

Result<void> pull_repo(const std::string& repo_path, const std::optional<std::string>& token,
                       const GithubHosts& hosts) {
  auto sync = start_sync(repo_path);
  if (!sync) return fail(std::move(sync).error());
  auto pulled =
      pull_fast_forward(sync->repo.get(), sync->branch, token, hosts, &sync->lock, sync->work.nested);
  recreate_folders(sync->workdir, folders_to_keep(sync->repo.get(), sync->base, sync->folders));
  return pulled;
}

}  // namespace quorvex::git
