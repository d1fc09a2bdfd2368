// The steps both syncs (the pull and the commit-and-push sequence) begin
// with and share. Each runs on a repository the calling command opened and
// owns; none keeps state.
#pragma once

#include <optional>
#include <string>

#include "commands/git/git_commands.h"
#include "commands/git/git_handles.h"
#include "commands/git/local_work.h"
#include "commands/git/sync_lock.h"
#include "foundation/settings.h"
#include "support/text/utf8.h"

namespace quorvex::git {

inline constexpr const char* kDetachedText =
    "当前仓库处于 detached HEAD，无法自动同步。请先切换到一个本地分支。";
inline constexpr const char* kNoOriginText =
    "当前仓库未配置远程 origin，无法同步。请先执行 `git remote add origin <url>`。";
inline constexpr const char* kDivergedText =
    "本地与远端分支已分叉，无法自动同步。请先在命令行完成 rebase/merge 后再重试。";
inline constexpr const char* kUpdateAtRiskText =
    "远端有新提交，但本地工作区存在冲突风险，未能自动更新。请先提交或暂存本地修改后再重试。";
inline constexpr const char* kRestoreFailedText =
    "远端更新已拉取，但恢复本地修改时发生冲突。请在命令行执行 `git stash list` / `git stash pop` "
    "后手动处理。";
inline constexpr const char* kAutoStashMessage = "quorvex-auto-sync";
// Follows the lock file's path, ".git/index.lock".
inline constexpr const char* kLockHeldText =
    " 已存在：可能有另一个程序（例如 "
    "git）正在使用这个仓库，无法同步。请等它结束后再试；若确认没有程序在使用，"
    "可删除这个文件后重试。";

// A fast-forward's checkout failed and what it wrote could not all be taken
// back: the cause, that the branch did not move, that the next sync puts the
// working tree right, and where the local work waits meanwhile.
AppError half_written_update(const AppError& cause, bool stashed);
// The stash could not empty the working tree and could not put all of it
// back either: the cause, and the entry the work is in.
AppError stash_kept(const AppError& cause);

// has_local_changes: any status entry with one of these bits.
inline constexpr unsigned kLocalChangeMask =
    GIT_STATUS_INDEX_NEW | GIT_STATUS_INDEX_MODIFIED | GIT_STATUS_INDEX_DELETED | GIT_STATUS_INDEX_RENAMED |
    GIT_STATUS_INDEX_TYPECHANGE | GIT_STATUS_WT_NEW | GIT_STATUS_WT_MODIFIED | GIT_STATUS_WT_DELETED |
    GIT_STATUS_WT_TYPECHANGE | GIT_STATUS_WT_RENAMED;

// libgit2's status list of index and working tree against HEAD, untracked
// folders walked to their files, ignored entries not collected. The sync's
// own lists leave submodules out, as the git program's stash and
// fast-forward do: work inside a submodule belongs to it and neither blocks
// the sync nor goes into its stash.
enum class Submodules { LeftOut, Listed };
Result<StatusListPtr> status_with_untracked(git_repository* repo,
                                            Submodules submodules = Submodules::LeftOut);
Result<bool> has_local_changes(git_repository* repo);
Result<RemotePtr> find_origin(git_repository* repo);
// The sync lock of the repository, with whatever a killed sync left put
// right first; the busy or failed-restore message otherwise.
Result<SyncLock> begin_sync(git_repository* repo);

// What both syncs hold from their first step on. Members end in reverse
// order, so the lock is released before the repository is closed.
struct SyncStart {
  RepoPtr repo;
  SyncLock lock;
  std::string branch;
  LocalWork work;
  std::string workdir;
  std::vector<std::string> folders;  // put back whatever ends the sync
  std::optional<git_oid> base;       // HEAD when it began
};
// Opens the repository and takes its sync lock, refuses an unfinished
// operation, a detached head or a lock file of libgit2's held, reads the local work to keep, and notes the
// base commit and the folders in the lock's journal before anything moves.
Result<SyncStart> start_sync(const std::string& repo_path);
Result<ReferencePtr> set_branch_target(git_reference* reference, const git_oid& id);
Result<void> map_checkout_error(int result);

}  // namespace quorvex::git
