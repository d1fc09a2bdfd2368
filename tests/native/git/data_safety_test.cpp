// However the sync ends, every edit and new note that existed before it is
// afterwards in the working tree, in a commit on the branch, or in the one
// stash entry the answer names; every folder is still there; the stash list
// holds an entry only after a restore that conflicted. Proved by content,
// with the git program as referee, row by row of the ways a sync can end.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <functional>

#include "commands/git/git_commands.h"
#include "commands/git/local_work.h"
#include "commands/git/sync_lock.h"
#include "commands/git/sync_steps.h"
#include "git_sandbox.h"
#include "support/fs/unique_fd.h"

namespace quorvex::testing {
namespace {

// The GitHub hosts handed to every sync; no case here gives a token, so they match no remote.
const GithubHosts kHosts{"https://github.com", "https://api.github.com"};
// The single line `git stash list` prints for the entry a sync keeps after a conflicting restore;
// rows that expect it add it to stash_after.
const std::string kKept = "On main: quorvex-auto-sync\n";

class DataSafetyTest : public GitSandbox {
 public:
  // Where the text is found, or "lost".
  std::string locate(const std::string& path, const std::string& text) {
    // Looks in the working tree first, then in HEAD through `git show`, then in the stash. The
    // stash only counts if the list names the quorvex-auto-sync entry.
    if (fs::exists(work_ / path) && read_file(work_ / path) == text) return "working tree";
    Ran in_head = run({"git", "-C", work_.string(), "show", "HEAD:" + path});
    if (in_head.ok && in_head.out == text) return "commit";
    if (stashed_text(work_, path) == text &&
        stash_list(work_).find("quorvex-auto-sync") != std::string::npos) {
      return "stash";
    }
    return "lost";
  }

