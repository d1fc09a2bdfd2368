// The lock that keeps two syncs of one repository (in any two processes)
// from running at once, and the owner of the journal (sync_journal.h) the
// sync keeps in it.
//
// The lock is an flock on .git/quorvex-sync.lock, held for the life of the
// SyncLock and released by the system when its process dies, so a lock can
// never be stale; what survives a killed sync is the journal in that file.
// The journal is appended to between steps and emptied when the sync ends,
// so a file with content at acquisition is the record of a killed sync. A
// journal write that fails is written to the error output and the sync goes
// on: the record matters only if this process is killed before the end.
#pragma once

#include <git2.h>

#include <optional>
#include <string>
#include <vector>

#include "commands/git/git_handles.h"
#include "commands/git/sync_journal.h"
#include "support/fs/unique_fd.h"

namespace quorvex::git {

inline constexpr const char* kSyncBusyText = "另一个同步正在进行中，请等待它完成后再重试。";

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
  void record(std::string_view step, std::string_view records);

  fs::UniqueFd fd_;
  bool keep_ = false;
  std::optional<SyncJournal> interrupted_;
};

}  // namespace quorvex::git
