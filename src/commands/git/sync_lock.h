// The lock that keeps two syncs of one repository (in any two processes)
// from running at once, and the journal a sync keeps in it so that the next
// sync can put right what a killed or failed one left: the stash it made, a
// fast-forward it did not finish or could not take back, folders it removed.
//
// The lock is an flock on .git/quorvex-sync.lock, held for the life of the
// SyncLock and released by the system when its process dies, so a lock can
// never be stale; what survives a killed sync is the journal in that file.
// The journal is appended to between steps and emptied when the sync ends,
// so a file with content at acquisition is the record of a killed sync.
#pragma once

#include <git2.h>

#include <optional>
#include <string>
#include <vector>

#include "commands/git/git_handles.h"
#include "support/fs/unique_fd.h"

namespace quorvex::git {

inline constexpr const char* kSyncBusyText = "另一个同步正在进行中，请等待它完成后再重试。";

// What a sync wrote in its journal, in the order it wrote it.
struct SyncJournal {
  std::optional<git_oid> base;          // HEAD when the sync began
  std::string branch;                   // the branch HEAD was on
  bool stash_planned = false;           // the auto-stash was about to be made
  std::optional<git_oid> stash_before;  // refs/stash before it (none when empty)
  std::optional<git_oid> stash;         // the entry it made
  std::optional<git_oid> target;        // the commit the branch was moving to
  bool fast_forwarded = false;          // the checkout of the target ended
  bool restored = false;                // the entry was restored and dropped
  std::vector<std::string> folders;     // every folder before the sync
  long long written_ns = 0;             // when the journal was last written
};

class SyncLock {
 public:
  // Takes the lock of the repository, or fails with the busy message while
  // another sync holds it.
  static Result<SyncLock> acquire(git_repository* repo);
  SyncLock(SyncLock&& other) noexcept = default;
  SyncLock& operator=(SyncLock&&) = delete;
  SyncLock(const SyncLock&) = delete;
  ~SyncLock();

  // The journal of a killed sync found at acquisition.
  const std::optional<SyncJournal>& interrupted() const { return interrupted_; }
  // Forgets the killed sync's journal once its work is put right.
  void clear();
  // Keeps the journal (a killed sync's, or this one's when it could not put
  // the repository right itself) for the next sync to finish, as if written
  // now.
  void keep();
  bool kept() const { return keep_; }

  // The sync has begun: from here on it may take libgit2's or its own
  // lock files (the index's stat refresh), which the next sync then knows
  // to be stale.
  void note_started();
  void note_base(const git_oid& head);
  void note_branch(const std::string& branch);
  void note_folders(const std::vector<std::string>& folders);
  void note_stash_planned(const std::optional<git_oid>& stash_before);
  void note_stash(const git_oid& stash);
  void note_target(const git_oid& target);
  void note_fast_forwarded();
  void note_restored();

 private:
  explicit SyncLock(fs::UniqueFd fd) : fd_(std::move(fd)) {}
  void append(std::string_view key, std::string_view value);

  fs::UniqueFd fd_;
  bool keep_ = false;
  std::optional<SyncJournal> interrupted_;
};

// Puts right what the killed or failed sync of `journal` left, before
// anything else happens: finishes its fast-forward where the branch moved
// and the working tree still holds the old commit's files, takes back the
// files a checkout wrote where the branch did not move, restores the stash
// entry it made (or drops it when the working tree already holds its work),
// removes the lock files of libgit2 that only it can have left, and makes
// its folders again. When the entry cannot be restored cleanly nothing more
// is changed and the answer is the failed-restore message; the entry stays.
Result<void> recover_interrupted_sync(git_repository* repo, const SyncJournal& journal);

// Takes back what a checkout from `base` to `target` wrote while the branch
// stayed at `base`: each path the two commits differ in that holds the
// target's version (whole or cut short) or was removed goes back to the
// base's version, in the working tree and the index; a path holding
// anything else is the user's and keeps its file. Fails with the library's
// error when a path cannot be put back.
Result<void> take_back_checkout(git_repository* repo, const git_oid& base, const git_oid& target);

// "<path> 已存在" for the first lock file of libgit2's that a sync of
// `branch` needs and finds taken (the index, HEAD, the branch, the stash).
Result<void> refuse_held_locks(git_repository* repo, const std::string& branch);

}  // namespace quorvex::git
