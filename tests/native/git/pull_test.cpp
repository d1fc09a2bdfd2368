/*
 * Exercises pull_repo against real repositories. It fast-forwards a clean branch to origin and
 * leaves HEAD alone when in step or only ahead locally. It refuses with a Message error when local
 * changes are at risk, branches have diverged, HEAD is detached or there is no origin. Those
 * refusals come before any network access, while library failures such as an unreachable origin,
 * an unborn branch or a missing path stay Git errors. The fixture fixes the token and GitHub
 * hosts, and expect_message checks both kind and text of a refusal.
 */
#include "commands/git/git_commands.h"
#include "commands/git/sync_steps.h"
#include "git_sandbox.h"

namespace quorvex::testing {
namespace {

const GithubHosts kHosts{"https://github.com", "https://api.github.com"};

class PullTest : public GitSandbox {
 public:
  Result<void> pull(const fs::path& dir) { return git::pull_repo(dir.string(), std::string("tok"), kHosts); }
  void expect_message(const Result<void>& got, const char* text) {
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().kind(), AppError::Kind::Message);
    EXPECT_EQ(got.error().text(), text);
  }
};

TEST_F(PullTest, UpToDateWhenInStepOrOnlyLocallyAhead) {
  const std::string start = head_of(work_);
  ASSERT_TRUE(pull(work_).ok());
  EXPECT_EQ(head_of(work_), start);

  commit(work_, {{"local.md", "l"}}, "local");
  const std::string local = head_of(work_);
  auto got = pull(work_);
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_EQ(head_of(work_), local);
}

TEST_F(PullTest, FastForwardsACleanBranchOverAFileUrl) {
  git_in(work_, {"remote", "set-url", "origin", "file://" + origin_.string()});
  push_from_elsewhere({{"r1.md", "first"}});
  push_from_elsewhere({{"r2.md", "second"}, {"a.md", "remote edit\n"}});
  auto got = pull(work_);
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_EQ(head_of(work_), head_of(origin_, "main"));
  // The reflog message shows main was moved as a fast-forward.
  EXPECT_EQ(git_in(work_, {"reflog", "-1", "--format=%gs", "main"}), "Fast-Forward\n");
  EXPECT_EQ(read_file(work_ / "r2.md"), "second");
  EXPECT_EQ(read_file(work_ / "a.md"), "remote edit\n");
  EXPECT_EQ(porcelain(work_), "");
}

TEST_F(PullTest, RefusesToMoveOverLocalChanges) {
  push_from_elsewhere({{"r.md", "remote"}});
  const std::string start = head_of(work_);
  write_file(work_ / "a.md", "my edit\n");
  // A tracked edit plus an untracked file. Both survive the refusal, and the remote's r.md never
  // appears.
  write_file(work_ / "new.md", "my note");
  expect_message(pull(work_), git::kUpdateAtRiskText);
  EXPECT_EQ(head_of(work_), start);
  EXPECT_EQ(read_file(work_ / "a.md"), "my edit\n");
  EXPECT_EQ(read_file(work_ / "new.md"), "my note");
  EXPECT_FALSE(fs::exists(work_ / "r.md"));
}

TEST_F(PullTest, RefusesDivergedBranches) {
  push_from_elsewhere({{"r.md", "remote"}});
  commit(work_, {{"l.md", "local"}}, "local");
  const std::string start = head_of(work_);
  // A local commit on top of the old base plus a remote one means neither side contains the other.
  expect_message(pull(work_), git::kDivergedText);
  EXPECT_EQ(head_of(work_), start);
  EXPECT_EQ(porcelain(work_), "");
}

TEST_F(PullTest, RefusesBeforeAnyNetworkAccess) {
  // An origin that cannot be reached: reaching it would fail differently.
  git_in(work_, {"remote", "set-url", "origin", (root_ / "missing.git").string()});
  // A detached HEAD is reported as such. Since origin is unreachable, getting kDetachedText proves
  // the check ran first.
  git_in(work_, {"checkout", "-q", "--detach"});
  expect_message(pull(work_), git::kDetachedText);

  fs::path no_origin = clone("no-origin");
  git_in(no_origin, {"remote", "remove", "origin"});
  // This clone has no origin remote at all.
  expect_message(pull(no_origin), git::kNoOriginText);

  fs::path unborn = root_ / "unborn";
  // A fresh init has an unborn HEAD; pulling there fails as a Git error, not a Message refusal.
  git_in(root_, {"init", "-q", unborn.string()});
  auto got = pull(unborn);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().kind(), AppError::Kind::Git) << got.error().text();

  auto missing = pull(root_ / "nowhere");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind(), AppError::Kind::Git);
}

TEST_F(PullTest, UnreachableOriginIsTheLibraryError) {
  git_in(work_, {"remote", "set-url", "origin", (root_ / "missing.git").string()});
  auto got = pull(work_);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().kind(), AppError::Kind::Git) << got.error().text();
}

}  // namespace
}  // namespace quorvex::testing
