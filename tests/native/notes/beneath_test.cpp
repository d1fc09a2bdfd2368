// Resolving beneath the repository: the kernel road and the walk must give
// the same answer for every kind of path, links in, out and nowhere.
#include "commands/notes/beneath.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "notes/temp_repo.h"

namespace quorvex::notes {
namespace {

using testing::TempRepo;

// Turns a Found value into a name so that EXPECT_STREQ prints something readable on a mismatch;
// values outside the listed enumerators give "?".
const char* name_of(Found found) {
  switch (found) {
    case Found::kEntry: return "entry";
    case Found::kMissing: return "missing";
    case Found::kDanglingLink: return "dangling link";
    case Found::kMissingViaLink: return "missing via link";
    case Found::kUncreatable: return "uncreatable";
    case Found::kOutside: return "outside";
    case Found::kGitDir: return "git dir";
    case Found::kError: return "error";
  }
  return "?";
}

// Holds the comparable part of a Lookup: the descriptor is reduced to an identity, so answers from
// the two roads can be compared field by field.
struct Answer {
  Found found;
  int error;
  size_t missing_at;
  DirId id;  // of the entry found, or of the folder a missing part is below
};

// id keeps its default value when the lookup has no descriptor or fstat fails, as with the
// outside, missing and error cases.
Answer answer_of(Lookup lookup) {
  Answer out{lookup.found, lookup.error, lookup.missing_at, {}};
  struct stat info;
  if (lookup.fd && fstat(lookup.fd.get(), &info) == 0) out.id = dir_id(info);
  return out;
}

// Resolves every path by both roads from one opened root. The kernel answer must match the case's
// outcome, errno and missing index, and the walk must then match the kernel in all of these and in
// identity.
TEST(Beneath, BothRoadsGiveTheSameAnswer) {
  TempRepo repo;
  const std::string& root = repo.root();
  repo.file("a.md");
  repo.file("d/x.md");
  repo.dir("d/e");
  repo.file(".git/config");
  repo.file("../outside/o.md");
  repo.link("d", "in");
  repo.link(root + "/d", "abs-in");
  // An absolute target with a doubled slash, a dot and a trailing slash must still resolve inside.
  repo.link(root + "//./d/", "abs-in-odd");
  repo.link("..", "up");
  repo.link(repo.base() + "/outside", "out");
  repo.link("../outside", "out-rel");
  repo.link("../repo/d", "back-in");  // leaves and comes back: not beneath
  repo.link("missing", "gone");
  repo.link("missing/deeper", "gone-deep");
  // A link that names itself must end in ELOOP.
  repo.link("loop", "loop");
  repo.link(".", "self");
  repo.link(".git", "g");
  repo.link(".git/config", "cfg.md");
  // The target climbs out of d and back through the in link, ending at d/x.md inside the root.
  repo.link("d/../in/x.md", "hop.md");
  // This builds chain0 to chain1 and so on up to chain40 to chain41, a plain file. chain1 needs 40
  // hops and chain0 needs 41, one more than allowed, so chain0 fails with ELOOP.
  for (int i = 0; i < 41; ++i) repo.link("chain" + std::to_string(i + 1), "chain" + std::to_string(i));
  repo.file("chain41");

  // error and missing_at default to 0, so most cases set only the outcome. missing_at is the index
  // of the first part that does not exist: 2 for new in d/e/new/deeper.md, 1 for new.md in
  // in/new.md.
  struct Case {
    std::string path;
    int flags;
    Found found;
    int error = 0;
    size_t missing_at = 0;
  } cases[] = {
      {"", O_PATH, Found::kEntry},
      {"a.md", O_RDONLY, Found::kEntry},
      {"d/x.md", O_PATH, Found::kEntry},
      {"in/x.md", O_RDONLY, Found::kEntry},
      {"in/../a.md", O_RDONLY, Found::kEntry},  // ".." of the folder the link leads to
      {"abs-in/x.md", O_RDONLY, Found::kEntry},
      {"abs-in-odd/x.md", O_RDONLY, Found::kEntry},
      {"self/self/in", O_RDONLY | O_DIRECTORY, Found::kEntry},
      {"hop.md", O_RDONLY, Found::kEntry},
      {"chain1", O_RDONLY, Found::kEntry},  // 40 links: as many as the kernel follows
      {"chain0", O_RDONLY, Found::kError, ELOOP},
      {"loop", O_PATH, Found::kError, ELOOP},
      {"a.md/x", O_PATH, Found::kError, ENOTDIR},
      {"a.md", O_RDONLY | O_DIRECTORY, Found::kError, ENOTDIR},
      {"d", O_WRONLY, Found::kError, EISDIR},
      {"..", O_PATH, Found::kOutside},
      {"d/../../repo/a.md", O_PATH, Found::kOutside},
      {"up/repo/a.md", O_PATH, Found::kOutside},
      {"out/o.md", O_RDONLY, Found::kOutside},
      {"out-rel/o.md", O_RDONLY, Found::kOutside},
      {"out/new.md", O_PATH, Found::kOutside},
      {"back-in/x.md", O_PATH, Found::kOutside},
      {"missing.md", O_PATH, Found::kMissing, ENOENT, 0},
      {"d/e/new/deeper.md", O_WRONLY, Found::kMissing, ENOENT, 2},
      {"in/new.md", O_PATH, Found::kMissing, ENOENT, 1},
      {"missing/../a.md", O_PATH, Found::kUncreatable},
      {"gone", O_PATH, Found::kDanglingLink},
      {"gone-deep", O_WRONLY, Found::kDanglingLink},
      {"gone/x.md", O_PATH, Found::kMissingViaLink, ENOENT},
      {".git/config", O_RDONLY, Found::kGitDir},
      {"d/.GiT/x", O_PATH, Found::kGitDir},
      {"g/config", O_RDONLY, Found::kGitDir},
      {"g", O_PATH, Found::kGitDir},
      {"cfg.md", O_WRONLY, Found::kGitDir},
  };
  auto opened = RepoDir::open(root);
  ASSERT_TRUE(opened.ok());
  const RepoDir& dir = *opened;
  // The test stops here if the kernel road is unavailable for this root.
  ASSERT_TRUE(dir.kernel_road());
  for (const auto& c : cases) {
    // Both roads get the same parts and flags.
    auto parts = path_parts(c.path);
    Answer kernel = answer_of(open_beneath(dir, parts, c.flags));
    Answer walk = answer_of(walk_beneath(dir, parts, c.flags));
    EXPECT_STREQ(name_of(kernel.found), name_of(c.found)) << c.path;
    EXPECT_EQ(kernel.error, c.error) << c.path;
    EXPECT_EQ(kernel.missing_at, c.missing_at) << c.path;
    EXPECT_STREQ(name_of(walk.found), name_of(kernel.found)) << c.path;
    EXPECT_EQ(walk.error, kernel.error) << c.path;
    EXPECT_EQ(walk.missing_at, kernel.missing_at) << c.path;
    EXPECT_TRUE(walk.id == kernel.id) << c.path;
  }
  // What the links lead to, by identity.
  struct stat x, found;
  ASSERT_EQ(stat(repo.at("d/x.md").c_str(), &x), 0);
  // abs-in leads to d, whose .. is the root, and in leads back to d. The walk must therefore open
  // the same file as d/x.md, compared by dir_id.
  Lookup through = walk_beneath(dir, path_parts("abs-in/../in/x.md"), O_RDONLY);
  ASSERT_TRUE(through.ok());
  ASSERT_EQ(fstat(through.fd.get(), &found), 0);
  EXPECT_TRUE(dir_id(found) == dir_id(x));
}

}  // namespace
}  // namespace quorvex::notes
