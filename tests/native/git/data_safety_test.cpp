// However the sync ends, every edit and new note that existed before it is
// afterwards in the working tree, in a commit on the branch, or in the stash
// entry: proved by content, row by row of the ways the sequence can end.
#include <functional>

#include "commands/git/git_commands.h"
#include "git_sandbox.h"

namespace quorvex::testing {
namespace {

const GithubHosts kHosts{"https://github.com", "https://api.github.com"};

class DataSafetyTest : public GitSandbox {
 public:
  // Where the text is found, or "lost".
  std::string locate(const std::string& path, const std::string& text) {
    if (fs::exists(work_ / path) && read_file(work_ / path) == text) return "working tree";
    Ran in_head = run({"git", "-C", work_.string(), "show", "HEAD:" + path});
    if (in_head.ok && in_head.out == text) return "commit";
    if (stashed_text(work_, path) == text &&
        stash_list(work_).find("quorvex-auto-sync") != std::string::npos) {
      return "stash";
    }
    return "lost";
  }
};

TEST_F(DataSafetyTest, EveryEndingKeepsTheLocalWork) {
  struct Case {
    const char* ending;
    std::function<void(DataSafetyTest&)> arrange;
    std::string author = "Ann";
    bool succeeds = false;
  };
  const Case cases[] = {
      {"detached HEAD",
       [](DataSafetyTest& t) {
         git_in(t.work_, {"checkout", "-q", "--detach"});
       }},
      {"signature refused", [](DataSafetyTest&) {}, ""},
      {"diverged",
       [](DataSafetyTest& t) {
         t.push_from_elsewhere({{"r.md", "remote"}});
         t.commit_files(t.work_, {{"l.md", "local"}});
       }},
      {"fetch failed",
       [](DataSafetyTest& t) {
         git_in(t.work_, {"remote", "set-url", "origin", (t.root_ / "gone.git").string()});
       }},
      {"restore conflicts on the same lines",
       [](DataSafetyTest& t) {
         t.push_from_elsewhere({{"a.md", "one\nREMOTE\nthree\n"}});
       }},
      {"restore meets a fetched file on a new note's path",
       [](DataSafetyTest& t) {
         t.push_from_elsewhere({{"notes/new.md", "remote note\n"}});
       }},
      {"commit fails", [](DataSafetyTest& t) { write_file(t.work_ / ".git/refs/heads/main.lock", ""); }},
      {"push fails", [](DataSafetyTest& t) { write_file(t.origin_ / "refs/heads/main.lock", ""); }},
      {"success",
       [](DataSafetyTest& t) {
         t.push_from_elsewhere({{"r.md", "remote"}});
       },
       "Ann", true},
  };
  const std::vector<std::pair<std::string, std::string>> work = {
      {"a.md", "one\nMINE\nthree\n"},            // edited
      {"README.md", "# staged heading\n"},       // edited and staged
      {"notes/new.md", "my new note\n"},         // new
      {"notes/deep/other.md", "another note\n"}  // new, in a new folder
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ending);
    TearDown();
    SetUp();
    c.arrange(*this);
    for (const auto& [path, text] : work) write_file(work_ / path, text);
    git_in(work_, {"add", "README.md"});

    auto got =
        git::commit_and_push(work_.string(), "sync", c.author, "ann@example.com", std::nullopt, kHosts);
    EXPECT_EQ(got.ok(), c.succeeds) << (got.ok() ? "succeeded" : got.error().text());
    for (const auto& [path, text] : work) EXPECT_NE(locate(path, text), "lost") << path;
    // Conflict markers never reach the working tree.
    for (const auto& entry : fs::recursive_directory_iterator(work_)) {
      if (entry.is_regular_file() && entry.path().string().find("/.git/") == std::string::npos) {
        EXPECT_EQ(read_file(entry.path()).find("<<<<<<<"), std::string::npos) << entry.path();
      }
    }
  }
}

}  // namespace
}  // namespace quorvex::testing
