#include "commands/git/sync_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

namespace quorvex::git {
namespace {

constexpr const char* kLockName = "quorvex-sync.lock";

}  // namespace

Result<SyncLock> SyncLock::acquire(git_repository* repo) {
  const std::string path = std::string(git_repository_path(repo)) + kLockName;
  quorvex::fs::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!fd) return fail(AppError::io_errno(errno));
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    int error = errno;
    if (error == EWOULDBLOCK) return fail(AppError::message(kSyncBusyText));
    return fail(AppError::io_errno(error));
  }
  SyncLock lock(std::move(fd));
  auto journal = read_journal(lock.fd_.get());
  if (!journal) return fail(std::move(journal).error());
  lock.interrupted_ = std::move(*journal);
  return lock;
}

SyncLock::~SyncLock() {
  // An empty journal: this sync ended, nothing to put right. Closing the
  // descriptor releases the lock. One that cannot be emptied makes the next
  // sync recover a finished one, which finds nothing left to do.
  if (!fd_ || keep_) return;
  if (auto emptied = empty_journal(fd_.get()); !emptied) report_journal_failure("empty", emptied.error());
}

void SyncLock::keep() {
  keep_ = true;
  // Undated, the next sync would take the lock files made since the last
  // record for its own; it then leaves them to their owner.
  if (auto dated = date_journal(fd_.get()); !dated) report_journal_failure("keep", dated.error());
}

void SyncLock::clear() {
  interrupted_.reset();
  if (auto emptied = empty_journal(fd_.get()); !emptied) report_journal_failure("clear", emptied.error());
}

void SyncLock::record(std::string_view step, std::string_view records) {
  if (auto appended = append_journal(fd_.get(), records); !appended)
    report_journal_failure(step, appended.error());
}

void SyncLock::note_started() {
  record("started", journal_record("started", ""));
}
void SyncLock::note_base(const git_oid& head) {
  record("base", journal_record("base", head));
}
void SyncLock::note_branch(const std::string& branch) {
  record("branch", journal_record("branch", branch));
}
void SyncLock::note_folders(const std::vector<std::string>& folders) {
  std::string records;
  for (const auto& folder : folders) records += journal_record("folder", folder);
  record("folder", records);
}
void SyncLock::note_stash_planned(const std::optional<git_oid>& stash_before) {
  record("stash-planned", stash_before ? journal_record("stash-planned", *stash_before)
                                       : journal_record("stash-planned", "none"));
}
void SyncLock::note_stash(const git_oid& stash) {
  record("stash", journal_record("stash", stash));
}
void SyncLock::note_target(const git_oid& target) {
  record("target", journal_record("target", target));
}
void SyncLock::note_fast_forwarded() {
  record("fast-forwarded", journal_record("fast-forwarded", ""));
}
void SyncLock::note_restored() {
  record("restored", journal_record("restored", ""));
}

}  // namespace quorvex::git
