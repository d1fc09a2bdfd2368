/*
 * Turns sync journal records into bytes and back, working on a file descriptor the caller already
 * holds. Writers build "key\0value\0" records with journal_record and add them with
 * append_journal, one pwrite at the file's end. read_journal reads the whole file and parses it
 * into a SyncJournal, taking written_ns from the file's modification time. empty_journal truncates
 * the file, and date_journal moves that time to now.
 */
#include "commands/git/sync_journal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace quorvex::git {
namespace {

// Only a value of exactly GIT_OID_HEXSZ hex digits gives an id; anything else, such as the "none"
// written for an empty refs/stash, gives none.
std::optional<git_oid> parse_oid(std::string_view text) {
  git_oid id;
  if (text.size() != GIT_OID_HEXSZ || git_oid_fromstrn(&id, text.data(), text.size()) != 0)
    return std::nullopt;
  return id;
}

// Nanoseconds since the epoch: 2 s and 5 ns give 2000000005.
long long mtime_ns(const struct stat& info) {
  return static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec;
}

// Each pass needs two NULs after `at`, so a final record missing either is dropped by the break.
// Unknown keys such as "started" are skipped, a repeated key keeps its last value, and folders
// collect in order.
SyncJournal parse_journal(std::string_view bytes) {
  SyncJournal journal;
  size_t at = 0;
  while (at < bytes.size()) {
    size_t key_end = bytes.find('\0', at);
    if (key_end == std::string_view::npos) break;
    size_t value_end = bytes.find('\0', key_end + 1);
    if (value_end == std::string_view::npos) break;
    std::string_view key = bytes.substr(at, key_end - at);
    std::string_view value = bytes.substr(key_end + 1, value_end - key_end - 1);
    at = value_end + 1;
    if (key == "base")
      journal.base = parse_oid(value);
    else if (key == "branch")
      journal.branch = value;
    else if (key == "stash-planned") {
      // Set even for "none", so stash_planned with an empty stash_before means refs/stash had no
      // entry.
      journal.stash_planned = true;
      journal.stash_before = parse_oid(value);
    } else if (key == "stash")
      journal.stash = parse_oid(value);
    else if (key == "target")
      journal.target = parse_oid(value);
    else if (key == "fast-forwarded")
      journal.fast_forwarded = true;
    else if (key == "restored")
      journal.restored = true;
    else if (key == "folder")
      journal.folders.emplace_back(value);
  }
  return journal;
}

}  // namespace

std::string journal_record(std::string_view key, std::string_view value) {
  std::string record;
  record.append(key).push_back('\0');
  record.append(value).push_back('\0');
  return record;
}

std::string journal_record(std::string_view key, const git_oid& id) {
  char text[GIT_OID_HEXSZ + 1];
  // git_oid_tostr writes the hex digits plus a terminating NUL, hence the extra byte.
  git_oid_tostr(text, sizeof text, &id);
  return journal_record(key, text);
}

Result<std::optional<SyncJournal>> read_journal(int fd) {
  struct stat info;
  if (::fstat(fd, &info) != 0) return fail(AppError::io_errno(errno));
  // An empty file is no journal at all, not a journal without records.
  if (info.st_size == 0) return std::optional<SyncJournal>();
  std::string bytes(static_cast<size_t>(info.st_size), '\0');
  size_t got = 0;
  // EINTR retries the read; a zero read means the file shrank after fstat, and resize keeps only
  // what was read.
  while (got < bytes.size()) {
    ssize_t n = ::pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(AppError::io_errno(errno));
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  bytes.resize(got);
  SyncJournal journal = parse_journal(bytes);
  journal.written_ns = mtime_ns(info);
  return std::optional<SyncJournal>(std::move(journal));
}

Result<void> append_journal(int fd, std::string_view records) {
  // Returns before any write, so an empty run leaves the modification time unchanged.
  if (records.empty()) return {};
  struct stat info;
  if (::fstat(fd, &info) != 0) return fail(AppError::io_errno(errno));
  // One write: a kill cuts at most this last run short, which the reader
  // leaves out.
  ssize_t wrote = ::pwrite(fd, records.data(), records.size(), info.st_size);
  if (wrote < 0) return fail(AppError::io_errno(errno));
  // A short write counts as a failure and is reported as ENOSPC.
  if (static_cast<size_t>(wrote) != records.size()) return fail(AppError::io_errno(ENOSPC));
  return {};
}

Result<void> empty_journal(int fd) {
  if (::ftruncate(fd, 0) != 0) return fail(AppError::io_errno(errno));
  return {};
}

Result<void> date_journal(int fd) {
  // A null times pointer sets both access and modification times to now, which read_journal later
  // returns as written_ns.
  if (::futimens(fd, nullptr) != 0) return fail(AppError::io_errno(errno));
  return {};
}

void report_journal_failure(std::string_view step, const AppError& error) {
  std::fprintf(stderr, "quorvex: sync journal: %.*s: %s\n", static_cast<int>(step.size()), step.data(),
               error.text().c_str());
}

}  // namespace quorvex::git
