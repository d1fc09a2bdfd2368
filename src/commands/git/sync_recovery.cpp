#include "commands/git/sync_recovery.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string_view>

#include "commands/git/auto_stash.h"
#include "commands/git/head.h"
#include "commands/git/local_work.h"
#include "commands/git/sync_steps.h"
#include "commands/git/worktree_file.h"

namespace quorvex::git {
namespace {

namespace fs = std::filesystem;

// When the file was made or last changed; unlike its modification time no
// one can set it back (the index's stat refresh dates its lock file back).
long long ctime_ns(const struct stat& info) {
  return static_cast<long long>(info.st_ctim.tv_sec) * 1000000000LL + info.st_ctim.tv_nsec;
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
Result<Finished> remove_stale_library_locks(git_repository* repo, const SyncJournal& journal) {
  const fs::path git_dir = git_repository_path(repo);
  std::vector<fs::path> candidates;
  for (const auto& name : library_lock_names(journal.branch)) {
    const fs::path path = git_dir / name;
    struct stat info;
    if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ctime_ns(info) >= journal.written_ns)
      candidates.push_back(path);
  }
  if (candidates.empty()) return Finished::Nothing;
  const std::string workdir = real_folder(git_repository_workdir(repo));
  if (another_program_at_work(workdir, real_folder(git_repository_path(repo)), candidates))
    return Finished::LeftToOwner;
  // A lock that cannot go is left to its owner; the sync it blocks names it.
  std::optional<AppError> kept;
  for (const auto& path : candidates) {
    std::error_code error;
    if (!fs::remove(path, error) && error && !kept)
      kept = AppError::io(path.string() + ": " + error.message());
  }
  if (kept) return fail(std::move(*kept));
  return Finished::Done;
}

// Where the fast-forward's checkout stopped, the working tree still has the
// old commit's version of some files, and one may be cut short; those (and
// only those: anything else is the user's) are brought to the target.
Result<Finished> finish_fast_forward(git_repository* repo, const SyncJournal& journal) {
  if (!journal.base || !journal.target || journal.fast_forwarded) return Finished::Nothing;
  auto head = head_commit(repo);
  if (!head || !git_oid_equal(&*head, &*journal.target)) return Finished::Nothing;
  const char* workdir_raw = git_repository_workdir(repo);
  if (workdir_raw == nullptr) return Finished::Nothing;
  const std::string workdir = workdir_raw;
  TreePtr base = commit_tree(repo, *journal.base);
  TreePtr target = commit_tree(repo, *journal.target);
  if (!base || !target) return fail(AppError::io("the commits of the fast-forward cannot be read"));

  git_index* raw_index = nullptr;
  if (int rc = git_repository_index(&raw_index, repo); rc != 0) return fail(library_error(rc));
  IndexPtr index(raw_index);
  if (int rc = git_index_read_tree(index.get(), target.get()); rc != 0) return fail(library_error(rc));
  if (int rc = git_index_write(index.get()); rc != 0) return fail(library_error(rc));

  git_diff_options options;
  git_diff_options_init(&options, GIT_DIFF_OPTIONS_VERSION);
  options.flags = GIT_DIFF_INCLUDE_UNTRACKED | GIT_DIFF_RECURSE_UNTRACKED_DIRS;
  git_diff* raw_diff = nullptr;
  if (int rc = git_diff_tree_to_workdir(&raw_diff, repo, target.get(), &options); rc != 0)
    return fail(library_error(rc));
  DiffPtr diff(raw_diff);
  std::vector<std::string> to_target;
  std::optional<AppError> kept;  // a file that cannot go; the rest still goes on
  for (size_t i = 0; i < git_diff_num_deltas(diff.get()); ++i) {
    const git_diff_delta* delta = git_diff_get_delta(diff.get(), i);
    std::string path = delta->new_file.path ? delta->new_file.path : delta->old_file.path;
    const auto wanted = blob_at(target.get(), path);
    // The file the checkout was writing when cut short holds the start of
    // the target's version.
    const bool left_by_checkout =
        holds(repo, workdir, path, blob_at(base.get(), path)) || half_written(repo, workdir, path, wanted);
    if (!left_by_checkout) continue;
    if (wanted) {
      to_target.push_back(path);
    } else {
      std::error_code error;
      if (!fs::remove(fs::path(workdir) / path, error) && error && !kept)
        kept = AppError::io(path + ": " + error.message());
    }
  }
  QUORVEX_TRY(checkout_paths(repo, target.get(), to_target, GIT_CHECKOUT_FORCE));
  if (kept) return fail(std::move(*kept));
  return Finished::Done;
}

// Removes the file at `path` and then each folder above it that is left
// empty, up to the working tree's root.
void remove_with_empty_folders(const std::string& workdir, const std::string& path) {
  std::error_code error;
  fs::remove(fs::path(workdir) / path, error);  // a file that stays is named by the check after
  for (fs::path folder = fs::path(path).parent_path(); !folder.empty(); folder = folder.parent_path()) {
    if (::rmdir((fs::path(workdir) / folder).c_str()) != 0) break;
  }
}

const char* finished_word(Finished finished) {
  switch (finished) {
    case Finished::Nothing: return nullptr;
    case Finished::Done: return "done";
    case Finished::LeftToOwner: return "left to the program at work in the repository";
  }
  return nullptr;
}

// The error output gets each finisher that did something or gave up; the
// recovery goes on either way, and what it could not finish is judged by
// the restore that follows.
void report(std::string_view step, const Result<Finished>& finished) {
  if (!finished) {
    std::fprintf(stderr, "quorvex: sync recovery: %.*s gave up: %s\n", static_cast<int>(step.size()),
                 step.data(), finished.error().text().c_str());
  } else if (const char* word = finished_word(*finished)) {
    std::fprintf(stderr, "quorvex: sync recovery: %.*s: %s\n", static_cast<int>(step.size()), step.data(),
                 word);
  }
}

}  // namespace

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
    const auto here = worktree_file(repo, workdir, path);
    const bool written_by_checkout =
        !here.is(was) && (!here.present() || here.is(theirs) || half_written(repo, workdir, path, theirs));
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
    QUORVEX_TRY(checkout_paths(repo, base.get(), rewrite, GIT_CHECKOUT_FORCE));
  }
  for (const auto& path : remove) {
    struct stat info;
    if (::lstat((workdir + path).c_str(), &info) == 0)
      return fail(AppError::io("cannot remove '" + path + "'"));
  }
  for (const auto& path : rewrite) {
    if (!holds(repo, workdir, path, blob_at(base.get(), path)))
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
  report("stale lock files", remove_stale_library_locks(repo, journal));
  Result<void> outcome;
  if (!journal.restored) {
    // A checkout the branch never followed: its files go back first, so
    // the stash entry meets the commit it was made on.
    auto head = head_commit(repo);
    if (journal.base && journal.target && !journal.fast_forwarded && head &&
        git_oid_equal(&*head, &*journal.base) && !git_oid_equal(&*head, &*journal.target)) {
      auto taken_back = take_back_checkout(repo, *journal.base, *journal.target);
      if (!taken_back)
        return fail(half_written_update(taken_back.error(), auto_stash_left_by(repo, journal).has_value()));
      report("checkout taken back", Finished::Done);
    }
    report("fast-forward", finish_fast_forward(repo, journal));
    report("stash drop", finish_cut_stash_drop(repo, journal));
    report("stash save", finish_cut_stash_save(repo, journal));
    if (auto entry = auto_stash_left_by(repo, journal)) {
      outcome = restore_left_entry(repo, *entry);
      if (outcome) report("stash restore", Finished::Done);
    }
  }
  if (const char* workdir = git_repository_workdir(repo))
    recreate_folders(workdir, folders_to_keep(repo, journal.base, journal.folders));
  return outcome;
}

}  // namespace quorvex::git
