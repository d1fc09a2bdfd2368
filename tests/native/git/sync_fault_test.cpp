// The data-safety table's fault rows: a sync meets a full disk, a lock file
// left behind or held by a running git, a file or folder it may not change,
// while origin is ahead. Refereed by the git program, every row holds that
// each edit of the user's is in the working tree, a commit or the one stash
// entry the answer names; that branch, index and working tree agree; that
// origin keeps everything it had; that `git fsck` is clean; and that once
// the fault is gone the next sync succeeds and pushes the work.
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "commands/git/git_commands.h"
#include "commands/git/sync_lock.h"
#include "commands/git/sync_steps.h"
#include "git_sandbox.h"
#include "support/fs/unique_fd.h"

namespace quorvex::testing {
namespace {

const GithubHosts kHosts{"https://github.com", "https://api.github.com"};

// Sets or clears the immutable attribute (chattr +i / -i).
bool set_immutable(const fs::path& path, bool on) {
  quorvex::fs::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  int flags = 0;
  if (!fd || ::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) != 0) return false;
  flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
  return ::ioctl(fd.get(), FS_IOC_SETFLAGS, &flags) == 0;
}

// What a sync run in a child process answered; a child killed by a signal
// (libgit2 writes packs through a shared mapping, which a full tmpfs
// answers with SIGBUS) counts as a killed sync.
struct Answer {
  bool ended = false;  // the sync returned
  bool ok = false;
  std::string text;
};

Answer sync_in_child(const fs::path& dir) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    auto got = git::commit_and_push(dir.string(), "sync", "Ann", "ann@example.com", std::nullopt, kHosts);
    const std::string text = got.ok() ? "" : got.error().text();
    if (::write(pipe_fds[1], text.data(), text.size()) < 0) ::_exit(3);
    ::_exit(got.ok() ? 0 : 1);
  }
  ::close(pipe_fds[1]);
  Answer answer;
  char buffer[4096];
  for (ssize_t got; (got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) answer.text.append(buffer, got);
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  answer.ended = WIFEXITED(status);
  answer.ok = answer.ended && WEXITSTATUS(status) == 0;
  return answer;
}

const std::vector<std::pair<std::string, std::string>> kWork = {
    {"a.md", "one\nMINE\nthree\n"},             // edited
    {"README.md", "# staged heading\n"},        // edited and staged
    {"notes/new.md", "my new note\n"},          // new
    {"notes/deep/other.md", "another note\n"},  // new, in a new folder
};

class SyncFaultTest : public GitSandbox {
 public:
  // The working copy (a clone under `dir` when given), a note the other
  // machine will change, origin ahead by that machine's notes, then the
  // user's work.
  void arrange(const std::optional<fs::path>& dir = std::nullopt, size_t incoming_bytes = 64) {
    if (dir) {
      fs::remove_all(work_);
      git_in(root_, {"clone", "-q", origin_.string(), dir->string()});
      work_ = *dir;
    }
    commit(work_, {{"shared/s.md", "shared\n"}}, "shared");
    git_in(work_, {"push", "-q", "origin", "main"});
    fs::path other = root_ / "elsewhere";
    git_in(root_, {"clone", "-q", origin_.string(), other.string()});
    for (int i = 0; i < 12; ++i) {
      std::string text;
      for (size_t n = 0; text.size() < incoming_bytes; ++n)
        text += std::to_string(i * 7919 + n * 104729) + " ";
      write_file(other / ("incoming/n" + std::to_string(i) + ".md"), text + "\n");
    }
    commit(other, {{"shared/s.md", "shared, changed elsewhere\n"}, {"r.md", "remote\n"}}, "elsewhere");
    git_in(other, {"push", "-q", "origin", "main"});
    for (const auto& [path, text] : kWork) write_file(work_ / path, text);
    git_in(work_, {"add", "README.md"});
    fs::create_directories(work_ / "empty");
    origin_before_ = tree_of(origin_, "main");
    origin_head_ = head_of(origin_, "main");
    stash_before_ = stash_list(work_);
  }

