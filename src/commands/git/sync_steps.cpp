// The steps both syncs (the pull and the commit-and-push sequence) begin
// with and share: the lock and its recovery, the refusals before anything
// moves, the status lists, and the messages of their failures.
#include "commands/git/sync_steps.h"

#include "commands/git/filter_driver.h"
#include "commands/git/head.h"
#include "commands/git/local_work.h"
#include "commands/git/sync_recovery.h"

namespace quorvex::git {

// On a failed recovery, keep() is called and clear() is not, and the recovery's error is returned.
// Only after a successful recovery is clear() called and the sync allowed to go on.
Result<SyncLock> begin_sync(git_repository* repo) {
  auto lock = SyncLock::acquire(repo);
  if (!lock) return lock;
  if (const auto& interrupted = lock->interrupted()) {
    auto recovered = recover_interrupted_sync(repo, *interrupted);
    if (!recovered) {
      lock->keep();
      return fail(std::move(recovered).error());
    }
    lock->clear();
  }
  lock->note_started();
  return lock;
}

// The order matters: recovery runs inside begin_sync before any refusal looks at the repository.
// The branch is noted before refuse_held_locks, which needs it to name the branch's lock file.
// Everything the sync will store is checked against the filter drivers before anything moves.
Result<SyncStart> start_sync(const std::string& repo_path) {
  auto opened = open_repository(repo_path);
  if (!opened) return fail(std::move(opened).error());
  RepoPtr repo = std::move(opened).value();
  auto lock = begin_sync(repo.get());
  if (!lock) return fail(std::move(lock).error());
  QUORVEX_TRY(refuse_unfinished_operation(repo.get()));
  auto branch = current_branch(repo.get());
  if (!branch) return fail(std::move(branch).error());
  lock->note_branch(*branch);
  QUORVEX_TRY(refuse_held_locks(repo.get(), *branch));
  auto work = prepare_local_work(repo.get());
  if (!work) return fail(std::move(work).error());
  // Everything the stash and the commit will turn into blobs.
  std::vector<std::string> to_store = work->changes.tracked;
  to_store.insert(to_store.end(), work->changes.untracked.begin(), work->changes.untracked.end());
  // Untracked files are checked too, because the stash and the commit both turn them into blobs.
  QUORVEX_TRY(refuse_unusable_drivers(repo.get(), to_store, GIT_FILTER_TO_ODB));

  const char* root = git_repository_workdir(repo.get());
  // git_repository_workdir gives null for a bare repository, which becomes an empty string here.
  std::string workdir = root ? root : "";
  auto folders = list_folders(workdir);
  auto base = head_commit(repo.get());
  // Only a base that was read is noted. When it was not, no base goes into the journal.
  if (base) lock->note_base(*base);
  lock->note_folders(folders);
  return SyncStart{std::move(repo),
                   std::move(*lock),
                   std::move(*branch),
                   std::move(*work),
                   std::move(workdir),
                   std::move(folders),
                   base};
}

Result<StatusListPtr> status_with_untracked(git_repository* repo, Submodules submodules) {
  git_status_options options;
  git_status_options_init(&options, GIT_STATUS_OPTIONS_VERSION);
  options.show = GIT_STATUS_SHOW_INDEX_AND_WORKDIR;
  // Recursing untracked folders lists each new file on its own instead of its folder.
  options.flags = GIT_STATUS_OPT_INCLUDE_UNTRACKED | GIT_STATUS_OPT_RECURSE_UNTRACKED_DIRS;
  if (submodules == Submodules::LeftOut) options.flags |= GIT_STATUS_OPT_EXCLUDE_SUBMODULES;
  git_status_list* raw = nullptr;
  if (int rc = git_status_list_new(&raw, repo, &options); rc != 0) return fail(library_error(rc));
  return StatusListPtr(raw);
}

// Stops at the first entry with a bit in kLocalChangeMask. Entries whose bits all fall outside it,
// such as conflicts, do not count, and an empty list gives false.
Result<bool> has_local_changes(git_repository* repo) {
  auto listed = status_with_untracked(repo);
  if (!listed) return fail(std::move(listed).error());
  StatusListPtr list = std::move(listed).value();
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
  // Any nonzero code from the lookup, not only a missing remote, becomes the no-origin message.
  if (git_remote_lookup(&raw, repo, "origin") != 0) return fail(AppError::message(kNoOriginText));
  return RemotePtr(raw);
}

// "Fast-Forward" is the reflog message. libgit2 returns a new reference object for the moved
// branch and leaves `reference` describing the old target.
Result<ReferencePtr> set_branch_target(git_reference* reference, const git_oid& id) {
  git_reference* raw = nullptr;
  if (int rc = git_reference_set_target(&raw, reference, &id, "Fast-Forward"); rc != 0)
    return fail(library_error(rc));
  return ReferencePtr(raw);
}

// A checkout refused for a file in the way is the update at risk; one that
// failed to write (a full disk, a file it may not replace) says so.
Result<void> map_checkout_error(int result) {
  if (result == 0) return {};
  // Every code other than the two conflict codes keeps the library's own error.
  if (result != GIT_ECONFLICT && result != GIT_EMERGECONFLICT) return fail(library_error(result));
  // The library's message is cleared because the update-at-risk text replaces it.
  git_error_clear();
  return fail(AppError::message(kUpdateAtRiskText));
}

AppError half_written_update(const AppError& cause, bool stashed) {
  std::string text =
      "拉取远端更新时写入工作区失败（" + cause.text() +
      "），已写入的文件未能全部撤回；分支仍在原来的提交上。解决这个问题后再次同步，会先把工作区恢复原样。";
  // The stash sentence is added only when this sync made a stash entry; it names that entry by
  // kAutoStashMessage.
  if (stashed) text += std::string("在那之前，本地修改保存在 stash 条目 ") + kAutoStashMessage + " 中。";
  return AppError::message(std::move(text));
}

AppError stash_kept(const AppError& cause) {
  return AppError::message("自动暂存本地修改失败（" + cause.text() +
                           "），且未能把修改全部放回工作区。本地修改保存在 stash 条目 " + kAutoStashMessage +
                           " 中，请在命令行执行 `git stash list` / `git stash pop` 后手动处理。");
}
}  // namespace quorvex::git
