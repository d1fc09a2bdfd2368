// Syncs under stress, refereed by the git program: a sync killed (-9) at a
// random moment and the sync after it; two working copies of one origin
// editing at random; a second process's sync meeting the lock. The numbers
// of runs and rounds come from QUORVEX_KILL_RUNS and QUORVEX_SOAK_ROUNDS
// (the benchmark scripts under bench/git raise them); each test prints what
// happened so the figures can be quoted.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <random>
#include <thread>

#include "commands/git/git_commands.h"
#include "commands/git/sync_lock.h"
#include "commands/git/sync_steps.h"
#include "git_sandbox.h"
#include "support/fs/unique_fd.h"

namespace quorvex::testing {
namespace {

using Clock = std::chrono::steady_clock;
const GithubHosts kHosts{"https://github.com", "https://api.github.com"};

int from_env(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && std::atoi(value) > 0 ? std::atoi(value) : fallback;
}

Result<void> sync(const fs::path& dir) {
  return git::commit_and_push(dir.string(), "同步 soak", "Soak", "soak@example.com", std::nullopt, kHosts);
}

class SyncSoakTest : public GitSandbox {
 public:
  // The file's text in the working tree, HEAD, or the kept stash entry.
  bool kept(const fs::path& dir, const std::string& path, const std::string& text) {
    if (fs::exists(dir / path) && read_file(dir / path) == text) return true;
    Ran in_head = run({"git", "-C", dir.string(), "show", "HEAD:" + path});
    if (in_head.ok && in_head.out == text) return true;
    return stash_list(dir).find("quorvex-auto-sync") != std::string::npos && stashed_text(dir, path) == text;
  }
  std::optional<std::string> on_origin(const std::string& path) {
    Ran shown = run({"git", "-C", origin_.string(), "show", "main:" + path});
    if (!shown.ok) return std::nullopt;
    return shown.out;
  }
  // A killed client never leaves a real server's branch locked; a path
  // remote is written by the client itself, so its lock is cleared here.
  void clear_origin_locks() {
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(origin_ / "refs", error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
      if (it->path().extension() == ".lock") fs::remove(it->path(), error);
    }
  }
};

// Runs a sync in a child process and kills it after `delay`; true when the
// kill came before the sync ended.
bool sync_killed_after(const fs::path& dir, std::chrono::microseconds delay) {
  pid_t pid = ::fork();
  if (pid == 0) {
    auto got = sync(dir);
    ::_exit(got.ok() ? 0 : 1);
  }
  std::this_thread::sleep_for(delay);
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFSIGNALED(status);
}

TEST_F(SyncSoakTest, AKilledSyncIsPutRightByTheNext) {
  const int runs = from_env("QUORVEX_KILL_RUNS", 25);
  std::mt19937 random(20261215);

  // How long one sync of this shape takes, to spread the kills over it.
  write_file(work_ / "a.md", "calibration\n");
  push_from_elsewhere({{"r-cal.md", "r"}});
  auto started = Clock::now();
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(sync(work_).ok() ? 0 : 1);
  int status = 0;
  ::waitpid(pid, &status, 0);
  const auto typical = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_EQ(porcelain(work_), "");

  int killed = 0, next_ok = 0;
  std::map<std::string, int> refusals;
  for (int n = 0; n < runs; ++n) {
    SCOPED_TRACE("run " + std::to_string(n));
    const std::string tag = std::to_string(n);
    std::map<std::string, std::string> work = {{"a.md", "run " + tag + "\n"},
                                               {"n" + tag + ".md", "new " + tag + "\n"},
                                               {"d" + tag + "/x.md", "deep " + tag + "\n"}};
    std::optional<std::string> deleted;
    if (n > 0 && fs::exists(work_ / ("n" + std::to_string(n - 1) + ".md")))
      deleted = "n" + std::to_string(n - 1) + ".md";
    std::optional<std::pair<std::string, std::string>> remote;
    if (random() % 2 == 0) {
      remote = {"r" + tag + ".md", "remote " + tag + "\n"};
      push_from_elsewhere({*remote});
    }
    for (const auto& [path, text] : work) write_file(work_ / path, text);
    if (deleted) fs::remove(work_ / *deleted);
    fs::create_directories(work_ / ("e" + tag));

    std::uniform_int_distribution<long> moment(0, typical.count() * 13 / 10);
    killed += sync_killed_after(work_, std::chrono::microseconds(moment(random)));
    clear_origin_locks();

    auto got = sync(work_);
    if (got.ok()) {
      ++next_ok;
      EXPECT_EQ(head_of(work_), head_of(origin_, "main"));
      EXPECT_EQ(stash_list(work_), "");
      if (remote) {
        EXPECT_EQ(git_in(work_, {"show", "HEAD:" + remote->first}), remote->second);
      }
      for (const auto& [path, text] : work) EXPECT_EQ(on_origin(path), text) << path;
    } else {
      ++refusals[got.error().text()];
      EXPECT_FALSE(got.error().text().empty());
    }
    for (const auto& [path, text] : work) EXPECT_TRUE(kept(work_, path, text)) << path;
    if (deleted && got.ok()) {
      EXPECT_FALSE(fs::exists(work_ / *deleted)) << *deleted;
      EXPECT_EQ(on_origin(*deleted), std::nullopt) << *deleted;
    } else if (deleted) {
      EXPECT_FALSE(run({"git", "-C", work_.string(), "cat-file", "-e", "stash@{0}:" + *deleted}).ok)
          << *deleted;
    }
    EXPECT_TRUE(fs::is_directory(work_ / ("e" + tag)));
    EXPECT_LE(lines_of(stash_list(work_)).size(), 1u);
    if (!got.ok()) {
      // Start the next run from a fresh copy, as a user would after acting
      // on the message.
      TearDown();
      SetUp();
    }
  }
  std::printf(
      "kill -9 soak: %d runs, %d killed mid-sync, next sync succeeded %d, refused %d (typical sync %lld "
      "us)\n",
      runs, killed, next_ok, runs - next_ok, static_cast<long long>(typical.count()));
  for (const auto& [text, count] : refusals) std::printf("  %d x %s\n", count, text.c_str());
  EXPECT_GT(killed, 0);
}

TEST_F(SyncSoakTest, TwoWorkingCopiesLoseNoEdit) {
  const int rounds = from_env("QUORVEX_SOAK_ROUNDS", 100);
  std::mt19937 random(7);
  fs::path copies[2] = {work_, clone("second")};
  const std::vector<std::string> names = {"a.md", "b.md", "c.md", "notes/d.md", "notes/e.md", "f.md"};
  int syncs = 0, conflicts = 0;
  auto started = Clock::now();
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Each copy's edits this round: a path and its new text, or none for a deletion.
    std::map<std::string, std::optional<std::string>> edits[2];
    for (int c = 0; c < 2; ++c) {
      int count = 1 + static_cast<int>(random() % 3);
      for (int k = 0; k < count; ++k) {
        const std::string& path = names[random() % names.size()];
        if (edits[c].count(path)) continue;  // one change per file and round
        if (fs::exists(copies[c] / path) && random() % 4 == 0) {
          fs::remove(copies[c] / path);
          edits[c][path] = std::nullopt;
        } else {
          std::string text = "copy " + std::to_string(c) + " round " + std::to_string(round) + " #" +
                             std::to_string(k) + "\n";
          write_file(copies[c] / path, text);
          edits[c][path] = text;
        }
      }
    }
    const int first = static_cast<int>(random() % 2);
    for (int c : {first, 1 - first}) {
      auto got = sync(copies[c]);
      ++syncs;
      if (!got.ok()) {
        // The other copy changed the same file: the edit waits in the entry
        // the message names; the user puts it back by hand and syncs again.
        ASSERT_EQ(got.error().text(), git::kRestoreFailedText);
        ++conflicts;
        for (const auto& [path, text] : edits[c]) {
          if (text) {
            EXPECT_EQ(stashed_text(copies[c], path), *text) << path;
          }
        }
        git_in(copies[c], {"stash", "drop", "-q"});
        for (const auto& [path, text] : edits[c]) {
          if (text)
            write_file(copies[c] / path, *text);
          else
            fs::remove(copies[c] / path);
        }
        got = sync(copies[c]);
        ++syncs;
        ASSERT_TRUE(got.ok()) << got.error().text();
      }
      for (const auto& [path, text] : edits[c]) {
        EXPECT_EQ(on_origin(path), text)
            << path << "\n"
            << git_in(copies[c], {"log", "--stat", "-3", "--format=%s"}) << porcelain(copies[c]);
      }
      EXPECT_EQ(stash_list(copies[c]), "");
    }
  }
  for (const auto& dir : copies) {
    ASSERT_TRUE(sync(dir).ok());
    EXPECT_EQ(porcelain(dir), "");
  }
  EXPECT_EQ(head_of(copies[0]), head_of(copies[1]));
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  std::printf("two-copies soak: %d rounds, %d syncs, %d conflicting restores put back by hand, %.1f s\n",
              rounds, syncs, conflicts, seconds);
}

TEST_F(SyncSoakTest, ASecondProcessWaitsForTheFirst) {
  write_file(work_ / "a.md", "mine\n");
  int ready_fds[2];
  ASSERT_EQ(::pipe(ready_fds), 0);
  const quorvex::fs::UniqueFd ready[2] = {quorvex::fs::UniqueFd(ready_fds[0]),
                                          quorvex::fs::UniqueFd(ready_fds[1])};
  pid_t pid = ::fork();
  if (pid == 0) {
    // Another process in the middle of a sync: it holds the lock.
    git::ensure_libgit2();
    git_repository* raw = nullptr;
    if (git_repository_open(&raw, work_.c_str()) != 0) ::_exit(2);
    auto lock = git::SyncLock::acquire(raw);
    if (::write(ready[1].get(), lock ? "1" : "0", 1) != 1) ::_exit(2);
    ::sleep(30);
    ::_exit(0);
  }
  char held = 0;
  ASSERT_EQ(::read(ready[0].get(), &held, 1), 1);
  ASSERT_EQ(held, '1');
  auto busy = sync(work_);
  ASSERT_FALSE(busy.ok());
  EXPECT_EQ(busy.error().text(), git::kSyncBusyText);
  EXPECT_EQ(porcelain(work_), " M a.md\n");
  EXPECT_EQ(stash_list(work_), "");

  ::kill(pid, SIGKILL);  // the lock dies with its process
  ::waitpid(pid, nullptr, 0);
  auto got = sync(work_);
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_EQ(on_origin("a.md"), "mine\n");
}

}  // namespace
}  // namespace quorvex::testing
