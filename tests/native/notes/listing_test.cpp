#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "commands/notes/notes_commands.h"
#include "notes/outcomes.h"
#include "notes/temp_repo.h"

namespace quorvex::notes {
namespace {

using testing::outcome;
using testing::TempRepo;

TEST(ListNotes, ListsFoldersThenNotesAndSkipsHiddenAndOtherFiles) {
  TempRepo repo;
  repo.file(".git/HEAD");
  repo.file(".obsidian/x.md");
  repo.file("a.md");
  repo.file("B.MD");
  repo.file("c.txt");
  repo.file("d/inner.md");
  repo.file("d/deeper/x.md");
  const std::string top = "d|d|d\nB.MD|B.MD|f\na.md|a.md|f\n";
  EXPECT_EQ(outcome(list_notes(repo.root(), std::nullopt)), top);
  EXPECT_EQ(outcome(list_notes(repo.root(), "")), top);
  EXPECT_EQ(outcome(list_notes(repo.root() + "/", std::nullopt)), top);
  EXPECT_EQ(outcome(list_notes(repo.root(), "d")), "d/deeper|deeper|d\nd/inner.md|inner.md|f\n");
  // An absolute sub inside the root; spelled through a link, it keeps its own spelling.
  const std::string inner = "d/deeper|deeper|d\nd/inner.md|inner.md|f\n";
  EXPECT_EQ(outcome(list_notes(repo.root(), repo.root() + "/d")), inner);
  repo.link(repo.root(), "../root-link");
  std::string linked = repo.base() + "/root-link/d";
  EXPECT_EQ(outcome(list_notes(repo.root(), linked)),
            linked + "/deeper|deeper|d\n" + linked + "/inner.md|inner.md|f\n");
}

TEST(ListNotes, ClassifiesEachKindOfEntry) {
  TempRepo repo;
  repo.dir("x.md");  // a folder, whatever its name
  repo.dir("empty");
  repo.file("real.md");
  repo.link("real.md", "link-to-note.md");
  repo.link("empty", "link-to-dir");
  repo.link("missing", "e.md");  // dangling: counts as a file
  repo.file("a\\b.md");
  repo.dir(" sp");
  repo.file("trail.md ");  // does not end in .md
  repo.file("Z.Md");
  repo.file("a.md.md");
  repo.file("a.md");
  repo.file("\xFF.md");  // not UTF-8: never a note
  repo.dir("bad\xFF");   // a folder is listed, with an empty name
  repo.dir(".\xFF");     // not text, so not hidden
  EXPECT_EQ(outcome(list_notes(repo.root(), std::nullopt)),
            ".\xEF\xBF\xBD||d\n"
            "bad\xEF\xBF\xBD||d\n"
            " sp| sp|d\n"
            "empty|empty|d\n"
            "link-to-dir|link-to-dir|d\n"
            "x.md|x.md|d\n"
            "Z.Md|Z.Md|f\n"
            "a.md|a.md|f\n"
            "a.md.md|a.md.md|f\n"
            "a\\b.md|a\\b.md|f\n"
            "e.md|e.md|f\n"
            "link-to-note.md|link-to-note.md|f\n"
            "real.md|real.md|f\n");
}

TEST(ListNotes, Failures) {
  TempRepo repo;
  repo.file("a.md");
  repo.dir("../outside");
  struct Case {
    std::string root;
    std::optional<std::string> sub;
    std::string expected;
  } cases[] = {
      {repo.root() + "/missing", std::nullopt, "io: No such file or directory (os error 2)"},
      {repo.root(), "a.md", "io: Not a directory (os error 20)"},
      {repo.root(), "nope", "io: No such file or directory (os error 2)"},
      {repo.root(), "../outside", "invalid path: " + repo.base() + "/outside"},
      {repo.root(), repo.base() + "/outside", "invalid path: " + repo.base() + "/outside"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(outcome(list_notes(c.root, c.sub)), c.expected) << c.sub.value_or("-");
}

TEST(ListAllNotes, WalksEveryFolderSortedByPath) {
  TempRepo repo;
  repo.file("z.md");
  repo.file("b/B.MD");
  repo.file("b/deep/er/n.md");
  repo.file("x.md/inside.md");  // the folder x.md is walked, not reported
  repo.file("a\\b.md");         // reported as a/b.md
  repo.file(".trash/x.md");
  repo.file("b/.scratch.md");
  repo.file("c.txt");
  repo.dir("empty");
  EXPECT_EQ(outcome(list_all_notes(repo.root())),
            "a/b.md|a\\b.md|f\n"
            "b/B.MD|B.MD|f\n"
            "b/deep/er/n.md|n.md|f\n"
            "x.md/inside.md|inside.md|f\n"
            "z.md|z.md|f\n");
}

// A link is followed only to a folder beneath the repository, and a folder
// is walked under every path that leads there: its own and each link's.
TEST(Listing, LinksAreFollowedOnlyInsideAndUnderEveryPath) {
  TempRepo repo;
  repo.file("b/deep/n.md", "needle");
  repo.file(".store/s.md", "needle");  // hidden: reached only through its link
  repo.file("../outside/o.md", "needle");
  repo.file("../outside.md", "needle");
  repo.link("b/deep", "to-deep");
  repo.link(repo.root() + "/b", "abs-b");  // absolute, inside
  repo.link(".store", "stored");
  repo.link(repo.base() + "/outside", "out");
  repo.link("../outside", "out-rel");
  repo.link(repo.base() + "/outside.md", "out-note.md");  // listed by name, never read
  repo.link("/", "machine");
  repo.link(".git", "git-link");
  repo.file(".git/HEAD");
  repo.file(".git/x.md", "needle");
  EXPECT_EQ(outcome(list_all_notes(repo.root())),
            "abs-b/deep/n.md|n.md|f\n"
            "b/deep/n.md|n.md|f\n"
            "out-note.md|out-note.md|f\n"
            "stored/s.md|s.md|f\n"
            "to-deep/n.md|n.md|f\n");
  EXPECT_EQ(outcome(search_notes(repo.root(), "needle")),
            "abs-b/deep/n.md|n.md\nb/deep/n.md|n.md\nstored/s.md|s.md\nto-deep/n.md|n.md\n");
  EXPECT_EQ(outcome(search_notes(repo.root(), "out-note")), "out-note.md|out-note.md\n");
  EXPECT_EQ(outcome(list_notes(repo.root(), std::nullopt)),
            "abs-b|abs-b|d\n"
            "b|b|d\n"
            "stored|stored|d\n"
            "to-deep|to-deep|d\n"
            "out-note.md|out-note.md|f\n");
  EXPECT_EQ(outcome(list_notes(repo.root(), "abs-b")), "abs-b/deep|deep|d\n");
}

// A link to a folder on the current descent is not walked again; a link to
// one beside it is, and so is the way back from there.
TEST(ListAllNotes, EndsOnLinksBackToAFolderAbove) {
  TempRepo repo;
  repo.file("a/n.md");
  repo.link("..", "a/up");     // back to the root
  repo.link(".", "a/self");    // to the folder itself
  repo.link("../a", "a/b/c");  // to a folder above, two levels down
  repo.file("a/b/m.md");
  EXPECT_EQ(outcome(list_all_notes(repo.root())), "a/b/m.md|m.md|f\na/n.md|n.md|f\n");
  repo.file("d/x.md");
  repo.link("d", "L");
  repo.link("../L", "d/back");  // from L, back to L: on the descent
  repo.link("../a", "d/to-a");  // from d, across to a and down
  EXPECT_EQ(outcome(list_all_notes(repo.root())),
            "L/to-a/b/m.md|m.md|f\nL/to-a/n.md|n.md|f\nL/x.md|x.md|f\n"
            "a/b/m.md|m.md|f\na/n.md|n.md|f\n"
            "d/to-a/b/m.md|m.md|f\nd/to-a/n.md|n.md|f\nd/x.md|x.md|f\n");
  EXPECT_EQ(outcome(search_notes(repo.root(), "x.md")), "L/x.md|x.md\nd/x.md|x.md\n");
}

TEST(ListAllNotes, EmptyRepositoryAndFailures) {
  TempRepo repo;
  EXPECT_EQ(outcome(list_all_notes(repo.root())), "");
  repo.file("file.md");
  EXPECT_EQ(outcome(list_all_notes(repo.at("file.md"))), "io: Not a directory (os error 20)");
  EXPECT_EQ(outcome(list_all_notes(repo.at("missing"))), "io: No such file or directory (os error 2)");
}

// Permission bits only bind an unprivileged user, so these run as nobody.
TEST(Listing, UnreadableFolder) {
  TempRepo repo;
  repo.file("a.md");
  repo.file("locked/secret.md");
  repo.file(".hidden-locked/x.md");
  chmod(repo.at("locked").c_str(), 0);
  chmod(repo.at(".hidden-locked").c_str(), 0);
  std::string out = testing::run_unprivileged([&]() -> std::string {
    return outcome(list_notes(repo.root(), std::nullopt)) + "#" + outcome(list_notes(repo.root(), "locked")) +
           "#" + outcome(list_all_notes(repo.root())) + "#" + outcome(search_notes(repo.root(), "secret"));
  });
  EXPECT_EQ(out,
            "locked|locked|d\na.md|a.md|f\n"
            "#io: Permission denied (os error 13)"
            "#io: Permission denied (os error 13)"
            "#io: Permission denied (os error 13)");
}

}  // namespace
}  // namespace quorvex::notes

namespace quorvex::notes {
namespace {

// Nine folders, each with a link to every other (72 links), links back to the
// root and out to the machine's root: a million descents, each avoiding only
// the folders above it. The walk stops at its allowance for links, with its
// refusal, instead of running for minutes.
TEST(Walks, LinkMeshesEndAtTheAllowanceForLinks) {
  TempRepo repo;
  std::string expected_list, expected_hits;
  for (int i = 0; i < 9; ++i) {
    std::string folder = "f" + std::to_string(i);
    repo.file(folder + "/n.md", "note");
    for (int j = 0; j < 9; ++j) {
      if (j != i) repo.link("../f" + std::to_string(j), folder + "/l" + std::to_string(j));
    }
    repo.link("..", folder + "/up");
    repo.link("/", folder + "/machine");
    repo.link(repo.root(), folder + "/root");
    expected_list += folder + "/n.md|n.md|f\n";
    expected_hits += folder + "/n.md|n.md\n";
  }
  const std::string refused = "io: 经链接走过的文件夹和链接超过 10000 个，未能走完";
  EXPECT_EQ(outcome(list_all_notes(repo.root())), refused);
  EXPECT_EQ(outcome(search_notes(repo.root(), "note")), refused);
  // Without the links across, each note once.
  for (int i = 0; i < 9; ++i) {
    for (int j = 0; j < 9; ++j) {
      if (j != i) std::filesystem::remove(repo.at("f" + std::to_string(i) + "/l" + std::to_string(j)));
    }
  }
  EXPECT_EQ(outcome(list_all_notes(repo.root())), expected_list);
  EXPECT_EQ(outcome(search_notes(repo.root(), "note")), expected_hits);
}

}  // namespace
}  // namespace quorvex::notes

namespace quorvex::notes {
namespace {

// `levels` folders "a" one inside the other below `root`, with the note
// n.md at the bottom: made through descriptors, as a path that long cannot
// be named.
void make_chain(const std::string& root, int levels) {
  fs::UniqueFd cur(open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(cur);
  for (int i = 0; i < levels; ++i) {
    ASSERT_EQ(mkdirat(cur.get(), "a", 0755), 0);
    cur.reset(openat(cur.get(), "a", O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(cur);
  }
  fs::UniqueFd note(openat(cur.get(), "n.md", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  ASSERT_TRUE(note);
}

// Removes such a chain, bottom up, one descriptor at a time.
void remove_chain(const std::string& root) {
  fs::UniqueFd cur(open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  int levels = 0;
  for (;;) {
    fs::UniqueFd next(openat(cur.get(), "a", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) break;
    cur = std::move(next);
    ++levels;
  }
  unlinkat(cur.get(), "n.md", 0);
  for (; levels > 0; --levels) {
    cur.reset(openat(cur.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_EQ(unlinkat(cur.get(), "a", AT_REMOVEDIR), 0);
  }
}

std::string chain_path(int levels) {
  std::string path;
  for (int i = 0; i < levels; ++i) path += "a/";
  return path;
}

// A walk keeps its own stack: a tree far deeper than any thread's stack is
// refused at the walks' depth, which is reached and no further, with the
// folder named; nothing is removed from a tree refused.
TEST(Walks, RefuseTreesDeeperThanTheirLimit) {
  TempRepo repo;
  const std::string too_deep =
      "io: 文件夹层级超过 256 层，未能走完：" + chain_path(257).substr(0, 257 * 2 - 1);
  struct Case {
    int levels;
    std::string list, search, remove;  // remove: the answer of delete_path
  } cases[] = {
      {256, chain_path(256) + "n.md|n.md|f\n", chain_path(256) + "n.md|n.md\n", "ok"},
      {257, too_deep, too_deep, too_deep},
      {20000, too_deep, too_deep, too_deep},
  };
  for (const auto& c : cases) {
    make_chain(repo.root(), c.levels);
    EXPECT_EQ(outcome(list_all_notes(repo.root())), c.list) << c.levels;
    EXPECT_EQ(outcome(search_notes(repo.root(), "n.md")), c.search) << c.levels;
    EXPECT_EQ(testing::on_one_core([&] { return outcome(search_notes(repo.root(), "n.md")); }), c.search)
        << c.levels;
    EXPECT_EQ(outcome(delete_path(repo.root(), "a")), c.remove) << c.levels;
    EXPECT_EQ(repo.has("a"), c.remove != "ok") << c.levels;
    remove_chain(repo.root());
  }
}

}  // namespace
}  // namespace quorvex::notes
