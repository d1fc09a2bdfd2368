#include "commands/notes/paths.h"

#include <gtest/gtest.h>

#include "notes/outcomes.h"
#include "notes/temp_repo.h"

namespace quorvex::notes {
namespace {

using testing::outcome;
using testing::TempRepo;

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
  EXPECT_EQ(outcome(resolve_rel_path("/r/", "a.md")), "ok /r/a.md");
}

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
  EXPECT_EQ(outcome(ensure_inside_repo(repo.base() + "/root-link", root + "/a.md")), "ok");
  EXPECT_EQ(outcome(ensure_inside_repo(repo.base() + "/absent", repo.base() + "/absent/a.md")),
            "io: No such file or directory (os error 2)");
}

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