  std::map<std::string, std::string> tree_of(const fs::path& dir, const std::string& rev) {
    std::map<std::string, std::string> entries;
    for (const auto& line : lines_of(git_in(dir, {"ls-tree", "-r", rev}))) {
      const size_t tab = line.find('\t');
      entries[line.substr(tab + 1)] = line.substr(0, tab);
    }
    return entries;
  }

  // Where the text is: the working tree, HEAD, or the stash entry (which
  // the answer must name); empty when lost.
  std::string locate(const std::string& path, const std::string& text, const Answer& answer) {
    if (fs::exists(work_ / path) && read_file(work_ / path) == text) return "working tree";
    Ran in_head = run({"git", "-C", work_.string(), "show", "HEAD:" + path});
    if (in_head.ok && in_head.out == text) return "commit";
    if (stash_list(work_) != stash_before_ && stashed_text(work_, path) == text &&
        (!answer.ended || answer.text.find(git::kAutoStashMessage) != std::string::npos))
      return "named stash";
    return "";
  }

  void expect_fsck_clean(const fs::path& dir) {
    Ran fsck = run({"git", "-C", dir.string(), "fsck", "--no-dangling", "--no-progress"});
    EXPECT_TRUE(fsck.ok) << dir << ": " << fsck.out << fsck.err;
    EXPECT_EQ(fsck.err.find("error"), std::string::npos) << dir << ": " << fsck.err;
  }

  void expect_origin_kept_everything() {
    Ran ancestor = run({"git", "-C", origin_.string(), "merge-base", "--is-ancestor", origin_head_, "main"});
    EXPECT_TRUE(ancestor.ok) << "origin's main lost its history";
    auto now = tree_of(origin_, "main");
    for (const auto& [path, entry] : origin_before_) {
      ASSERT_TRUE(now.contains(path)) << "origin lost " << path;
      const bool edited =
          std::any_of(kWork.begin(), kWork.end(), [&path = path](const auto& w) { return w.first == path; });
      if (!edited) {
        EXPECT_EQ(now[path], entry) << path;
      }
    }
  }

  // What every row holds after the sync that met the fault.
  void expect_safe_after(const Answer& answer) {
    if (answer.ended && !answer.ok) {
      EXPECT_FALSE(answer.text.empty());
      // Nothing conflicts here: the restore message would be false.
      EXPECT_FALSE(answer.text.starts_with(git::kRestoreFailedText)) << answer.text;
    }
    for (const auto& [path, text] : kWork)
      EXPECT_NE(locate(path, text, answer), "") << path << " hidden or lost";
    EXPECT_LE(lines_of(stash_list(work_)).size(), lines_of(stash_before_).size() + 1);
    // Branch, index and working tree agree: nothing but the user's own
    // paths differs, in particular no fetched note shows as deleted.
    std::set<std::string> own;
    for (const auto& [path, text] : kWork) own.insert(path);
    for (const auto& path : changed_paths(work_))
      EXPECT_TRUE(own.contains(path) || path == "notes/")
          << path << run({"find", (work_ / path).string(), "-ls"}).out;
    expect_fsck_clean(work_);
    expect_origin_kept_everything();
  }

  // The fault gone, the next sync puts everything on origin.
  void expect_next_sync_pushes_all() {
    Answer next = sync_in_child(work_);
    ASSERT_TRUE(next.ok) << next.text << "\n" << status(work_) << stash_list(work_);
    EXPECT_EQ(status(work_), "");
    EXPECT_EQ(stash_list(work_), stash_before_);
    EXPECT_EQ(head_of(work_), head_of(origin_, "main"));
    for (const auto& [path, text] : kWork) EXPECT_EQ(git_in(origin_, {"show", "main:" + path}), text) << path;
    EXPECT_EQ(git_in(origin_, {"show", "main:shared/s.md"}), "shared, changed elsewhere\n");
    EXPECT_TRUE(fs::is_directory(work_ / "empty"));
    expect_fsck_clean(work_);
    expect_origin_kept_everything();
  }

  // `git status`, which on a full disk must not try to refresh the index.
  std::string status(const fs::path& dir) {
    return git_in(dir, {"--no-optional-locks", "status", "--porcelain=v1"});
  }
  // The paths of `git status`, staged or not: a restore puts staged work
  // back unstaged, as the stash's default apply does.
  std::set<std::string> changed_paths(const fs::path& dir) {
    std::set<std::string> paths;
    for (const auto& line : lines_of(status(dir))) paths.insert(line.substr(3));
    return paths;
  }

