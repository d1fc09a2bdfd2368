/*
 * Tests git::repo_status against repositories built in a GitSandbox. It reports the branch, ahead
 * and behind counts, modified and untracked counts and a dirty flag, and each test checks these
 * against a stated expectation. Ahead and behind come only from what has already been fetched.
 * Each changed path is counted once, a path newly added to the index counts as untracked, and the
 * total is checked against `git status`. Unborn, detached, remote-less and never-fetched
 * repositories give fallback values, and directories that are not the root of a working copy give
 * a Git-kind error.
 */
#include <functional>

#include "commands/git/git_commands.h"
#include "git_sandbox.h"

namespace quorvex::testing {
namespace {

using git::RepoStatus;

// ASSERT stops on a failed result before the fields are read. The label goes on every mismatch so
// a failure inside a case loop names its case.
void expect_status(const Result<RepoStatus>& got, const RepoStatus& want, const std::string& label = "") {
  ASSERT_TRUE(got.ok()) << label << ": " << got.error().text();
  EXPECT_EQ(got->branch, want.branch) << label;
  EXPECT_EQ(got->ahead, want.ahead) << label;
  EXPECT_EQ(got->behind, want.behind) << label;
  EXPECT_EQ(got->modified, want.modified) << label;
  EXPECT_EQ(got->untracked, want.untracked) << label;
  EXPECT_EQ(got->dirty, want.dirty) << label;
}

class RepoStatusTest : public GitSandbox {};

// Two local commits and one pushed from another clone. Behind stays 0 until `git fetch` moves the
// remote-tracking ref, then becomes 1.
TEST_F(RepoStatusTest, CountsAheadAndBehindAgainstTheLastFetch) {
  commit(work_, {{"local1.md", "x"}}, "local 1");
  commit(work_, {{"local2.md", "y"}}, "local 2");
  push_from_elsewhere({{"remote.md", "z"}});
  // Not fetched yet: the command never touches the network.
  expect_status(git::repo_status(work_.string()), {"main", 2, 0, false, 0, 0}, "before fetch");
  git_in(work_, {"fetch", "-q", "origin"});
  expect_status(git::repo_status(work_.string()), {"main", 2, 1, false, 0, 0}, "after fetch");

  // Converting to an ordered_json keeps the keys in the converter's own order, so the whole dump
  // can be compared as a fixed string.
  nlohmann::ordered_json json = *git::repo_status(work_.string());
  EXPECT_EQ(json.dump(),
            R"({"branch":"main","ahead":2,"behind":1,"dirty":false,"modified":0,"untracked":0})");
}

// Each case gets its own clone, so one case's setup never reaches another. A path in the index but
// not in HEAD counts as untracked even when it is staged or edited again. `ahead` counts commits
// the setup itself made on main.
TEST_F(RepoStatusTest, ClassifiesEachEntryOnceWithNewWinning) {
  struct Case {
    const char* name;
    std::function<void(GitSandbox&, const fs::path&)> change;
    uint64_t modified;
    uint64_t untracked;
    uint64_t ahead = 0;  // commits the setup itself made
  };
  const Case cases[] = {
      {"new note", [](auto&, const fs::path& w) { write_file(w / "n.md", "n"); }, 0, 1},
      {"new note in a new folder", [](auto&, const fs::path& w) { write_file(w / "d/e/n.md", "n"); }, 0, 1},
      {"staged new note",
       [](auto&, const fs::path& w) {
         write_file(w / "n.md", "n");
         git_in(w, {"add", "n.md"});
       },
       0, 1},
      {"staged new note edited again",
       [](auto&, const fs::path& w) {
         write_file(w / "n.md", "n");
         git_in(w, {"add", "n.md"});
         write_file(w / "n.md", "n2");
       },
       0, 1},
      {"edited and deleted",
       [](auto&, const fs::path& w) {
         write_file(w / "a.md", "changed");
         fs::remove(w / "README.md");
       },
       2, 0},
      {"edited and deleted, staged",
       [](auto&, const fs::path& w) {
         write_file(w / "a.md", "changed");
         git_in(w, {"rm", "-q", "README.md"});
         git_in(w, {"add", "a.md"});
       },
       2, 0},
      {"staged edit edited again",
       [](auto&, const fs::path& w) {
         write_file(w / "a.md", "changed");
         git_in(w, {"add", "a.md"});
         write_file(w / "a.md", "changed twice");
       },
       1, 0},
      {"ignored file",
       [](GitSandbox& s, const fs::path& w) {
         s.commit_files(w, {{".gitignore", "*.log\n"}});
         write_file(w / "x.log", "log");
       },
       0, 0, 1},
      {"file replaced by a symbolic link",
       [](auto&, const fs::path& w) {
         fs::remove(w / "a.md");
         fs::create_symlink("README.md", w / "a.md");
       },
       0, 0},
      {"unmerged entry",
       [](GitSandbox& s, const fs::path& w) {
         git_in(w, {"checkout", "-q", "-b", "side"});
         s.commit_files(w, {{"a.md", "side\n"}});
         git_in(w, {"checkout", "-q", "main"});
         s.commit_files(w, {{"a.md", "main\n"}});
         // Both branches change a.md, so the merge conflicts and fails. This leaves an unmerged
         // entry, which the case expects in neither count.
         EXPECT_FALSE(run({"git", "-C", w.string(), "merge", "-q", "side"}).ok);
       },
       0, 0, 1},
  };
  for (const auto& c : cases) {
    // The pointer difference is the case's index, so the clone is named case-0, case-1 and so on.
    fs::path dir = clone(std::string("case-") + std::to_string(&c - cases));
    c.change(*this, dir);
    // The status is expected to be dirty exactly when either count is nonzero.
    const uint64_t total = c.modified + c.untracked;
    expect_status(git::repo_status(dir.string()), {"main", c.ahead, 0, total != 0, c.modified, c.untracked},
                  c.name);
  }
}

// Expected counts. Modified is 11: notes 0-4 edited, note-9 deleted, README, the bracket-named
// pattern file, and the three removed `gone` files. Untracked is 3: staged/n.md, named only by the
// index, plus fresh/a.md and fresh/b/c.md. The ignored build/ output is not counted. The commit
// makes ahead 1.
TEST_F(RepoStatusTest, LargeWorkingCopyCountsLikeOneList) {
  // Many notes, with changes staged and paths only HEAD or only the index
  // still names: libgit2's own list decides.
  for (int i = 0; i < 2000; ++i) write_file(work_ / "big" / ("note-" + std::to_string(i) + ".md"), "text\n");
  write_file(work_ / "gone/1.md", "1");
  write_file(work_ / "gone/2.md", "2");
  write_file(work_ / "gone/3.md", "3");
  // A path holding glob characters checks that its name is matched literally.
  write_file(work_ / "[x]*/pattern.md", "p");
  write_file(work_ / ".gitignore", "build/\n");
  commit_files(work_, {});

  for (int i = 0; i < 5; ++i) write_file(work_ / "big" / ("note-" + std::to_string(i) + ".md"), "edited\n");
  fs::remove(work_ / "big/note-9.md");
  write_file(work_ / "README.md", "edited");
  write_file(work_ / "[x]*/pattern.md", "edited");
  git_in(work_, {"rm", "-q", "-r", "gone"});  // only HEAD still names it
  write_file(work_ / "staged/n.md", "n");
  git_in(work_, {"add", "staged/n.md"});
  fs::remove_all(work_ / "staged");  // only the index names it
  write_file(work_ / "fresh/a.md", "a");
  write_file(work_ / "fresh/b/c.md", "c");
  write_file(work_ / "build/out.md", "ignored");

  // 11 + 3 = 14, the same number as porcelain lines with every untracked file listed.
  expect_status(git::repo_status(work_.string()), {"main", 1, 0, true, 11, 3});
  // The referee lists each changed or new path once.
  EXPECT_EQ(lines_of(git_in(work_, {"status", "--porcelain=v1", "-uall"})).size(), 14u);
}

TEST_F(RepoStatusTest, DegradesWhereHeadOrOriginIsUnknown) {
  fs::path unborn = root_ / "unborn";
  git_in(root_, {"init", "-q", unborn.string()});
  write_file(unborn / "a.md", "a");
  write_file(unborn / "b/c.md", "c");
  // With no commit yet, the branch reads "(detached)". The nested new file counts on its own,
  // giving 2 untracked.
  expect_status(git::repo_status(unborn.string()), {"(detached)", 0, 0, true, 0, 2}, "unborn");

  fs::path detached = clone("detached");
  git_in(detached, {"checkout", "-q", "--detach"});
  // A detached checkout reports the name "HEAD".
  expect_status(git::repo_status(detached.string()), {"HEAD", 0, 0, false, 0, 0}, "detached");

  fs::path no_origin = clone("no-origin");
  commit(no_origin, {{"x.md", "x"}}, "local");
  git_in(no_origin, {"remote", "remove", "origin"});
  // With no origin, or with a branch that was never fetched, there is nothing to compare against,
  // so ahead stays 0 despite the local commit.
  expect_status(git::repo_status(no_origin.string()), {"main", 0, 0, false, 0, 0}, "no origin");

  fs::path other_branch = clone("other-branch");
  git_in(other_branch, {"checkout", "-q", "-b", "feature/x"});
  commit(other_branch, {{"x.md", "x"}}, "local");
  expect_status(git::repo_status(other_branch.string()), {"feature/x", 0, 0, false, 0, 0}, "never fetched");
}

TEST_F(RepoStatusTest, FailsWithTheLibraryErrorOutsideAWorkingCopy) {
  fs::create_directories(work_ / "sub");
  fs::create_directories(root_ / "plain");
  // A subfolder of a working copy fails too, as do a plain folder and origin_.
  for (const fs::path& dir : {work_ / "sub", root_ / "plain", origin_}) {
    auto got = git::repo_status(dir.string());
    ASSERT_FALSE(got.ok()) << dir;
    EXPECT_EQ(got.error().kind(), AppError::Kind::Git) << dir;
    EXPECT_TRUE(got.error().text().starts_with("git: ")) << got.error().text();
  }
  auto plain = git::repo_status((root_ / "plain").string());
  EXPECT_TRUE(plain.error().text().starts_with("git: could not find repository at '" +
                                               (root_ / "plain").string() + "'"))
      << plain.error().text();
}

}  // namespace
}  // namespace quorvex::testing
