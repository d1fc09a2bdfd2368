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

// Builds the expected refusal: the "invalid path: " prefix, a fixed message, then the path exactly
// as the caller passed it, whether relative or absolute.
std::string refusal(const std::string& path) {
  return "invalid path: 仓库的 .git 目录不是笔记：" + path;
}

// Gives a folder HEAD, config, objects and refs, plus an x.md holding needle. A search would find
// that file if the folder were not left out.
void make_git_dir(const TempRepo& repo, const std::string& at) {
  repo.file(at + "/HEAD", "ref: refs/heads/main\n");
  repo.file(at + "/config", "[core]\n");
  repo.file(at + "/x.md", "needle");
  repo.dir(at + "/objects");
  repo.dir(at + "/refs");
}

// Calls the notes commands directly and turns each result into text with outcome. A single
// snapshot is taken before the loop, and every case must leave the tree equal to it.
TEST(GitDir, EveryCommandRefusesItBySpellingAndLink) {
  TempRepo repo;
  make_git_dir(repo, ".git");
  repo.file(".GIT/y.md", "needle");  // another folder on this file system, refused by its name alone
  repo.file("a.md", "a");
  repo.dir("d");
  // g leads to the folder, cfg.md to one file in it, and hop reaches it through d/... Refusal must
  // therefore follow links and .. rather than compare the spelled path.
  repo.link(".git", "g");
  repo.link(".git/config", "cfg.md");
  repo.link("d/../.git", "hop");
  const std::string root = repo.root();
  // Each call is wrapped in a lambda, so it runs inside the loop after the snapshot is taken. The
  // expected strings show outcome's shape: listing entries as path|name|d or f, search hits as
  // path|name, and success as ok.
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
  // The root listing omits the g link and the .GIT folder along with .git itself, and the search
  // finds neither x.md nor y.md.
  auto before = repo.snapshot();
  for (const auto& c : cases) {
    EXPECT_EQ(c.run(), c.expected) << c.name;
    EXPECT_EQ(repo.snapshot(), before) << c.name;
  }
}

// A root that is itself a git directory (or lies in one) holds no notes.
TEST(GitDir, RootsThatAreGitDirectoriesAreRefused) {
  // Four roots are tried: the .git folder, a folder inside it, one named bare.git, and a plainly
  // named one with HEAD beside objects and refs.
  TempRepo repo;
  make_git_dir(repo, ".git");
  make_git_dir(repo, "bare.git");
  make_git_dir(repo, "plain");  // git's own test: HEAD beside objects and refs
  // For every root, listing, writing and searching all fail with the root itself in the message.
  for (std::string root : {repo.at(".git"), repo.at(".git/refs"), repo.at("bare.git"), repo.at("plain")}) {
    EXPECT_EQ(outcome(list_notes(root, std::nullopt)), refusal(root)) << root;
    EXPECT_EQ(outcome(write_note(root, "config", "x")), refusal(root)) << root;
    EXPECT_EQ(outcome(search_notes(root, "needle")), refusal(root)) << root;
  }
  // With .git as root, write_note would have targeted .git/config; it still holds its original
  // text.
  EXPECT_EQ(repo.read(".git/config"), "[core]\n");
}

// A ".git" file pointing elsewhere inside the repository (a separate git
// directory, or a linked work tree with its common folder): those folders are
// known by identity, whatever they are called.
TEST(GitDir, AGitDirectoryUnderAnotherNameIsKnownByIdentity) {
  // Here .git is a file naming store/meta. store/meta has a commondir naming ../common, and both
  // folders are refused though neither is called .git.
  TempRepo repo;
  repo.file(".git", "gitdir: store/meta\n");
  make_git_dir(repo, "store/meta");
  repo.file("store/meta/commondir", "../common\n");
  make_git_dir(repo, "store/common");
  repo.file("store/n.md", "needle");
  // proj holds a repository of its own. Deleting proj is refused, but renaming it is allowed at
  // the end.
  repo.file("proj/.git/HEAD");  // a repository of its own inside
  repo.file("proj/p.md", "needle");
  repo.file("a.md");
  // m leads to store/meta, so reading through it is refused as well.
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
  // No case in this loop may change the tree, so one snapshot serves them all.
  auto before = repo.snapshot();
  for (const auto& c : cases) {
    EXPECT_EQ(c.run(), c.expected) << c.name;
    EXPECT_EQ(repo.snapshot(), before) << c.name;
  }
  // A folder holding a repository of its own may still move.
  EXPECT_EQ(outcome(rename_path(root, "proj", "project")), "ok");
  EXPECT_TRUE(repo.has("project/.git/HEAD"));
}