  std::map<std::string, std::string> origin_before_;
  std::string origin_head_;
  std::string stash_before_;
};

struct FaultRow {
  const char* fault;
  std::function<void(SyncFaultTest&)> inject;
  std::function<void(SyncFaultTest&)> lift;
  // The start of the answer; empty when any answer will do.
  std::string answer = "";
  bool needs_root = false;
  // Refused before the stash, or a stash that could not finish: the index
  // too is as it was.
  bool index_as_before = true;
};

TEST_F(SyncFaultTest, EveryFaultKeepsTheWorkAndOrigin) {
  auto stale = [](const char* name) {
    return FaultRow{name, [name](SyncFaultTest& t) { write_file(t.work_ / ".git" / name, ""); },
                    [name](SyncFaultTest& t) { fs::remove(t.work_ / ".git" / name); },
                    std::string(".git/") + name + " 已存在"};
  };
  auto immutable = [](const char* fault, const char* path, std::string answer, bool stash) {
    return FaultRow{fault,
                    [path](SyncFaultTest& t) { ASSERT_TRUE(set_immutable(t.work_ / path, true)); },
                    [path](SyncFaultTest& t) { set_immutable(t.work_ / path, false); },
                    answer,
                    true,
                    stash};
  };
  const FaultRow rows[] = {
      stale("HEAD.lock"),
      stale("index.lock"),
      stale("refs/heads/main.lock"),
      stale("refs/stash.lock"),
      {"a stale lock of the remote-tracking branch",
       [](SyncFaultTest& t) { write_file(t.work_ / ".git/refs/remotes/origin/main.lock", ""); },
       [](SyncFaultTest& t) { fs::remove(t.work_ / ".git/refs/remotes/origin/main.lock"); }, "git: ", false,
       false},
      // The stash cannot put the edited note back at HEAD's text.
      immutable("an edited note made immutable", "a.md", "git: ", true),
      // The stash cannot remove the new note from its folder.
      immutable("a folder of new notes made immutable", "notes/deep", "git: ", true),
      // The fast-forward cannot write the note the other machine changed.
      immutable("a note the fetched commit changes, made immutable", "shared/s.md", "git: ", false),
      {"a folder the fetched notes go into, immutable",
       [](SyncFaultTest& t) {
         fs::create_directories(t.work_ / "incoming");
         ASSERT_TRUE(set_immutable(t.work_ / "incoming", true));
       },
       [](SyncFaultTest& t) { set_immutable(t.work_ / "incoming", false); }, "git: ", true, false},
      {"read-only notes and folders",
       [](SyncFaultTest& t) {
         fs::permissions(t.work_ / "a.md", fs::perms::owner_read);
         fs::permissions(t.work_ / "notes", fs::perms::owner_read | fs::perms::owner_exec);
         fs::permissions(t.work_ / "shared", fs::perms::owner_read | fs::perms::owner_exec);
       },
       [](SyncFaultTest& t) {
         fs::permissions(t.work_ / "a.md", fs::perms::owner_read | fs::perms::owner_write);
         for (const char* folder : {"notes", "shared"})
           fs::permissions(t.work_ / folder, fs::perms::owner_all);
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.fault);
    TearDown();
    SetUp();
    if (row.needs_root && ::geteuid() != 0) {
      std::printf("  skipped without root: %s\n", row.fault);
      continue;
    }
    arrange();
    row.inject(*this);
    const std::string before = status(work_);
    const std::set<std::string> paths_before = changed_paths(work_);
    Answer answer = sync_in_child(work_);
    ASSERT_TRUE(answer.ended);
    if (!row.answer.empty()) {
      EXPECT_TRUE(answer.text.starts_with(row.answer)) << answer.text;
    }
    // A sync refused or failed before the fetched commit arrived leaves the
    // working copy as it was.
    if (!answer.ok && head_of(work_) != head_of(origin_, "main")) {
      EXPECT_EQ(changed_paths(work_), paths_before) << answer.text;
      if (row.index_as_before) {
        EXPECT_EQ(status(work_), before) << answer.text;
      }
    }
    expect_safe_after(answer);
    row.lift(*this);
    expect_next_sync_pushes_all();
  }
}

// A `git commit -a` waiting for its editor holds the index lock with no file
// open; a killed sync's recovery must leave it, and the sync names it.
TEST_F(SyncFaultTest, ALiveGitCommitsIndexLockIsLeftToIt) {
  arrange();
  // A sync killed after it began: its journal asks the next one to recover.
  pid_t killed = ::fork();
  if (killed == 0) {
    git::ensure_libgit2();
    git_repository* repo = nullptr;
    if (git_repository_open(&repo, work_.c_str()) != 0) ::_exit(2);
    auto lock = git::begin_sync(repo);
    ::_exit(lock ? 0 : 3);
  }
  int status = 0;
  ::waitpid(killed, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  const fs::path go_on = root_ / "editor-may-end";
  const fs::path editor = root_ / "editor.sh";
  write_file(editor, "#!/bin/sh\nwhile [ ! -e '" + go_on.string() + "' ]; do sleep 0.05; done\nexit 1\n");
  fs::permissions(editor, fs::perms::owner_all);
  pid_t committing = ::fork();
  if (committing == 0) {
    ::setenv("GIT_EDITOR", editor.c_str(), 1);
    ::execlp("git", "git", "-C", work_.c_str(), "commit", "-q", "-a", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  for (int i = 0; i < 400 && !fs::exists(work_ / ".git/index.lock"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  ASSERT_TRUE(fs::exists(work_ / ".git/index.lock"));
  const std::string held = read_file(work_ / ".git/index.lock");

  Answer answer = sync_in_child(work_);
  EXPECT_TRUE(answer.text.starts_with(".git/index.lock 已存在")) << answer.text;
  ASSERT_TRUE(fs::exists(work_ / ".git/index.lock"));
  EXPECT_EQ(read_file(work_ / ".git/index.lock"), held);
  write_file(go_on, "");
  ::waitpid(committing, &status, 0);
  EXPECT_FALSE(fs::exists(work_ / ".git/index.lock"));  // the aborted commit took its lock away
  expect_safe_after(answer);
  expect_next_sync_pushes_all();
}

// A full disk at every step of a sync: the working copy on a small tmpfs
// whose free space is swept, origin elsewhere (as GitHub is).
TEST_F(SyncFaultTest, AFullDiskAtEveryStepLosesNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  const fs::path disk = root_ / "disk";
  fs::create_directories(disk);
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  };
  std::map<std::string, int> answers;
  int died = 0;
  constexpr int kSteps = 14;
  for (int step = 0; step < kSteps; ++step) {
    const long free_bytes = step * 48 * 1024L;
    SCOPED_TRACE("free " + std::to_string(free_bytes));
    TearDown();
    SetUp();
    fs::create_directories(disk);
    ASSERT_EQ(::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=8m"), 0) << std::strerror(errno);
    Unmount unmount{disk};
    arrange(disk / "work", 24 * 1024);
    struct statvfs space;
    ASSERT_EQ(::statvfs(disk.c_str(), &space), 0);
    const long available = static_cast<long>(space.f_bavail * space.f_frsize);
    const fs::path filler = disk / "filler";
    {
      quorvex::fs::UniqueFd fd(::open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
      ASSERT_TRUE(fd);
      if (available > free_bytes) {
        ASSERT_EQ(::posix_fallocate(fd.get(), 0, available - free_bytes), 0);
      }
    }
    Answer answer = sync_in_child(work_);
    if (!answer.ended) ++died;
    ++answers[answer.ok ? "ok" : answer.text.substr(0, 60)];
    expect_safe_after(answer);
    fs::remove(filler);
    expect_next_sync_pushes_all();
    fs::remove_all(work_);
  }
  std::printf("full-disk sweep: %d runs, %d syncs died\n", kSteps, died);
  for (const auto& [text, count] : answers) std::printf("  %d x %s\n", count, text.c_str());
  EXPECT_GT(answers["ok"], 0);  // the sweep reaches a sync that fits
}

}  // namespace
}  // namespace quorvex::testing
