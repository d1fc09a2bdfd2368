// The repository's git directory is never a note: every command refuses it,
// by any spelling and through any link, and listings leave it out.
#include <gtest/gtest.h>

#include <functional>

#include "commands/notes/notes_commands.h"
#include "notes/outcomes.h"
#include "notes/temp_repo.h"

namespace quorvex::notes {
namespace {

using testing::outcome;
using testing::TempRepo;

std::string refusal(const std::string& path) {
  return "invalid path: 仓库的 .git 目录不是笔记：" + path;
}

void make_git_dir(const TempRepo& repo, const std::string& at) {
  repo.file(at + "/HEAD", "ref: refs/heads/main\n");
  repo.file(at + "/config", "[core]\n");
  repo.file(at + "/x.md", "needle");
  repo.dir(at + "/objects");
  repo.dir(at + "/refs");
}

TEST(GitDir, EveryCommandRefusesItBySpellingAndLink) {
  TempRepo repo;
  make_git_dir(repo, ".git");
  repo.file(".GIT/y.md", "needle");  // another folder on this file system, refused by its name alone
  repo.file("a.md", "a");
  repo.dir("d");
  repo.link(".git", "g");
  repo.link(".git/config", "cfg.md");
  repo.link("d/../.git", "hop");
  const std::string root = repo.root();
  struct Case {
    std::string name;
    std::function<std::string()> run;
    std::string expected;
  } cases[] = {
      {"read", [&] { return outcome(read_note(root, ".git/config")); }, refusal(".git/config")},
      {"read, capitals", [&] { return outcome(read_note(root, ".GIT/y.md")); }, refusal(".GIT/y.md")},
      {"read, through ..", [&] { return outcome(read_note(root, "d/../.git/config")); },
       refusal("d/../.git/config")},
      {"read, absolute", [&] { return outcome(read_note(root, root + "/.git/config")); },
       refusal(root + "/.git/config")},
      {"read, note link", [&] { return outcome(read_note(root, "cfg.md")); }, refusal("cfg.md")},
      {"read, folder link", [&] { return outcome(read_note(root, "g/config")); }, refusal("g/config")},
      {"read, link with ..", [&] { return outcome(read_note(root, "hop/config")); }, refusal("hop/config")},
      {"write", [&] { return outcome(write_note(root, ".git/config", "[core]\n\tfsmonitor = x\n")); },
       refusal(".git/config")},
      {"write, note link", [&] { return outcome(write_note(root, "cfg.md", "x")); }, refusal("cfg.md")},
      {"write, new hook", [&] { return outcome(write_note(root, "g/hooks/pre-commit", "x")); },
       refusal("g/hooks/pre-commit")},
      {"create", [&] { return outcome(create_note(root, ".Git/n.md", "")); }, refusal(".Git/n.md")},
      {"create, folder link", [&] { return outcome(create_note(root, "g/n.md", "")); }, refusal("g/n.md")},
      {"mkdir", [&] { return outcome(mkdir_note(root, ".git/hooks")); }, refusal(".git/hooks")},
      {"mkdir, folder link", [&] { return outcome(mkdir_note(root, "g/x")); }, refusal("g/x")},
      {"delete", [&] { return outcome(delete_path(root, ".git")); }, refusal(".git")},
      {"delete, inside", [&] { return outcome(delete_path(root, ".git/config")); }, refusal(".git/config")},
      {"delete, folder link", [&] { return outcome(delete_path(root, "g/config")); }, refusal("g/config")},
      {"rename away", [&] { return outcome(rename_path(root, ".git", "git-old")); }, refusal(".git")},
      {"rename in", [&] { return outcome(rename_path(root, "a.md", ".git/a.md")); }, refusal(".git/a.md")},
      {"rename in, folder link", [&] { return outcome(rename_path(root, "a.md", "g/a.md")); },
       refusal("g/a.md")},
      {"rename over", [&] { return outcome(rename_path(root, "cfg.md", "c.md")); }, refusal("cfg.md")},
      {"list", [&] { return outcome(list_notes(root, std::string(".git"))); }, refusal(".git")},
      {"list, folder link", [&] { return outcome(list_notes(root, std::string("g"))); }, refusal("g")},
      // Listings leave it out, links to it included.
      {"list the root", [&] { return outcome(list_notes(root, std::nullopt)); }, "d|d|d\na.md|a.md|f\n"},
      {"list everything", [&] { return outcome(list_all_notes(root)); }, "a.md|a.md|f\n"},
      {"search", [&] { return outcome(search_notes(root, "needle")); }, ""},
  };
  auto before = repo.snapshot();
  for (const auto& c : cases) {
    EXPECT_EQ(c.run(), c.expected) << c.name;
    EXPECT_EQ(repo.snapshot(), before) << c.name;
  }
}

// A root that is itself a git directory (or lies in one) holds no notes.
TEST(GitDir, RootsThatAreGitDirectoriesAreRefused) {
  TempRepo repo;
  make_git_dir(repo, ".git");
  make_git_dir(repo, "bare.git");
  make_git_dir(repo, "plain");  // git's own test: HEAD beside objects and refs
  for (std::string root : {repo.at(".git"), repo.at(".git/refs"), repo.at("bare.git"), repo.at("plain")}) {
    EXPECT_EQ(outcome(list_notes(root, std::nullopt)), refusal(root)) << root;
    EXPECT_EQ(outcome(write_note(root, "config", "x")), refusal(root)) << root;
    EXPECT_EQ(outcome(search_notes(root, "needle")), refusal(root)) << root;
  }
  EXPECT_EQ(repo.read(".git/config"), "[core]\n");
}

// A ".git" file pointing elsewhere inside the repository (a separate git
// directory, or a linked work tree with its common folder): those folders are
// known by identity, whatever they are called.
TEST(GitDir, AGitDirectoryUnderAnotherNameIsKnownByIdentity) {
  TempRepo repo;
  repo.file(".git", "gitdir: store/meta\n");
  make_git_dir(repo, "store/meta");
  repo.file("store/meta/commondir", "../common\n");
  make_git_dir(repo, "store/common");
  repo.file("store/n.md", "needle");
  repo.file("proj/.git/HEAD");  // a repository of its own inside
  repo.file("proj/p.md", "needle");
  repo.file("a.md");
  repo.link("store/meta", "m");
  const std::string root = repo.root();
  struct Case {
    std::string name;
    std::function<std::string()> run;
    std::string expected;
  } cases[] = {
      {"read", [&] { return outcome(read_note(root, "store/meta/config")); }, refusal("store/meta/config")},
      {"read, common folder", [&] { return outcome(read_note(root, "store/common/config")); },
       refusal("store/common/config")},
      {"read, link", [&] { return outcome(read_note(root, "m/config")); }, refusal("m/config")},
      {"write", [&] { return outcome(write_note(root, "store/meta/config", "x")); },
       refusal("store/meta/config")},
      {"delete it", [&] { return outcome(delete_path(root, "store/meta")); }, refusal("store/meta")},
      {"delete what holds it", [&] { return outcome(delete_path(root, "store")); }, refusal("store")},
      {"delete a folder holding a repository", [&] { return outcome(delete_path(root, "proj")); },
       refusal("proj")},
      {"rename what holds it", [&] { return outcome(rename_path(root, "store", "moved")); },
       refusal("store")},
      {"list the folder", [&] { return outcome(list_notes(root, std::string("store"))); },
       "store/n.md|n.md|f\n"},
      {"list everything", [&] { return outcome(list_all_notes(root)); },
       "a.md|a.md|f\nproj/p.md|p.md|f\nstore/n.md|n.md|f\n"},
  };
  auto before = repo.snapshot();
  for (const auto& c : cases) {
    EXPECT_EQ(c.run(), c.expected) << c.name;
    EXPECT_EQ(repo.snapshot(), before) << c.name;
  }
  // A folder holding a repository of its own may still move.
  EXPECT_EQ(outcome(rename_path(root, "proj", "project")), "ok");
  EXPECT_TRUE(repo.has("project/.git/HEAD"));
}

}  // namespace
}  // namespace quorvex::notes