// Git directories of other copies inside the notes folder: one that a
// nested copy's ".git" file points to, a linked work tree's (HEAD and a
// commondir), a bare repository, each told by its shape whatever its name;
// and folders that one more entry would make one. Each is refused like the
// repository's own, for reading and for writing, and left out of listings.
TEST(GitDir, NestedGitDirectoriesAreRefusedByTheirShape) {
  TempRepo repo;
  // nested/.git points at storegit/real, which make_git_dir below gives the full shape.
  repo.file("nested/.git", "gitdir: ../storegit/real\n");
  repo.file("nested/n.md", "needle");
  make_git_dir(repo, "storegit/real");
  repo.file("storegit/real/hooks/pre-push.sample", "#!/bin/sh\n");
  repo.file("storegit/keep.md", "needle");
  // HEAD beside commondir is the shape of a linked work tree's git folder. tree/x.md is therefore
  // refused even though it is named like a note.
  repo.file("tree/HEAD", "ref: refs/heads/w\n");
  repo.file("tree/commondir", "../storegit/real\n");
  repo.file("tree/x.md", "needle");
  // bare has the full shape under a plain name and is refused by shape alone.
  make_git_dir(repo, "bare");
  // Its notes stay readable and listed, but any command that would put HEAD in it is refused.
  repo.dir("half/objects");  // HEAD is all it lacks
  repo.dir("half/refs");
  repo.file("half/h.md", "needle");
  // Making refs inside it is refused even when the requested path goes deeper.
  repo.file("half2/HEAD", "ref: refs/heads/main\n");  // refs is all it lacks
  repo.dir("half2/objects");
  repo.link("storegit/real", "to-real");
  // nested/hooks leads into storegit/real/hooks, so a hook written through it is refused.
  repo.link("../storegit/real/hooks", "nested/hooks");
  const std::string root = repo.root();
  // The root listing shows half, half2, nested and storegit but not tree or bare. The last case
  // runs the same search inside testing::on_one_core and must give the identical ordered text.
  struct Case {
    std::string name;
    std::function<std::string()> run;
    std::string expected;
  } cases[] = {
      {"read", [&] { return outcome(read_note(root, "storegit/real/config")); },
       refusal("storegit/real/config")},
      {"read, work tree's", [&] { return outcome(read_note(root, "tree/x.md")); }, refusal("tree/x.md")},
      {"read, bare", [&] { return outcome(read_note(root, "bare/x.md")); }, refusal("bare/x.md")},
      {"read, link", [&] { return outcome(read_note(root, "to-real/config")); }, refusal("to-real/config")},
      {"write",
       [&] { return outcome(write_note(root, "storegit/real/config", "[core]\n\tfsmonitor = x\n")); },
       refusal("storegit/real/config")},
      {"write, new hook", [&] { return outcome(write_note(root, "storegit/real/hooks/pre-push", "x")); },
       refusal("storegit/real/hooks/pre-push")},
      {"write, hook through a link", [&] { return outcome(write_note(root, "nested/hooks/pre-push", "x")); },
       refusal("nested/hooks/pre-push")},
      {"write, absolute", [&] { return outcome(write_note(root, root + "/bare/config", "x")); },
       refusal(root + "/bare/config")},
      {"write, the missing HEAD", [&] { return outcome(write_note(root, "half/HEAD", "ref: x\n")); },
       refusal("half/HEAD")},
      {"create", [&] { return outcome(create_note(root, "tree/n.md", "")); }, refusal("tree/n.md")},
      {"mkdir", [&] { return outcome(mkdir_note(root, "bare/hooks")); }, refusal("bare/hooks")},
      {"mkdir, the missing refs", [&] { return outcome(mkdir_note(root, "half2/refs/heads")); },
       refusal("half2/refs/heads")},
      {"delete it", [&] { return outcome(delete_path(root, "storegit/real")); }, refusal("storegit/real")},
      {"delete what holds it", [&] { return outcome(delete_path(root, "storegit")); }, refusal("storegit")},
      {"delete inside", [&] { return outcome(delete_path(root, "bare/config")); }, refusal("bare/config")},
      {"rename it", [&] { return outcome(rename_path(root, "bare", "b2")); }, refusal("bare")},
      {"rename what holds it", [&] { return outcome(rename_path(root, "storegit", "moved")); },
       refusal("storegit")},
      {"rename in", [&] { return outcome(rename_path(root, "nested/n.md", "tree/n.md")); },
       refusal("tree/n.md")},
      {"rename in as HEAD", [&] { return outcome(rename_path(root, "nested/n.md", "half/HEAD")); },
       refusal("half/HEAD")},
      {"list it", [&] { return outcome(list_notes(root, std::string("storegit/real"))); },
       refusal("storegit/real")},
      {"list what holds it", [&] { return outcome(list_notes(root, std::string("storegit"))); },
       "storegit/keep.md|keep.md|f\n"},
      {"list the root", [&] { return outcome(list_notes(root, std::nullopt)); },
       "half|half|d\nhalf2|half2|d\nnested|nested|d\nstoregit|storegit|d\n"},
      {"list everything", [&] { return outcome(list_all_notes(root)); },
       "half/h.md|h.md|f\nnested/n.md|n.md|f\nstoregit/keep.md|keep.md|f\n"},
      {"search", [&] { return outcome(search_notes(root, "needle")); },
       "half/h.md|h.md\nnested/n.md|n.md\nstoregit/keep.md|keep.md\n"},
      {"search, one core",
       [&] { return testing::on_one_core([&] { return outcome(search_notes(root, "needle")); }); },
       "half/h.md|h.md\nnested/n.md|n.md\nstoregit/keep.md|keep.md\n"},
  };
  // The snapshot is taken for each case, so every case is checked against the state just before
  // it.
  for (const auto& c : cases) {
    auto before = repo.snapshot();
    EXPECT_EQ(c.run(), c.expected) << c.name;
    EXPECT_EQ(repo.snapshot(), before) << c.name;
  }
  // A folder that merely holds notes named like git's entries is not one.
  EXPECT_EQ(outcome(write_note(root, "half/objects/HEAD", "x")), "ok");
}

}  // namespace
}  // namespace quorvex::notes