  // A commit on a side branch that changes the line the work edits too.
  void side_branch_conflict() {
    // Both branches change the middle line of a.md to different text, so bringing side into main
    // by merge, rebase or cherry-pick stops at a conflict.
    git_in(work_, {"checkout", "-q", "-b", "side"});
    commit(work_, {{"a.md", "one\nSIDE\nthree\n"}}, "side");
    git_in(work_, {"checkout", "-q", "main"});
    commit(work_, {{"a.md", "one\nMAIN\nthree\n"}}, "main");
  }
  void expect_refused_unfinished(const std::string& probe) {
    // The marker git leaves under .git must still exist, which shows the sync neither finished nor
    // aborted the user's operation.
    EXPECT_TRUE(fs::exists(work_ / ".git" / probe)) << probe;
  }
  std::string git_in_origin_show(const std::string& spec) { return git_in(origin_, {"show", spec}); }
  // A working copy of its own inside the notes folder, with a commit.
  void commit_nested() {
    fs::path nested = work_ / "nested";
    // `git init` inside work_ creates a separate repository, not a submodule, so the outer
    // repository sees only an untracked folder.
    git_in(work_, {"init", "-q", nested.string()});
    commit(nested, {{"inner.md", "inner\n"}}, "inner");
  }
  // Another process's sync holds the lock: the same flock from another open
  // file description conflicts just as a second process's does.
  void hold_lock_elsewhere() {
    // O_CLOEXEC keeps the descriptor, and so the lock, out of any program the test starts.
    held_.reset(::open((work_ / ".git/quorvex-sync.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    // LOCK_NB makes the assertion fail at once rather than block if the lock is already taken.
    ASSERT_EQ(::flock(held_.get(), LOCK_EX | LOCK_NB), 0);
  }
  // Closing the descriptor drops the flock.
  void release_lock_elsewhere() { held_.reset(); }
  // A submodule at sub/, committed and pushed, then edited inside: a file
  // changed and one added, neither committed in the submodule.
  void add_dirty_submodule() {
    fs::path source = root_ / "sub-source";
    git_in(root_, {"init", "-q", "-b", "main", source.string()});
    commit(source, {{"inner.md", "inner\n"}}, "inner");
    // protocol.file.allow=always is needed because git refuses submodules over the file transport
    // by default.
    git_in(work_, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", source.string(), "sub"});
    git_in(work_, {"commit", "-q", "-m", "submodule"});
    git_in(work_, {"push", "-q", "origin", "main"});
    // The edits come after the submodule commit, so the submodule is dirty inside while its
    // recorded commit is unchanged.
    write_file(work_ / "sub/inner.md", "inner, edited inside\n");
    write_file(work_ / "sub/more.md", "more\n");
  }
  std::string gitlink(const fs::path& repo, const std::string& rev) {
    // Returns the ls-tree line for sub, of the form "160000 commit <hash>\tsub".
    return git_in(repo, {"ls-tree", rev, "sub"});
  }
  Result<void> sync() {
    // The same call the row loop makes, with the default author, for rows whose extra checks sync
    // a second time.
    return git::commit_and_push(work_.string(), "sync", "Ann", "ann@example.com", std::nullopt, kHosts);
  }
  // Open only while a row simulates another sync holding the lock.
  quorvex::fs::UniqueFd held_;
};

// One way a sync can end: how to set it up, what the sync must answer, and what else must hold
// afterwards.
struct Row {
  const char* before;
  std::function<void(DataSafetyTest&)> arrange;
  // What the sync answers: empty for success, else the start of its text.
  std::string answer;
  // Text the row adds to the stash list; empty means the sync must leave the list as it was.
  std::string stash_after = "";
  // Extra checks, run after the shared ones for the work, stash, folders and markers, and before
  // the checks on origin.
  std::function<void(DataSafetyTest&)> also = [](DataSafetyTest&) {};
  // The "signature refused" row sets this to empty, and the sync must then fail with text starting
  // "git: ".
  std::string author = "Ann";
};

TEST_F(DataSafetyTest, EveryEndingKeepsTheLocalWork) {
  const Row rows[] = {
      {"detached HEAD",
       [](DataSafetyTest& t) {
         // A detached HEAD with the local work still unsaved must be refused before anything is
         // committed.
         git_in(t.work_, {"checkout", "-q", "--detach"});
       },
       git::kDetachedText},
      {"signature refused", [](DataSafetyTest&) {}, "git: ", "", [](DataSafetyTest&) {}, ""},
      {"diverged",
       [](DataSafetyTest& t) {
         t.push_from_elsewhere({{"r.md", "remote"}});
         // Origin and the working copy now each have a commit the other lacks, so neither can
         // fast-forward.
         t.commit_files(t.work_, {{"l.md", "local"}});
       },
       git::kDivergedText},
      {"fetch failed",
       [](DataSafetyTest& t) {
         // Pointing origin at a repository that does not exist makes the fetch fail.
         git_in(t.work_, {"remote", "set-url", "origin", (t.root_ / "gone.git").string()});
       },
       "git: "},
      {"no origin",
       [](DataSafetyTest& t) {
         git_in(t.work_, {"remote", "remove", "origin"});
       },
       git::kNoOriginText},
      {"restore conflicts on the same lines",
       [](DataSafetyTest& t) {
         // Origin changes the same middle line of a.md that the work edits, so putting the saved
         // work back after the update conflicts and the stash entry stays.
         t.push_from_elsewhere({{"a.md", "one\nREMOTE\nthree\n"}});
       },
       git::kRestoreFailedText, kKept},
      {"restore meets a fetched file on a new note's path",
       [](DataSafetyTest& t) {
         // Origin adds a tracked file at the path where the work creates an untracked new note.
         t.push_from_elsewhere({{"notes/new.md", "remote note\n"}});
       },
       git::kRestoreFailedText, kKept},
      {"a lock file of the branch left behind",
       [](DataSafetyTest& t) { write_file(t.work_ / ".git/refs/heads/main.lock", ""); },
       ".git/refs/heads/main.lock 已存在"},
      {"push fails", [](DataSafetyTest& t) { write_file(t.origin_ / "refs/heads/main.lock", ""); },
       "推送到远端失败："},
      {"success",
       [](DataSafetyTest& t) {
         // A remote commit to fetch, so success here means the work was put back on top of it.
         t.push_from_elsewhere({{"r.md", "remote"}});
       },
       ""},
      {"a merge resolved in the file but not committed",
       [](DataSafetyTest& t) {
         t.side_branch_conflict();
         // The merge stops at a conflict. It is then resolved and staged but not committed, so
         // MERGE_HEAD stays.
         EXPECT_FALSE(run({"git", "-C", t.work_.string(), "merge", "-q", "side"}).ok);
         write_file(t.work_ / "a.md", "one\nRESOLVED\nthree\n");
         git_in(t.work_, {"add", "a.md"});
         // A remote commit gives the sync something to fetch, so the refusal is not just for lack
         // of work.
         t.push_from_elsewhere({{"r.md", "remote"}});
       },
       "当前仓库有尚未完成的 merge", "",
       [](DataSafetyTest& t) {
         t.expect_refused_unfinished("MERGE_HEAD");
         // The user's resolution in a.md is still exactly as written.
         EXPECT_EQ(read_file(t.work_ / "a.md"), "one\nRESOLVED\nthree\n");
       }},
      {"a rebase stopped at a conflict",
       [](DataSafetyTest& t) {
         t.side_branch_conflict();
         // The rebase stops at the conflict and leaves its rebase-merge directory.
         EXPECT_FALSE(run({"git", "-C", t.work_.string(), "rebase", "-q", "side"}).ok);
       },
       "当前仓库有尚未完成的 rebase", "",
       [](DataSafetyTest& t) { t.expect_refused_unfinished("rebase-merge"); }},
      {"a cherry-pick stopped at a conflict",
       [](DataSafetyTest& t) {
         t.side_branch_conflict();
         // cherry-pick side applies side's change to the main branch's changed line and stops.
         EXPECT_FALSE(run({"git", "-C", t.work_.string(), "cherry-pick", "side"}).ok);
       },
       "当前仓库有尚未完成的 cherry-pick", "",
       [](DataSafetyTest& t) { t.expect_refused_unfinished("CHERRY_PICK_HEAD"); }},
      {"a revert stopped at a conflict",
       [](DataSafetyTest& t) {
         t.commit_files(t.work_, {{"a.md", "one\nX\nthree\n"}});
         t.commit_files(t.work_, {{"a.md", "one\nY\nthree\n"}});
         // Reverting the X commit conflicts with the Y commit on the same line.
         EXPECT_FALSE(run({"git", "-C", t.work_.string(), "revert", "--no-edit", "HEAD~1"}).ok);
       },
       "当前仓库有尚未完成的 revert", "",
       [](DataSafetyTest& t) { t.expect_refused_unfinished("REVERT_HEAD"); }},
      {"a bisect under way",
       [](DataSafetyTest& t) {
         // Starting a bisect changes no file, yet the sync must still refuse while BISECT_LOG
         // exists.
         git_in(t.work_, {"bisect", "start"});
       },
       "当前仓库正在进行 bisect", "", [](DataSafetyTest& t) { t.expect_refused_unfinished("BISECT_LOG"); }},
      {"a branch origin lacks",
       [](DataSafetyTest& t) {
         // The sync is run on topic, a branch origin does not have, while origin's main moves on.
         git_in(t.work_, {"checkout", "-q", "-b", "topic"});
         t.push_from_elsewhere({{"r.md", "remote"}});
       },
       "", "",
       [](DataSafetyTest& t) {
         // The sync creates topic on origin at the local head, with the new note in it.
         EXPECT_EQ(t.head_of(t.origin_, "topic"), t.head_of(t.work_));
         EXPECT_EQ(t.git_in_origin_show("topic:notes/new.md"), "my new note\n");
       }},
      {"a nested working copy",
       [](DataSafetyTest& t) {
         t.commit_nested();
         // The nested repository holds a commit but nothing of it is added to the outer
         // repository.
         t.push_from_elsewhere({{"r.md", "remote"}});
       },
       "", "",
       [](DataSafetyTest& t) {
         // Left out as the git program leaves it: nothing of it committed.
         EXPECT_EQ(git_in(t.work_, {"ls-tree", "-r", "--name-only", "HEAD", "nested"}), "");
         EXPECT_EQ(read_file(t.work_ / "nested/inner.md"), "inner\n");
         // Nothing inside the nested repository was changed or staged by the sync.
         EXPECT_EQ(git_in(t.work_ / "nested", {"status", "--porcelain"}), "");
       }},
      {"a new file staged, then deleted from disk",
       [](DataSafetyTest& t) {
         write_file(t.work_ / "gone.md", "gone\n");
         git_in(t.work_, {"add", "gone.md"});
         fs::remove(t.work_ / "gone.md");
         // gone.md is in the index but not on disk, so the sync must follow the disk and not the
         // index.
         t.push_from_elsewhere({{"r.md", "remote"}});
       },
       "", "",
       [](DataSafetyTest& t) {
         EXPECT_FALSE(fs::exists(t.work_ / "gone.md"));
         // The deletion wins: the file is neither restored nor committed.
         EXPECT_FALSE(run({"git", "-C", t.work_.string(), "cat-file", "-e", "HEAD:gone.md"}).ok);
       }},
      {"a folder removed elsewhere",
       [](DataSafetyTest& t) {
         // The folder, with a subfolder, is pushed first so another clone can remove it and push
         // that removal.
         t.commit_files(t.work_, {{"gone/x.md", "x\n"}, {"gone/sub/y.md", "y\n"}});
         git_in(t.work_, {"push", "-q", "origin", "main"});
         fs::path other = t.clone("remover");
         git_in(other, {"rm", "-q", "-r", "gone"});
         git_in(other, {"commit", "-q", "-m", "remove gone"});
         git_in(other, {"push", "-q", "origin", "main"});
       },
       "", "",
       [](DataSafetyTest& t) {
         // As `git pull` leaves it; the user's own empty folders stay (above).
         EXPECT_FALSE(fs::exists(t.work_ / "gone"));
       }},
      {"another sync of the repository running", [](DataSafetyTest& t) { t.hold_lock_elsewhere(); },
       git::kSyncBusyText},
      {"a nested working copy meeting an incoming path",
       [](DataSafetyTest& t) {
         t.commit_nested();
         // An untracked file inside the nested repository sits at a path origin now tracks as
         // nested/n.md.
         write_file(t.work_ / "nested/n.md", "nested, not committed\n");
         t.push_from_elsewhere({{"nested/n.md", "from the other device\n"}});
       },
       git::kUpdateAtRiskText, "",
       [](DataSafetyTest& t) {
         // The head before any retry, to prove that nothing moved.
         const std::string head = t.head_of(t.work_);
         EXPECT_EQ(read_file(t.work_ / "nested/n.md"), "nested, not committed\n");
         EXPECT_EQ(git_in(t.work_ / "nested", {"status", "--porcelain"}), "?? n.md\n");
         // The git program refuses the same pull, for the same file.
         Ran pulled = run({"git", "-C", t.work_.string(), "pull", "-q", "--ff-only", "origin", "main"});
         // The git program refuses this pull too, since the update would overwrite the untracked
         // file.
         EXPECT_FALSE(pulled.ok);
         EXPECT_NE(pulled.err.find("untracked working tree files would be overwritten"), std::string::npos)
             << pulled.err;
         // The pull alone refuses before anything moves, and so does the next sync.
         auto pulled_here = git::pull_repo(t.work_.string(), std::nullopt, kHosts);
         // pull_repo alone refuses with the same text.
         ASSERT_FALSE(pulled_here.ok());
         EXPECT_EQ(pulled_here.error().text(), git::kUpdateAtRiskText);
         auto again = t.sync();
         ASSERT_FALSE(again.ok());
         EXPECT_EQ(again.error().text(), git::kUpdateAtRiskText);
         // After two refusals the head, the nested file and the a.md edit are all as they were.
         EXPECT_EQ(t.head_of(t.work_), head);
         EXPECT_EQ(read_file(t.work_ / "nested/n.md"), "nested, not committed\n");
         EXPECT_EQ(read_file(t.work_ / "a.md"), "one\nMINE\nthree\n");
       }},
      {"a required filter driver whose clean command fails",
       [](DataSafetyTest& t) {
         // Notes go through filter rot, and the attributes are pushed so origin has them too.
         t.commit_files(t.work_, {{".gitattributes", "notes/*.md filter=rot\n"}});
         git_in(t.work_, {"push", "-q", "origin", "main"});
         // The clean command prints "no key" to stderr and exits 3. Because the filter is
         // required, that failure stops the note from being stored.
         git_in(t.work_, {"config", "filter.rot.clean", "echo no key >&2; exit 3"});
         git_in(t.work_, {"config", "filter.rot.smudge", "cat"});
         git_in(t.work_, {"config", "filter.rot.required", "true"});
         t.push_from_elsewhere({{"r.md", "remote"}});
       },
       "文件 notes/", "",
       [](DataSafetyTest& t) {
         // A second sync reports a Message error that names the filter and carries the driver's
         // stderr.
         auto got = t.sync();
         ASSERT_FALSE(got.ok());
         EXPECT_EQ(got.error().kind(), AppError::Kind::Message);
         const std::string text = got.error().text();
         EXPECT_NE(text.find("过滤器 rot"), std::string::npos) << text;
         EXPECT_NE(text.find("no key"), std::string::npos) << text;
         // The git program refuses to store the note without its driver too.
         EXPECT_FALSE(run({"git", "-C", t.work_.string(), "add", "notes/new.md"}).ok);
         // Origin never had a blob of the note.
         EXPECT_FALSE(run({"git", "-C", t.origin_.string(), "cat-file", "-e", "main:notes/new.md"}).ok);
       }},
      {"a filter driver that only runs as a long-lived process",
       [](DataSafetyTest& t) {
         // This filter has only a process command and no clean or smudge command.
         t.commit_files(t.work_, {{".gitattributes", "notes/**/*.md filter=vault\n"}});
         git_in(t.work_, {"push", "-q", "origin", "main"});
         git_in(t.work_, {"config", "filter.vault.process", "vault-filter --process"});
       },
       "文件 notes/", "",
       [](DataSafetyTest& t) {
         auto got = t.sync();
         ASSERT_FALSE(got.ok());
         // The error names the filter.vault.process setting, and origin gets no blob of the note.
         EXPECT_NE(got.error().text().find("filter.vault.process"), std::string::npos) << got.error().text();
         EXPECT_FALSE(run({"git", "-C", t.origin_.string(), "cat-file", "-e", "main:notes/new.md"}).ok);
       }},
      {"a submodule with work inside",
       [](DataSafetyTest& t) {
         t.add_dirty_submodule();
         // A remote commit to fetch while the submodule has uncommitted work inside.
         t.push_from_elsewhere({{"r.md", "remote"}});
       },
       "", "",
       [](DataSafetyTest& t) {
         const fs::path sub = t.work_ / "sub";
         const std::string recorded = t.gitlink(t.work_, "HEAD");
         // HEAD records the submodule's own current commit; the edits made inside it are not
         // committed there.
         EXPECT_TRUE(recorded.starts_with("160000 commit " + t.head_of(sub))) << recorded;
         EXPECT_EQ(t.gitlink(t.origin_, "main"), recorded);
         EXPECT_EQ(read_file(sub / "inner.md"), "inner, edited inside\n");
         EXPECT_EQ(read_file(sub / "more.md"), "more\n");
         // The sync created no stash entry inside the submodule.
         EXPECT_EQ(t.stash_list(sub), "");
         // Nothing new: the next sync makes no commit and no stash entry.
         const std::string head = t.head_of(t.work_);
         auto again = t.sync();
         EXPECT_TRUE(again.ok()) << again.error().text();
         EXPECT_EQ(t.head_of(t.work_), head);
         EXPECT_EQ(t.stash_list(t.work_), "");
         // A commit made inside the submodule is recorded, as adding all does.
         t.commit(sub, {}, "inside");
         auto moved = t.sync();
         EXPECT_TRUE(moved.ok()) << moved.error().text();
         EXPECT_TRUE(t.gitlink(t.origin_, "main").starts_with("160000 commit " + t.head_of(sub)));
         // With dirty submodule content ignored, status is clean: only the uncommitted edits
         // inside sub remain.
         EXPECT_EQ(git_in(t.work_, {"status", "--porcelain", "--ignore-submodules=dirty"}), "");
         EXPECT_EQ(read_file(sub / "more.md"), "more\n");
       }},
  };
  // The local work put in place after each row's arrange step and tracked by locate() afterwards.
  const std::vector<std::pair<std::string, std::string>> work = {
      {"a.md", "one\nMINE\nthree\n"},            // edited
      {"README.md", "# staged heading\n"},       // edited and staged
      {"notes/new.md", "my new note\n"},         // new
      {"notes/deep/other.md", "another note\n"}  // new, in a new folder
  };
  // git does not track empty folders, so only the sync's own file handling could remove these.
  const std::vector<std::string> folders = {"empty", "notes/empty/inside"};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.before);
    // Each row starts from a fresh sandbox made by GitSandbox's own TearDown and SetUp.
    TearDown();
    SetUp();
    // The arrange step runs before the work is written, so its commits and checkouts never carry
    // the work.
    row.arrange(*this);
    for (const auto& [path, text] : work) {
      // Rows whose answer starts with the shared unfinished-operation prefix (merge, rebase,
      // cherry-pick, revert) leave a.md to the operation's own state.
      if (row.answer.starts_with("当前仓库有尚未完成的") && path == "a.md")
        continue;  // the operation's own file
      write_file(work_ / path, text);
    }
    // README.md is staged, a.md stays unstaged, and the notes stay untracked, covering all three
    // states.
    git_in(work_, {"add", "README.md"});
    for (const auto& folder : folders) fs::create_directories(work_ / folder);
    const std::string stash_before = stash_list(work_);
    // Origin's main before the sync, checked at the end to show no commit of it was dropped.
    const std::string origin_before = head_of(origin_, "main");

    auto got =
        git::commit_and_push(work_.string(), "sync", row.author, "ann@example.com", std::nullopt, kHosts);
    if (row.answer.empty()) {
      EXPECT_TRUE(got.ok()) << got.error().text();
    } else {
      ASSERT_FALSE(got.ok());
      // Only the start of the answer is compared, because errors carry details after it.
      EXPECT_TRUE(got.error().text().starts_with(row.answer)) << got.error().text();
    }
    for (const auto& [path, text] : work) {
      if (row.answer.starts_with("当前仓库有尚未完成的") && path == "a.md") continue;
      EXPECT_NE(locate(path, text), "lost") << path;
    }
    // The stash list must be exactly as before plus this row's entry, if any.
    EXPECT_EQ(stash_list(work_), stash_before + row.stash_after);
    for (const auto& folder : folders) EXPECT_TRUE(fs::is_directory(work_ / folder)) << folder;
    // The sync never writes conflict markers (a refused operation's own stay
    // as the git program left them).
    for (const auto& entry : fs::recursive_directory_iterator(work_)) {
      // A refused operation's own conflict markers stay, so those rows skip this scan.
      if (row.answer.starts_with("当前仓库有尚未完成的")) break;
      // Files under .git are skipped, because the scan is about files the user can see.
      if (entry.is_regular_file() && entry.path().string().find("/.git/") == std::string::npos) {
        EXPECT_EQ(read_file(entry.path()).find("<<<<<<<"), std::string::npos) << entry.path();
      }
    }
    // Row-specific checks run after the shared checks and before the checks on origin.
    row.also(*this);
    // Origin keeps every commit it had, and both repositories are whole.
    EXPECT_TRUE(
        run({"git", "-C", origin_.string(), "merge-base", "--is-ancestor", origin_before, "main"}).ok);
    for (const fs::path& repo : {work_, origin_}) {
      // fsck without dangling objects checks that both repositories are whole after each ending.
      Ran checked = run({"git", "-C", repo.string(), "fsck", "--no-dangling"});
      EXPECT_TRUE(checked.ok) << repo << ": " << checked.err;
    }
    // The busy row's lock is released here, so the next row's sync can take it.
    release_lock_elsewhere();
  }
}

}  // namespace
}  // namespace quorvex::testing
