#include "commands/git/sync_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "commands/git/local_work.h"
#include "commands/git/sync_steps.h"

namespace quorvex::git {
namespace {

namespace fs = std::filesystem;

constexpr const char* kLockName = "quorvex-sync.lock";

std::string hex(const git_oid& id) {
  char text[GIT_OID_HEXSZ + 1];
  git_oid_tostr(text, sizeof text, &id);
  return text;
}

std::optional<git_oid> parse_oid(std::string_view text) {
  git_oid id;
  if (text.size() != GIT_OID_HEXSZ || git_oid_fromstrn(&id, text.data(), text.size()) != 0)
    return std::nullopt;
  return id;
}

long long mtime_ns(const struct stat& info) {
  return static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec;
}

// When the file was made or last changed; unlike its modification time no
// one can set it back (the index's stat refresh dates its lock file back).
long long ctime_ns(const struct stat& info) {
  return static_cast<long long>(info.st_ctim.tv_sec) * 1000000000LL + info.st_ctim.tv_nsec;
}

// The journal is "key\0value\0" pairs; a pair cut short by the kill is
// ignored.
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

std::optional<git_oid> head_commit(git_repository* repo) {
  git_oid id;
  if (git_reference_name_to_id(&id, repo, "HEAD") != 0) {
    git_error_clear();
    return std::nullopt;
  }
  return id;
}

TreePtr commit_tree(git_repository* repo, const git_oid& commit_id) {
  git_commit* raw_commit = nullptr;
  if (git_commit_lookup(&raw_commit, repo, &commit_id) != 0) return TreePtr();
  CommitPtr commit(raw_commit);
  git_tree* raw_tree = nullptr;
  if (git_commit_tree(&raw_tree, commit.get()) != 0) return TreePtr();
  return TreePtr(raw_tree);
}

std::optional<git_oid> blob_at(git_tree* tree, const std::string& path) {
  auto entry = find_tree_entry(tree, path);
  if (!entry || git_tree_entry_type(entry.get()) != GIT_OBJECT_BLOB) return std::nullopt;
  return *git_tree_entry_id(entry.get());
}

// The blob id the working tree's file would get, or none without a file.
std::optional<git_oid> worktree_blob(git_repository* repo, const std::string& workdir,
                                     const std::string& path) {
  struct stat info;
  if (::lstat((workdir + path).c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return std::nullopt;
  git_oid id;
  if (git_repository_hashfile(&id, repo, (workdir + path).c_str(), GIT_OBJECT_BLOB, nullptr) != 0) {
    git_error_clear();
    // Present but unreadable: never equal to anything.
    git_oid_fromstr(&id, "ffffffffffffffffffffffffffffffffffffffff");
  }
  return id;
}

// A checkout writes a file by truncating it and writing the blob's checked
// out form: a kill in between leaves a strict beginning of that form.
bool half_written(git_repository* repo, const std::string& workdir, const std::string& path,
                  const std::optional<git_oid>& blob_id) {
  if (!blob_id) return false;
  std::error_code error;
  const auto size = fs::file_size(fs::path(workdir) / path, error);
  if (error || !fs::is_regular_file(fs::symlink_status(fs::path(workdir) / path, error))) return false;
  git_blob* raw = nullptr;
  if (git_blob_lookup(&raw, repo, &*blob_id) != 0) {
    git_error_clear();
    return false;
  }
  BlobPtr blob(raw);
  OwnedBuf filtered;
  const git_buf& form = filtered.buf;
  git_blob_filter_options options;
  git_blob_filter_options_init(&options, GIT_BLOB_FILTER_OPTIONS_VERSION);
  if (git_blob_filter(&filtered.buf, blob.get(), path.c_str(), &options) != 0) {
    git_error_clear();
    return false;
  }
  bool prefix = false;
  if (size < form.size) {
    std::string bytes(size, '\0');
    quorvex::fs::UniqueFd fd(::open((workdir + path).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd) {
      prefix = ::read(fd.get(), bytes.data(), bytes.size()) == static_cast<ssize_t>(size) &&
               std::memcmp(bytes.data(), form.ptr, size) == 0;
    }
  }
  return prefix;
}

bool same(const std::optional<git_oid>& a, const std::optional<git_oid>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || git_oid_equal(&*a, &*b);
}

// A forced checkout of `tree` limited to exactly `paths`.
void checkout_paths(git_repository* repo, git_tree* tree, const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  auto object = lookup_object(repo, *git_tree_id(tree), GIT_OBJECT_TREE);
  if (!object) return;  // the library's error is read and cleared
  std::vector<char*> pointers;
  for (const auto& path : paths) pointers.push_back(const_cast<char*>(path.c_str()));
  git_checkout_options options;
  git_checkout_options_init(&options, GIT_CHECKOUT_OPTIONS_VERSION);
  options.checkout_strategy = GIT_CHECKOUT_FORCE | GIT_CHECKOUT_DISABLE_PATHSPEC_MATCH;
  options.paths = {pointers.data(), pointers.size()};
  git_checkout_tree(repo, object->get(), &options);
  git_error_clear();
}

// The lock files of libgit2's that a sync's steps take, relative to .git.
std::vector<std::string> library_lock_names(const std::string& branch) {
  std::vector<std::string> names = {"index.lock",     "HEAD.lock",           "FETCH_HEAD.lock",
                                    "ORIG_HEAD.lock", "packed-refs.lock",    "refs/stash.lock",
                                    "logs/HEAD.lock", "logs/refs/stash.lock"};
  if (!branch.empty()) {
    for (const char* prefix :
         {"refs/heads/", "logs/refs/heads/", "refs/remotes/origin/", "logs/refs/remotes/origin/"})
      names.push_back(prefix + branch + ".lock");
  }
  return names;
}

bool is_git_program(const std::string& comm) {
  return comm == "git" || comm.starts_with("git-");
}

// Whether a program other than this one may be at work in the repository
// now: a git process whose working folder is inside it (a `git commit`
// waiting for its editor holds the index lock with no file open), or any
// process holding one of `locks` open. Only this process's own processes
// can be seen without privileges, which covers the user's own git.
bool another_program_at_work(const std::string& workdir, const std::string& git_dir,
                             const std::vector<fs::path>& locks) {
  std::error_code error;
  const std::string self = std::to_string(::getpid());
  auto inside = [](const std::string& folder, const std::string& root) {
    return !root.empty() && (folder + "/").starts_with(root);
  };
  for (auto it = fs::directory_iterator("/proc", error); !error && it != fs::directory_iterator();
       it.increment(error)) {
    const std::string pid = it->path().filename().string();
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos || pid == self) continue;
    std::string comm;
    if (quorvex::fs::UniqueFd fd(::open((it->path() / "comm").c_str(), O_RDONLY | O_CLOEXEC)); fd) {
      char text[64];
      ssize_t got = ::read(fd.get(), text, sizeof text);
      if (got > 0) comm.assign(text, static_cast<size_t>(got));
      while (!comm.empty() && comm.back() == '\n') comm.pop_back();
    }
    std::error_code ignored;
    if (is_git_program(comm)) {
      const std::string cwd = fs::read_symlink(it->path() / "cwd", ignored).string();
      if (!cwd.empty() && (inside(cwd, workdir) || inside(cwd, git_dir))) return true;
    }
    for (auto fd = fs::directory_iterator(it->path() / "fd", ignored);
         !ignored && fd != fs::directory_iterator(); fd.increment(ignored)) {
      std::error_code unreadable;
      const fs::path target = fs::read_symlink(fd->path(), unreadable);
      for (const auto& lock : locks)
        if (!unreadable && target == lock) return true;
    }
  }
  return false;
}

std::string real_folder(const char* path) {
  if (path == nullptr) return {};
  char* resolved = ::realpath(path, nullptr);
  if (resolved == nullptr) return {};
  std::string folder = resolved;
  ::free(resolved);
  return folder + "/";
}

// The lock files of libgit2's that the killed sync can be proved to have
// left: of the names its steps take, made since its journal was last
// written (a step holds them only between two journal entries), while no
// other program is at work in the repository that could own them. Anything
// else stays for its owner; a sync it then blocks names it.
void remove_stale_library_locks(git_repository* repo, const SyncJournal& journal) {
  const fs::path git_dir = git_repository_path(repo);
  std::vector<fs::path> candidates;
  for (const auto& name : library_lock_names(journal.branch)) {
    const fs::path path = git_dir / name;
    struct stat info;
    if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ctime_ns(info) >= journal.written_ns)
      candidates.push_back(path);
  }
  if (candidates.empty()) return;
  const std::string workdir = real_folder(git_repository_workdir(repo));
  if (another_program_at_work(workdir, real_folder(git_repository_path(repo)), candidates)) return;
  for (const auto& path : candidates) {
    std::error_code ignored;  // a lock that cannot go is left to its owner
    fs::remove(path, ignored);
  }
}

// Where the fast-forward's checkout stopped, the working tree still has the
// old commit's version of some files, and one may be cut short; those (and
// only those: anything else is the user's) are brought to the target.
void finish_fast_forward(git_repository* repo, const SyncJournal& journal) {
  if (!journal.base || !journal.target || journal.fast_forwarded) return;
  auto head = head_commit(repo);
  if (!head || !git_oid_equal(&*head, &*journal.target)) return;
  const char* workdir_raw = git_repository_workdir(repo);
  if (workdir_raw == nullptr) return;
  const std::string workdir = workdir_raw;
  TreePtr base = commit_tree(repo, *journal.base);
  TreePtr target = commit_tree(repo, *journal.target);
  if (!base || !target) return;

  git_index* raw_index = nullptr;
  if (git_repository_index(&raw_index, repo) != 0) return;
  IndexPtr index(raw_index);
  if (git_index_read_tree(index.get(), target.get()) != 0 || git_index_write(index.get()) != 0) return;

  git_diff_options options;
  git_diff_options_init(&options, GIT_DIFF_OPTIONS_VERSION);
  options.flags = GIT_DIFF_INCLUDE_UNTRACKED | GIT_DIFF_RECURSE_UNTRACKED_DIRS;
  git_diff* raw_diff = nullptr;
  if (git_diff_tree_to_workdir(&raw_diff, repo, target.get(), &options) != 0) return;
  DiffPtr diff(raw_diff);
  std::vector<std::string> to_target;
  for (size_t i = 0; i < git_diff_num_deltas(diff.get()); ++i) {
    const git_diff_delta* delta = git_diff_get_delta(diff.get(), i);
    std::string path = delta->new_file.path ? delta->new_file.path : delta->old_file.path;
    const auto wanted = blob_at(target.get(), path);
    // The file the checkout was writing when cut short holds the start of
    // the target's version.
    const bool left_by_checkout = same(worktree_blob(repo, workdir, path), blob_at(base.get(), path)) ||
                                  half_written(repo, workdir, path, wanted);
    if (!left_by_checkout) continue;
    if (wanted) {
      to_target.push_back(path);
    } else {
      std::error_code error;
      fs::remove(fs::path(workdir) / path, error);
    }
  }
  checkout_paths(repo, target.get(), to_target);
}

// Removes the file at `path` and then each folder above it that is left
// empty, up to the working tree's root.
void remove_with_empty_folders(const std::string& workdir, const std::string& path) {
  std::error_code error;
  fs::remove(fs::path(workdir) / path, error);
  for (fs::path folder = fs::path(path).parent_path(); !folder.empty(); folder = folder.parent_path()) {
    if (::rmdir((fs::path(workdir) / folder).c_str()) != 0) break;
  }
}

struct StashEntry {
  size_t index = 0;
  git_oid id{};
  std::string message;
};

std::vector<StashEntry> stash_entries(git_repository* repo) {
  std::vector<StashEntry> entries;
  git_stash_foreach(
      repo,
      [](size_t index, const char* message, const git_oid* id, void* payload) {
        static_cast<std::vector<StashEntry>*>(payload)->push_back({index, *id, message ? message : ""});
        return 0;
      },
      &entries);
  git_error_clear();
  return entries;
}

std::optional<git_oid> first_parent(git_repository* repo, const git_oid& commit_id) {
  git_commit* raw = nullptr;
  if (git_commit_lookup(&raw, repo, &commit_id) != 0) return std::nullopt;
  CommitPtr commit(raw);
  const git_oid* parent = git_commit_parent_id(commit.get(), 0);
  if (parent == nullptr) return std::nullopt;
  return *parent;
}

// The entry the killed sync made, if it is still in the stash list.
std::optional<StashEntry> entry_of(git_repository* repo, const SyncJournal& journal) {
  auto entries = stash_entries(repo);
  if (journal.stash) {
    for (const auto& entry : entries)
      if (git_oid_equal(&entry.id, &*journal.stash)) return entry;
    return std::nullopt;
  }
  // Killed between making the entry and noting it: the newest entry is its,
  // if it is new since, carries the sync's message and sits on its base.
  if (!journal.stash_planned || !journal.base || entries.empty()) return std::nullopt;
  const StashEntry& top = entries.front();
  if (journal.stash_before && git_oid_equal(&top.id, &*journal.stash_before)) return std::nullopt;
  if (!std::string_view(top.message).ends_with(kAutoStashMessage)) return std::nullopt;
  auto parent = first_parent(repo, top.id);
  if (!parent || !git_oid_equal(&*parent, &*journal.base)) return std::nullopt;
  return top;
}

ReflogPtr stash_reflog(git_repository* repo) {
  git_reflog* raw = nullptr;
  if (git_reflog_read(&raw, repo, "refs/stash") != 0) {
    git_error_clear();
    return ReflogPtr();
  }
  return ReflogPtr(raw);
}

bool in_reflog(git_reflog* log, const git_oid& id) {
  for (size_t i = 0; i < git_reflog_entrycount(log); ++i)
    if (git_oid_equal(git_reflog_entry_id_new(git_reflog_entry_byindex(log, i)), &id)) return true;
  return false;
}

// Points refs/stash at the newest entry of its reflog, or removes it when
// the reflog is empty, leaving the reflog as it is: what libgit2 would have
// written next when the kill came between the two files.
void point_stash_at_reflog(git_repository* repo, git_reflog* log) {
  const size_t count = git_reflog_entrycount(log);
  git_transaction* raw_tx = nullptr;
  if (git_transaction_new(&raw_tx, repo) != 0) {
    git_error_clear();
    return;
  }
  TransactionPtr tx(raw_tx);
  int rc = git_transaction_lock_ref(tx.get(), "refs/stash");
  if (rc == 0 && count == 0) rc = git_transaction_remove(tx.get(), "refs/stash");
  if (rc == 0 && count > 0) {
    rc = git_transaction_set_reflog(tx.get(), "refs/stash", log);
    if (rc == 0)
      rc = git_transaction_set_target(tx.get(), "refs/stash",
                                      git_reflog_entry_id_new(git_reflog_entry_byindex(log, 0)), nullptr,
                                      nullptr);
  }
  if (rc == 0) rc = git_transaction_commit(tx.get());
  git_error_clear();
}

// Killed inside the drop of its entry, after the stash's reflog lost the
// entry and before refs/stash was moved: the restore had ended, so the drop
// is finished, refs/stash pointed at the newest entry left or removed.
void finish_cut_drop(git_repository* repo, const SyncJournal& journal) {
  git_oid top;
  if (!journal.stash || git_reference_name_to_id(&top, repo, "refs/stash") != 0 ||
      !git_oid_equal(&top, &*journal.stash)) {
    git_error_clear();
    return;
  }
  ReflogPtr log = stash_reflog(repo);
  if (log && !in_reflog(log.get(), top)) point_stash_at_reflog(repo, log.get());
}

// Killed inside the making of its entry, after the reflog gained the entry
// and before refs/stash was written: the stash list would not show the
// entry, and once a later entry is dropped it would surface as a stale one.
// refs/stash is written as it would have been, so the entry is put right as
// any other the sync left.
void finish_cut_create(git_repository* repo, const SyncJournal& journal) {
  if (!journal.stash_planned || journal.stash || !journal.base) return;
  ReflogPtr log = stash_reflog(repo);
  if (!log || git_reflog_entrycount(log.get()) == 0) return;
  const git_reflog_entry* newest = git_reflog_entry_byindex(log.get(), 0);
  const git_oid* id = git_reflog_entry_id_new(newest);
  if (journal.stash_before && git_oid_equal(id, &*journal.stash_before)) return;
  git_oid top;
  if (git_reference_name_to_id(&top, repo, "refs/stash") == 0 && git_oid_equal(&top, id)) return;
  git_error_clear();
  const char* message = git_reflog_entry_message(newest);
  if (message == nullptr || !std::string_view(message).ends_with(kAutoStashMessage)) return;
  auto parent = first_parent(repo, *id);
  if (!parent || !git_oid_equal(&*parent, &*journal.base)) return;
  point_stash_at_reflog(repo, log.get());
}

struct Carried {
  std::string path;
  std::optional<git_oid> blob;  // none for a deletion
  bool untracked = false;
};

// Every path the entry carries, with its version there.
Result<std::vector<Carried>> carried_paths(git_repository* repo, const git_oid& stash_id, git_oid& base_out,
                                           TreePtr& tree_out, TreePtr& untracked_out) {
  git_commit* raw = nullptr;
  if (int rc = git_commit_lookup(&raw, repo, &stash_id); rc != 0) return fail(library_error(rc));
  CommitPtr stash(raw);
  base_out = *git_commit_parent_id(stash.get(), 0);
  TreePtr base = commit_tree(repo, base_out);
  git_tree* raw_tree = nullptr;
  if (int rc = git_commit_tree(&raw_tree, stash.get()); rc != 0) return fail(library_error(rc));
  tree_out.reset(raw_tree);
  if (!base) return fail(AppError::message(kRestoreFailedText));

  std::vector<Carried> carried;
  git_diff* raw_diff = nullptr;
  if (int rc = git_diff_tree_to_tree(&raw_diff, repo, base.get(), tree_out.get(), nullptr); rc != 0)
    return fail(library_error(rc));
  DiffPtr diff(raw_diff);
  for (size_t i = 0; i < git_diff_num_deltas(diff.get()); ++i) {
    const git_diff_delta* delta = git_diff_get_delta(diff.get(), i);
    Carried item;
    item.path = delta->new_file.path;
    if (delta->status != GIT_DELTA_DELETED) item.blob = delta->new_file.id;
    carried.push_back(std::move(item));
  }
  if (git_commit_parentcount(stash.get()) >= 3) {
    git_commit* raw_untracked = nullptr;
    if (int rc = git_commit_parent(&raw_untracked, stash.get(), 2); rc != 0) return fail(library_error(rc));
    CommitPtr untracked(raw_untracked);
    git_tree* raw_utree = nullptr;
    if (int rc = git_commit_tree(&raw_utree, untracked.get()); rc != 0) return fail(library_error(rc));
    untracked_out.reset(raw_utree);
    git_tree_walk(
        untracked_out.get(), GIT_TREEWALK_PRE,
        [](const char* root, const git_tree_entry* entry, void* payload) {
          if (git_tree_entry_type(entry) == GIT_OBJECT_BLOB) {
            static_cast<std::vector<Carried>*>(payload)->push_back(
                {std::string(root) + git_tree_entry_name(entry), *git_tree_entry_id(entry), true});
          }
          return 0;
        },
        &carried);
  }
  return carried;
}

Result<void> restore_entry(git_repository* repo, const StashEntry& entry) {
  const char* workdir_raw = git_repository_workdir(repo);
  if (workdir_raw == nullptr) return fail(AppError::message(kRestoreFailedText));
  const std::string workdir = workdir_raw;
  git_oid base_id;
  TreePtr stash_tree, untracked_tree;
  auto carried = carried_paths(repo, entry.id, base_id, stash_tree, untracked_tree);
  if (!carried) return fail(std::move(carried).error());

  bool all_in_place = true;
  for (const auto& item : *carried)
    all_in_place = all_in_place && same(worktree_blob(repo, workdir, item.path), item.blob);
  auto drop = [&]() -> Result<void> {
    if (int rc = git_stash_drop(repo, entry.index); rc != 0) return fail(library_error(rc));
    return {};
  };
  // Killed after restoring, before dropping.
  if (all_in_place) return drop();

  auto local = has_local_changes(repo);
  if (!local) return fail(std::move(local).error());
  if (!*local) return restore_auto_stash(repo, entry.index);

  // Killed while the stash emptied the working tree, or while the restore
  // put it back: each file the entry carries holds either its stashed
  // version or the one the checkout left (HEAD's, where the fetched commits
  // did not touch it), or is the one the checkout was writing, cut short;
  // bring back the stashed ones. Anything else is a merge
  // or the user's own later edit, and is left for the user.
  auto head = head_commit(repo);
  if (!head) return fail(AppError::message(kRestoreFailedText));
  TreePtr base = commit_tree(repo, base_id);
  TreePtr head_tree = commit_tree(repo, *head);
  std::vector<std::string> tracked, untracked, deleted;
  for (const auto& item : *carried) {
    auto here = worktree_blob(repo, workdir, item.path);
    if (same(here, item.blob)) continue;
    auto checked_out = blob_at(head_tree.get(), item.path);
    const bool untouched_by_pull = same(checked_out, blob_at(base.get(), item.path));
    const bool left_by_checkout = same(here, checked_out) ||
                                  half_written(repo, workdir, item.path, checked_out) ||
                                  half_written(repo, workdir, item.path, item.blob);
    if (!untouched_by_pull || !left_by_checkout) return fail(AppError::message(kRestoreFailedText));
    (item.blob ? (item.untracked ? untracked : tracked) : deleted).push_back(item.path);
  }
  checkout_paths(repo, stash_tree.get(), tracked);
  checkout_paths(repo, untracked_tree.get(), untracked);
  for (const auto& path : deleted) {
    std::error_code error;
    fs::remove(fs::path(workdir) / path, error);
  }
  for (const auto& item : *carried) {
    if (!same(worktree_blob(repo, workdir, item.path), item.blob))
      return fail(AppError::message(kRestoreFailedText));
  }
  return drop();
}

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
  const int held = lock.fd_.get();
  struct stat info;
  if (::fstat(held, &info) == 0 && info.st_size > 0) {
    std::string bytes(static_cast<size_t>(info.st_size), '\0');
    ssize_t got = ::pread(held, bytes.data(), bytes.size(), 0);
    bytes.resize(got > 0 ? static_cast<size_t>(got) : 0);
    SyncJournal journal = parse_journal(bytes);
    journal.written_ns = mtime_ns(info);
    lock.interrupted_ = std::move(journal);
  }
  return lock;
}

SyncLock::~SyncLock() {
  // An empty journal: this sync ended, nothing to put right. Closing the
  // descriptor releases the lock.
  if (fd_ && !keep_ && ::ftruncate(fd_.get(), 0) != 0) {
  }
}

void SyncLock::keep() {
  keep_ = true;
  ::futimens(fd_.get(), nullptr);
}

void SyncLock::clear() {
  interrupted_.reset();
  if (::ftruncate(fd_.get(), 0) != 0) {
  }
}

void SyncLock::append(std::string_view key, std::string_view value) {
  std::string pair;
  pair.append(key).push_back('\0');
  pair.append(value).push_back('\0');
  // One write per pair: a kill cuts at most the last one short.
  struct stat info;
  off_t end = ::fstat(fd_.get(), &info) == 0 ? info.st_size : 0;
  if (::pwrite(fd_.get(), pair.data(), pair.size(), end) < 0) {
  }
}

void SyncLock::note_started() {
  append("started", "");
}

void SyncLock::note_base(const git_oid& head) {
  append("base", hex(head));
}

void SyncLock::note_branch(const std::string& branch) {
  append("branch", branch);
}

void SyncLock::note_folders(const std::vector<std::string>& folders) {
  std::string pairs;
  for (const auto& folder : folders) {
    pairs.append("folder").push_back('\0');
    pairs.append(folder).push_back('\0');
  }
  if (pairs.empty()) return;
  struct stat info;
  off_t end = ::fstat(fd_.get(), &info) == 0 ? info.st_size : 0;
  if (::pwrite(fd_.get(), pairs.data(), pairs.size(), end) < 0) {
  }
}

void SyncLock::note_stash_planned(const std::optional<git_oid>& stash_before) {
  append("stash-planned", stash_before ? hex(*stash_before) : "none");
}
void SyncLock::note_stash(const git_oid& stash) {
  append("stash", hex(stash));
}
void SyncLock::note_target(const git_oid& target) {
  append("target", hex(target));
}
void SyncLock::note_fast_forwarded() {
  append("fast-forwarded", "");
}
void SyncLock::note_restored() {
  append("restored", "");
}

Result<void> take_back_checkout(git_repository* repo, const git_oid& base_id, const git_oid& target_id) {
  const char* workdir_raw = git_repository_workdir(repo);
  if (workdir_raw == nullptr) return {};
  const std::string workdir = workdir_raw;
  auto base_commit = lookup_commit(repo, base_id);
  if (!base_commit) return fail(std::move(base_commit).error());
  auto target_commit = lookup_commit(repo, target_id);
  if (!target_commit) return fail(std::move(target_commit).error());
  git_tree *raw_base = nullptr, *raw_target = nullptr;
  if (int rc = git_commit_tree(&raw_base, base_commit->get()); rc != 0) return fail(library_error(rc));
  TreePtr base(raw_base);
  if (int rc = git_commit_tree(&raw_target, target_commit->get()); rc != 0) return fail(library_error(rc));
  TreePtr target(raw_target);
  git_diff* raw_diff = nullptr;
  if (int rc = git_diff_tree_to_tree(&raw_diff, repo, base.get(), target.get(), nullptr); rc != 0)
    return fail(library_error(rc));
  DiffPtr diff(raw_diff);

  // The index as on disk: the failed checkout may have changed the
  // handle's copy without writing it.
  git_index* raw_index = nullptr;
  if (int rc = git_repository_index(&raw_index, repo); rc != 0) return fail(library_error(rc));
  IndexPtr index(raw_index);
  if (int rc = git_index_read(index.get(), 1); rc != 0) return fail(library_error(rc));

  std::vector<std::string> rewrite, remove;
  for (size_t i = 0; i < git_diff_num_deltas(diff.get()); ++i) {
    const git_diff_delta* delta = git_diff_get_delta(diff.get(), i);
    const std::string path = delta->new_file.path ? delta->new_file.path : delta->old_file.path;
    const auto was = blob_at(base.get(), path);
    const auto theirs = blob_at(target.get(), path);
    const auto here = worktree_blob(repo, workdir, path);
    const bool written_by_checkout =
        !same(here, was) && (!here || same(here, theirs) || half_written(repo, workdir, path, theirs));
    if (written_by_checkout) (was ? rewrite : remove).push_back(path);
    auto entry = find_tree_entry(base.get(), path);
    if (entry) {
      git_index_entry at_base{};
      at_base.path = path.c_str();
      at_base.mode = git_tree_entry_filemode(entry.get());
      at_base.id = *git_tree_entry_id(entry.get());
      if (int rc = git_index_add(index.get(), &at_base); rc != 0) return fail(library_error(rc));
    } else if (git_index_remove(index.get(), path.c_str(), 0) != 0) {
      git_error_clear();  // never added
    }
  }
  // Removals first: on a full disk they make the room the rest needs.
  for (const auto& path : remove) remove_with_empty_folders(workdir, path);
  if (rewrite.empty()) {
    if (int rc = git_index_write(index.get()); rc != 0) return fail(library_error(rc));
  } else {  // the checkout writes the index with the entries above
    auto object = lookup_object(repo, *git_tree_id(base.get()), GIT_OBJECT_TREE);
    if (!object) return fail(std::move(object).error());
    std::vector<char*> pointers;
    for (const auto& path : rewrite) pointers.push_back(const_cast<char*>(path.c_str()));
    git_checkout_options options;
    git_checkout_options_init(&options, GIT_CHECKOUT_OPTIONS_VERSION);
    options.checkout_strategy = GIT_CHECKOUT_FORCE | GIT_CHECKOUT_DISABLE_PATHSPEC_MATCH;
    options.paths = {pointers.data(), pointers.size()};
    if (int rc = git_checkout_tree(repo, object->get(), &options); rc != 0) return fail(library_error(rc));
  }
  for (const auto& path : remove) {
    struct stat info;
    if (::lstat((workdir + path).c_str(), &info) == 0)
      return fail(AppError::io("cannot remove '" + path + "'"));
  }
  for (const auto& path : rewrite) {
    if (!same(worktree_blob(repo, workdir, path), blob_at(base.get(), path)))
      return fail(AppError::io("cannot write '" + path + "'"));
  }
  return {};
}

Result<void> refuse_held_locks(git_repository* repo, const std::string& branch) {
  const fs::path git_dir = git_repository_path(repo);
  for (const std::string& name : {std::string("index.lock"), std::string("HEAD.lock"),
                                  "refs/heads/" + branch + ".lock", std::string("refs/stash.lock")}) {
    struct stat info;
    if (::lstat((git_dir / name).c_str(), &info) == 0)
      return fail(AppError::message(".git/" + name + kLockHeldText));
  }
  return {};
}

Result<void> recover_interrupted_sync(git_repository* repo, const SyncJournal& journal) {
  remove_stale_library_locks(repo, journal);
  Result<void> outcome;
  if (!journal.restored) {
    // A checkout the branch never followed: its files go back first, so
    // the stash entry meets the commit it was made on.
    auto head = head_commit(repo);
    if (journal.base && journal.target && !journal.fast_forwarded && head &&
        git_oid_equal(&*head, &*journal.base) && !git_oid_equal(&*head, &*journal.target)) {
      auto taken_back = take_back_checkout(repo, *journal.base, *journal.target);
      if (!taken_back)
        return fail(half_written_update(taken_back.error(), entry_of(repo, journal).has_value()));
    }
    finish_fast_forward(repo, journal);
    finish_cut_drop(repo, journal);
    finish_cut_create(repo, journal);
    if (auto entry = entry_of(repo, journal)) outcome = restore_entry(repo, *entry);
  }
  if (const char* workdir = git_repository_workdir(repo))
    recreate_folders(workdir, folders_to_keep(repo, journal.base, journal.folders));
  return outcome;
}

}  // namespace quorvex::git
