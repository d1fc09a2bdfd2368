/*
 * Tests git::commit_and_push on a sandbox with a working clone (work_) and an origin repository.
 * From these tests, a sync checks the author and the branch first, stashes local work, brings in
 * what origin has, puts the work back, commits it on top and pushes. When the pull fails, the work
 * is restored before the error returns. When the restore fails, HEAD stays at origin's commit and
 * the work stays in the stash entry. Several tests call TearDown and SetUp inside a loop, so each
 * case starts from a fresh sandbox.
 */
#include "commands/git/git_commands.h"
#include "commands/git/remote_errors.h"
#include "commands/git/sync_steps.h"
#include "git_sandbox.h"

namespace quorvex::testing {
namespace {

const GithubHosts kHosts{"https://github.com", "https://api.github.com"};
const char* kMessage = "同步 2026-12-15 20:00:00";

class CommitAndPushTest : public GitSandbox {
 public:
  Result<void> sync(const fs::path& dir, const std::string& name = "Ann Author",
                    const std::string& email = "ann@example.com") {
    // No credential is passed (std::nullopt), and every sync uses the same message and kHosts.
    return git::commit_and_push(dir.string(), kMessage, name, email, std::nullopt, kHosts);
  }
  std::string origin_head() { return head_of(origin_, "main"); }
  // The restore failed: HEAD at origin's commit, a clean tree, the work in
  // the stash and nothing pushed beyond what arrived.
  void expect_restore_failed(const Result<void>& got, const std::string& remote_head) {
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().text(), git::kRestoreFailedText);
    EXPECT_EQ(head_of(work_), remote_head);
    EXPECT_EQ(origin_head(), remote_head);
    EXPECT_EQ(porcelain(work_), "");
    // The auto-sync stash entry is left as the only entry.
    EXPECT_EQ(stash_list(work_), "On main: quorvex-auto-sync\n");
    // No unmerged paths: a failed restore leaves no conflict entries in the index.
    EXPECT_EQ(git_in(work_, {"diff", "--name-only", "--diff-filter=U"}), "");
  }
};

TEST_F(CommitAndPushTest, CommitsEditsNewAndDeletedNotesThenPushes) {
  const std::string start = head_of(work_);
  write_file(work_ / "a.md", "edited\n");
  write_file(work_ / "notes/new.md", "brand new");
  fs::remove(work_ / "README.md");
  auto got = sync(work_);
  ASSERT_TRUE(got.ok()) << got.error().text();

  EXPECT_EQ(origin_head(), head_of(work_));
  EXPECT_EQ(head_of(work_, "HEAD~1"), start);
  // The fields are separated by NUL bytes. The check shows that author and committer both come
  // from the names given to sync.
  EXPECT_EQ(git_in(work_, {"log", "-1", "--format=%B%x00%an <%ae>%x00%cn <%ce>"}),
            std::string(kMessage) + '\0' + "Ann Author <ann@example.com>" + '\0' +
                "Ann Author <ann@example.com>\n");
  // The commit holds the deletion, the edit and the new file in a nested folder.
  EXPECT_EQ(git_in(work_, {"show", "--name-status", "--format=", "HEAD"}),
            "D\tREADME.md\nM\ta.md\nA\tnotes/new.md\n");
  // After a successful restore the stash entry is gone.
  EXPECT_EQ(stash_list(work_), "");
  EXPECT_EQ(porcelain(work_), "");
}

// A copied working copy: every index entry's stat data is stale. Only the
// edit is committed, and the sync leaves stat data git itself trusts.
TEST_F(CommitAndPushTest, CopiedWorkingCopyCommitsItsEditAndFreshStatData) {
  const fs::path copy = root_ / "copy";
  ASSERT_TRUE(run({"cp", "-a", work_.string(), copy.string()}).ok);
  // The copy has new inodes and change times, so every index entry looks stale to diff-files
  // before the sync.
  EXPECT_NE(git_in(copy, {"diff-files", "--name-only"}), "");  // stale before
  write_file(copy / "a.md", "edited\n");
  auto got = sync(copy);
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_EQ(git_in(copy, {"show", "--name-status", "--format=", "HEAD"}), "M\ta.md\n");
  EXPECT_EQ(origin_head(), head_of(copy));
  // After the sync, the index holds the copy's own stat data, so diff-files finds nothing.
  EXPECT_EQ(git_in(copy, {"diff-files", "--name-only"}), "");
  EXPECT_EQ(porcelain(copy), "");
}

TEST_F(CommitAndPushTest, PushesWithoutCommittingWhenNothingIsLocal) {
  const std::string start = head_of(work_);
  ASSERT_TRUE(sync(work_).ok());
  // With nothing local, no commit is made and HEAD stays where it was.
  EXPECT_EQ(head_of(work_), start);
  EXPECT_EQ(origin_head(), start);

  commit(work_, {{"x.md", "x"}}, "unpushed");
  // The author is never used when nothing is local.
  auto got = sync(work_, "", "");
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_EQ(origin_head(), head_of(work_));
  EXPECT_EQ(git_in(work_, {"log", "-1", "--format=%s"}), "unpushed\n");
}

TEST_F(CommitAndPushTest, CommitsOnTopOfWhatArrived) {
  push_from_elsewhere({{"r1.md", "1"}});
  push_from_elsewhere({{"r2.md", "2"}});
  const std::string remote = origin_head();
  write_file(work_ / "README.md", "# my notes\n");
  write_file(work_ / "mine.md", "mine");
  auto got = sync(work_);
  ASSERT_TRUE(got.ok()) << got.error().text();
  // Two remote commits arrive first. The local commit sits directly on the newer one.
  EXPECT_EQ(head_of(work_, "HEAD~1"), remote);
  EXPECT_EQ(origin_head(), head_of(work_));
  EXPECT_EQ(git_in(work_, {"show", "HEAD:mine.md"}), "mine");
  EXPECT_EQ(git_in(work_, {"show", "HEAD:r2.md"}), "2");
  EXPECT_EQ(stash_list(work_), "");
}

TEST_F(CommitAndPushTest, ConflictingRestoreLeavesTheFetchedCommitAndTheStash) {
  struct Case {
    const char* name;
    std::pair<std::string, std::string> remote;
    std::pair<std::string, std::string> local;
  };
  const Case cases[] = {
      {"same lines edited", {"a.md", "one\nREMOTE\nthree\n"}, {"a.md", "one\nLOCAL\nthree\n"}},
      {"new note on a path the fetch adds", {"idea.md", "remote idea\n"}, {"idea.md", "my idea\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture is set up once per test, so each case resets the sandbox by hand.
    TearDown();
    SetUp();
    push_from_elsewhere({c.remote});
    const std::string remote = origin_head();
    write_file(work_ / c.local.first, c.local.second);
    write_file(work_ / "other.md", "another new note\n");

    expect_restore_failed(sync(work_), remote);
    EXPECT_EQ(read_file(work_ / c.remote.first), c.remote.second);
    // The restore is all or nothing: even the note that does not conflict stays only in the stash.
    EXPECT_FALSE(fs::exists(work_ / "other.md"));
    // The local work is whole in the entry, as `git stash pop` would restore it.
    EXPECT_EQ(stashed_text(work_, c.local.first), c.local.second);
    EXPECT_EQ(stashed_text(work_, "other.md"), "another new note\n");

    // A later sync with nothing new leaves the entry alone and still pushes.
    commit(work_, {{"later.md", "later"}}, "later");
    auto again = sync(work_);
    ASSERT_TRUE(again.ok()) << again.error().text();
    EXPECT_EQ(origin_head(), head_of(work_));
    // With nothing uncommitted, the later sync leaves the old entry alone rather than trying it
    // again.
    EXPECT_EQ(stash_list(work_), "On main: quorvex-auto-sync\n");
  }
}

TEST_F(CommitAndPushTest, FailedPullPutsTheWorkBackBeforeAnswering) {
  struct Case {
    const char* name;
    std::function<void(CommitAndPushTest&)> arrange;
    std::optional<std::string> message;  // else a Git error
  };
  const Case cases[] = {
      {"diverged",
       [](CommitAndPushTest& t) {
         t.push_from_elsewhere({{"r.md", "remote"}});
         t.commit(t.work_, {{"l.md", "local"}}, "local commit");
       },
       git::kDivergedText},
      {"unreachable origin",
       [](CommitAndPushTest& t) {
         // Points origin at a path that does not exist, so the fetch itself fails.
         git_in(t.work_, {"remote", "set-url", "origin", (t.root_ / "missing.git").string()});
       },
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    c.arrange(*this);
    const std::string start = head_of(work_);
    write_file(work_ / "a.md", "edited\n");
    write_file(work_ / "n.md", "new");
    auto got = sync(work_);
    ASSERT_FALSE(got.ok());
    if (c.message) {
      EXPECT_EQ(got.error().text(), *c.message);
    } else {
      EXPECT_EQ(got.error().kind(), AppError::Kind::Git) << got.error().text();
    }
    EXPECT_EQ(head_of(work_), start);
    // The work comes back as an unstaged edit plus an untracked file. Nothing is left staged.
    EXPECT_EQ(porcelain(work_), " M a.md\n?? n.md\n");
    EXPECT_EQ(stash_list(work_), "");
    EXPECT_EQ(read_file(work_ / "a.md"), "edited\n");
    EXPECT_EQ(read_file(work_ / "n.md"), "new");
  }
}

TEST_F(CommitAndPushTest, RefusesBeforeTouchingAnything) {
  write_file(work_ / "a.md", "edited\n");
  for (auto [name, email] :
       {std::pair{"", "ann@example.com"}, std::pair{"Ann", ""}, std::pair{"Ann <x>", "ann@example.com"}}) {
    auto got = sync(work_, name, email);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().kind(), AppError::Kind::Git) << got.error().text();
    EXPECT_EQ(stash_list(work_), "");
    EXPECT_EQ(porcelain(work_), " M a.md\n");
  }

  // A detached HEAD is refused with kDetachedText, and the edit stays where it was.
  git_in(work_, {"checkout", "-q", "--detach"});
  auto detached = sync(work_);
  ASSERT_FALSE(detached.ok());
  EXPECT_EQ(detached.error().text(), git::kDetachedText);
  EXPECT_EQ(porcelain(work_), " M a.md\n");

  fs::path unborn = root_ / "unborn";
  git_in(root_, {"init", "-q", unborn.string()});
  write_file(unborn / "a.md", "a");
  // A repository with no commit yet is refused, and its file is left in place.
  auto empty = sync(unborn);
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().kind(), AppError::Kind::Git);
  EXPECT_TRUE(fs::exists(unborn / "a.md"));
}

TEST_F(CommitAndPushTest, FailedPushKeepsTheNewCommitLocal) {
  const std::string start = origin_head();
  // A lock on origin's branch: the library reports the refusal for the
  // branch alone, in the push's status report, and still returns success.
  write_file(origin_ / "refs/heads/main.lock", "");
  write_file(work_ / "a.md", "edited\n");
  auto got = sync(work_);
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(
      got.error().text().starts_with("推送到远端失败：远端拒绝了 refs/heads/main（failed to lock file"))
      << got.error().text();
  EXPECT_EQ(origin_head(), start);
  // The new commit stays local on top of start, and origin does not move.
  EXPECT_EQ(head_of(work_, "HEAD~1"), start);
  EXPECT_EQ(git_in(work_, {"show", "HEAD:a.md"}), "edited\n");
  EXPECT_EQ(stash_list(work_), "");
}

TEST_F(CommitAndPushTest, BranchOriginLacksIsCreatedByThePush) {
  git_in(work_, {"checkout", "-q", "-b", "topic"});
  write_file(work_ / "t.md", "topic");
  // The branch exists only locally. The push creates it on origin.
  auto got = sync(work_);
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_EQ(head_of(origin_, "topic"), head_of(work_));
  EXPECT_EQ(git_in(work_, {"show", "topic:t.md"}), "topic");
  EXPECT_EQ(stash_list(work_), "");
  // And from then on it syncs like any other branch.
  write_file(work_ / "t.md", "topic 2");
  // Once the branch exists on origin, a second sync pushes to it like any other branch.
  ASSERT_TRUE(sync(work_).ok());
  EXPECT_EQ(head_of(origin_, "topic"), head_of(work_));
}

}  // namespace
}  // namespace quorvex::testing
