// The lock that keeps two syncs of one repository (in any two processes)
// from running at once, and the journal a sync keeps in it so that the next
// sync can put right what a killed one left: the stash it made, a
// fast-forward it did not finish, folders it removed.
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
  // Keeps the killed sync's journal for the next sync to try again, as if
  // written now.
  void keep();

  // The sync has begun: from here on it may take libgit2's or its own
  // lock files (the index's stat refresh), which the next sync then knows
  // to be stale.
  void note_started();
  void note_base(const git_oid& head);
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

// Puts right what the killed sync of `journal` left, before anything else
// happens: finishes its fast-forward where the working tree still holds the
// old commit's files, restores the stash entry it made (or drops it when the
// working tree already holds its work), removes lock files of libgit2 that
// it left, and makes its folders again. When the entry cannot be restored
// cleanly nothing more is changed and the answer is the failed-restore
// message; the entry stays.
Result<void> recover_interrupted_sync(git_repository* repo, const SyncJournal& journal);

}  // namespace quorvex::git
