/*
 * Tests the path helpers on their own: resolve_rel_path checks and joins a relative path by its
 * text alone, ensure_inside_repo resolves links and trailing missing parts on a real tree and
 * refuses what lands outside the canonical root, strip_root turns a full path back into a
 * root-relative one, and check_path_text applies the length and nul limits. The PathLimits tests
 * then run the note commands with over-long text, to show they stop at that check without touching
 * anything, and with a deep path beneath the root, to show the limit counts only the relative
 * part.
 */
#include "commands/notes/paths.h"

#include <gtest/gtest.h>
#include <limits.h>

#include "notes/outcomes.h"
#include "notes/temp_repo.h"

namespace quorvex::notes {
namespace {

using testing::outcome;
using testing::TempRepo;

// Leading slashes are dropped and everything else is kept as written, so "///notes/a.md" joined to
// "/r" gives "/r/notes/a.md"; only a ".." component is refused; the blank check skips whitespace,
// slashes and backslashes, yet a backslash inside a real name stays.
TEST(ResolveRelPath, ValidatesLexicallyAndKeepsNames) {
  struct Case {
    std::string rel;
    std::string expected;  // "ok " and the joined path, or the error text
  } cases[] = {
      {"///notes/a.md", "ok /r/notes/a.md"},
      {"./a.md", "ok /r/./a.md"},
      {"a/./b.md", "ok /r/a/./b.md"},
      {"a..b.md", "ok /r/a..b.md"},
      {"...", "ok /r/..."},
      {"a\\b.md", "ok /r/a\\b.md"},
      {" lead/x.md", "ok /r/ lead/x.md"},
      {"trail.md ", "ok /r/trail.md "},
      {"\\lead.md", "ok /r/\\lead.md"},
      {"\\..\\x.md", "ok /r/\\..\\x.md"},  // backslashes are name characters, not separators
      {"d//e/", "ok /r/d//e/"},
      {"", "invalid path: 路径不能为空"},
      {"///", "invalid path: 路径不能为空"},
      {" \t\n", "invalid path: 路径不能为空"},
      {"\xE3\x80\x80", "invalid path: 路径不能为空"},  // ideographic space
      {" /\\/ ", "invalid path: 路径不能为空"},
      {"..", "invalid path: .."},
      {"../x.md", "invalid path: ../x.md"},
      {"a/../b.md", "invalid path: a/../b.md"},
      {"//a/..", "invalid path: a/.."},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(resolve_rel_path("/r", c.rel)), c.expected) << c.rel;
  // A root ending in "/" is not doubled at the join.
  EXPECT_EQ(outcome(resolve_rel_path("/r/", "a.md")), "ok /r/a.md");
}

// A missing tail is accepted when the part that exists resolves inside; outside targets are named
// by their resolved path, with bytes that are not UTF-8 shown as the replacement character; a
// dangling link at the end is refused unresolved, while one in the middle gives ENOENT.
TEST(EnsureInsideRepo, ResolvesLinksAndMissingParts) {
  TempRepo repo;
  const std::string& root = repo.root();
  repo.file("a.md");
  repo.dir("d");
  repo.dir("../outside");
  repo.file("../outside/o.md");
  repo.dir("../repo-old");
  repo.dir("../bad\xFF");
  repo.link("d", "in");
  repo.link(repo.base() + "/outside", "out");
  repo.link(repo.base() + "/outside/o.md", "outfile.md");
  repo.link(repo.base() + "/bad\xFF", "bad");
  repo.link("missing", "gone.md");
  repo.link("missing", "gone");
  std::string outside = repo.base() + "/outside";

  struct Case {
    std::string target;
    std::string expected;
  } cases[] = {
      {root, "ok"},
      {root + "/", "ok"},
      {root + "/a.md", "ok"},
      {root + "/new.md", "ok"},
      {root + "/d/new/deeper/x.md", "ok"},
      {root + "/in/x.md", "ok"},
      {root + "/d/../a.md", "ok"},
      {root + "/d/../new.md", "ok"},
      {root + "/out", "invalid path: " + outside},
      {root + "/out/new/x.md", "invalid path: " + outside + "/new/x.md"},
      {root + "/outfile.md", "invalid path: " + outside + "/o.md"},
      {root + "/bad/x.md", "invalid path: " + repo.base() + "/bad\xEF\xBF\xBD/x.md"},
      {root + "/../repo-old/x.md", "invalid path: " + repo.base() + "/repo-old/x.md"},
      {root + "/../outside/o.md", "invalid path: " + outside + "/o.md"},
      {"/etc/passwd", "invalid path: /etc/passwd"},
      {root + "/gone.md", "invalid path: " + root + "/gone.md"},
      {root + "/missing/../x.md", "invalid path: " + root + "/missing/../x.md"},
      {root + "/gone/x.md", "io: No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(ensure_inside_repo(root, c.target)), c.expected) << c.target;

  // A root reached through a link is compared by its canonical form.
  repo.link(root, "../root-link");
  // The root reached through root-link is canonicalised first, so a target under its real path
  // still counts as inside.
  EXPECT_EQ(outcome(ensure_inside_repo(repo.base() + "/root-link", root + "/a.md")), "ok");
  // A root that does not exist cannot be canonicalised and fails with ENOENT.
  EXPECT_EQ(outcome(ensure_inside_repo(repo.base() + "/absent", repo.base() + "/absent/a.md")),
            "io: No such file or directory (os error 2)");
}

// Matching goes by whole components: "/r-old" is not under "/r", doubled slashes and "." are
// dropped from the result, and a relative root never matches an absolute path, which then comes
// back unchanged.
TEST(StripRoot, ComparesPartByPart) {
  struct Case {
    const char* root;
    const char* full;
    const char* expected;
  } cases[] = {
      {"/r", "/r/d/a.md", "d/a.md"},        {"/r/", "/r//d/./a.md", "d/a.md"},
      {"/r", "/r-old/a.md", "/r-old/a.md"}, {"/r", "/elsewhere/a.md", "/elsewhere/a.md"},
      {"r", "/r/a.md", "/r/a.md"},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_root(c.root, c.full), c.expected) << c.full;
}

}  // namespace
}  // namespace quorvex::notes

namespace quorvex::notes {
namespace {

// Paths no system call could take are refused before anything is looked up.
TEST(PathLimits, RefusedAtOnceWithAClearText) {
  // The whole path is limited to 4095 bytes and each name to 255.
  const std::string too_long = "invalid path: 路径过长：超过 4095 字节";
  const std::string long_name = "invalid path: 路径中的名称过长：超过 255 字节";
  std::string repeated_a;
  // 80000 repetitions of "a/" make 160000 bytes, far past the limit.
  for (int i = 0; i < 80000; ++i) repeated_a += "a/";
  struct Case {
    std::string path;
    std::string expected;
  } cases[] = {
      {std::string(4095, 'a').replace(200, 1, "/").substr(0, 201) + std::string(3894, '/'), "ok"},
      {std::string(4096, '/'), too_long},
      {repeated_a, too_long},
      {std::string(10 << 20, 'x'), too_long},
      {std::string(255, 'n'), "ok"},
      {"d/" + std::string(256, 'n') + "/x.md", long_name},
      {std::string("a\0b.md", 6),
       "invalid path: data contained a nul byte that could not be represented as a string"},
  };
  // The size is streamed instead of the path, as some cases run to megabytes.
  for (const auto& c : cases) EXPECT_EQ(outcome(check_path_text(c.path)), c.expected) << c.path.size();

  TempRepo repo;
  auto before = repo.snapshot();
  // Each command stops at the same check with the same text, and the snapshot shows nothing was
  // made.
  EXPECT_EQ(outcome(write_note(repo.root(), repeated_a + "n.md", "x")), too_long);
  EXPECT_EQ(outcome(mkdir_note(repo.root(), repeated_a)), too_long);
  EXPECT_EQ(outcome(rename_path(repo.root(), "a.md", repeated_a)), too_long);
  EXPECT_EQ(outcome(list_notes(repo.root(), repeated_a)), too_long);
  // The bytes after the nul are never used: the whole text is refused instead of being cut at the
  // nul.
  EXPECT_EQ(outcome(read_note(repo.root(), std::string("a.md\0/../../x", 13))),
            "invalid path: data contained a nul byte that could not be represented as a string");
  EXPECT_EQ(repo.snapshot(), before);
}

// Below the root, a path may be as long as the system allows, however long
// the root's own path makes the whole.
TEST(PathLimits, DeepPathsWorkBeneathTheRoot) {
  TempRepo repo;
  // Sixteen 254-byte names, each with its slash, plus n.md make 4084 bytes, inside both limits.
  const std::string name(254, 'f');
  std::string rel;
  for (int i = 0; i < 16; ++i) rel += name + "/";
  rel += "n.md";
  // The root's own path pushes the full path past PATH_MAX, so the commands must work relative to
  // the root.
  ASSERT_GT(repo.root().size() + 1 + rel.size(), size_t{PATH_MAX});
  EXPECT_EQ(outcome(write_note(repo.root(), rel, "deep")), "ok");
  EXPECT_EQ(outcome(read_note(repo.root(), rel)), "ok deep");
  EXPECT_EQ(outcome(create_note(repo.root(), rel, "")), "文件已存在：" + rel);
  EXPECT_EQ(outcome(search_notes(repo.root(), "deep")), rel + "|n.md\n");
  // Deleting the top folder removes the whole sixteen-level chain with its note.
  EXPECT_EQ(outcome(delete_path(repo.root(), name)), "ok");
  EXPECT_FALSE(repo.has(name));
}

}  // namespace
}  // namespace quorvex::notes
