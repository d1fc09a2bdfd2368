// clone_repo's working tree and index against the git program's clone of the
// same origin: the plain trees clone_repo writes itself and the ones it
// leaves to libgit2 (links, attributes, line-ending conversion) must come out
// alike, and a checkout that fails leaves no half-written clone behind.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <map>

#include "commands/git/git_commands.h"
#include "git_sandbox.h"

namespace quorvex::testing {
namespace {

class CloneTest : public GitSandbox {
 protected:
  // The first line a git command run in the origin prints with `input` on
  // its standard input: the id of the object it wrote.
  std::string hash(const std::string& input, std::vector<std::string> args) {
    std::vector<std::string> argv = {"git", "-C", origin_.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    Ran ran = run(argv, input);
    EXPECT_TRUE(ran.ok) << ran.err;
    return ran.out.substr(0, ran.out.find('\n'));
  }
  // Every file below `dir` but .git: its path, kind, executable bit and bytes.
  static std::map<std::string, std::string> tree_of(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
      if (it->path().filename() == ".git") {
        it.disable_recursion_pending();
        continue;
      }
      const std::string rel = fs::relative(it->path(), dir).string();
      const auto status = it->symlink_status();
      if (fs::is_symlink(status)) {
        files[rel] = "link " + fs::read_symlink(it->path()).string();
      } else if (fs::is_directory(status)) {
        files[rel] = "folder";
      } else {
        files[rel] = "file " + read_file(it->path());
      }
      if (!fs::is_symlink(status)) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o ", unsigned(status.permissions()));
        files[rel] = mode + files[rel];
      }
    }
    return files;
  }

  Result<std::string> clone_into(const fs::path& dest) {
    return git::clone_repo(origin_.string(), dest.string(), std::nullopt, {"https://github.com", ""});
  }

  // Makes origin's tree exactly `files` (a path, its text) and what `extra`
  // adds in the seed, then clones it with both tools.
  void expect_clone_as_git(const std::vector<std::pair<std::string, std::string>>& files,
                           const std::function<void(const fs::path&)>& extra) {
    fs::path seed = root_ / "seed";
    git_in(seed, {"rm", "-rq", "."});
    for (const auto& [path, text] : files) write_file(seed / path, text);
    if (extra) extra(seed);
    git_in(seed, {"add", "-A"});
    git_in(seed, {"commit", "-q", "-m", "tree"});
    git_in(seed, {"push", "-q", "origin", "main"});

    fs::path ours = root_ / "ours", theirs = root_ / "theirs";
    auto cloned = clone_into(ours);
    ASSERT_TRUE(cloned.ok()) << cloned.error().text();
    EXPECT_EQ(*cloned, ours.string());
    git_in(root_, {"clone", "-q", origin_.string(), theirs.string()});

    expect_stat_data_of_the_files(ours);  // first: git status would mend the index
    EXPECT_EQ(tree_of(ours), tree_of(theirs));
    EXPECT_EQ(git_in(ours, {"ls-files", "-s"}), git_in(theirs, {"ls-files", "-s"}));
    EXPECT_EQ(head_of(ours), head_of(theirs));
    EXPECT_EQ(porcelain(ours), "");
    EXPECT_EQ(git_in(ours, {"diff-files", "--name-status"}), "");
    EXPECT_EQ(git_in(ours, {"diff", "--stat", "HEAD"}), "");
    EXPECT_TRUE(run({"git", "-C", ours.string(), "fsck", "--no-progress"}).ok);
    auto status = git::repo_status(ours.string());  // what the next sync would commit
    ASSERT_TRUE(status.ok()) << status.error().text();
    EXPECT_FALSE(status->dirty);
    EXPECT_EQ(status->modified + status->untracked + status->ahead + status->behind, 0u);
  }

  // The index's stat data is the files' own, to the nanosecond: otherwise
  // every later status hashes them again.
  static void expect_stat_data_of_the_files(const fs::path& dir) {
    const std::vector<std::string> lines =
        lines_of(git_in(dir, {"-c", "core.quotepath=false", "ls-files", "--debug"}));
    ASSERT_EQ(lines.size() % 6, 0u);
    for (size_t i = 0; i < lines.size(); i += 6) {
      struct stat st;
      ASSERT_EQ(::lstat((dir / lines[i]).c_str(), &st), 0) << lines[i];
      auto stamp = [](const timespec& t) {
        return std::to_string(t.tv_sec) + ":" + std::to_string(t.tv_nsec);
      };
      EXPECT_EQ(lines[i + 1], "  ctime: " + stamp(st.st_ctim)) << lines[i];
      EXPECT_EQ(lines[i + 2], "  mtime: " + stamp(st.st_mtim)) << lines[i];
      EXPECT_TRUE(lines[i + 3].ends_with("\tino: " + std::to_string(st.st_ino)))
          << lines[i];  // git ignores dev
      EXPECT_EQ(lines[i + 4], "  uid: " + std::to_string(st.st_uid) + "\tgid: " + std::to_string(st.st_gid));
      EXPECT_TRUE(lines[i + 5].starts_with("  size: " + std::to_string(st.st_size) + "\t")) << lines[i];
    }
  }
};

TEST_F(CloneTest, PlainTreesAreWrittenAsGitWrites) {
  expect_clone_as_git({{"notes/deep/er/a.md", "deep\n"},
                       {"笔记/日记.md", "中文\n"},
                       {"empty.md", ""},
                       {"Space Name.md", "x\r\n"},
                       {".github/workflows/ci.yml", "on: push\n"},
                       {"bin/run.sh", "#!/bin/sh\n"},
                       {"-dash.md", "-\n"},
                       {" lead.md", " \n"},
                       {"caf\xc3\xa9.md", "composed\n"},
                       {"cafe\xcc\x81.md", "decomposed\n"},
                       {std::string(200, 'n') + ".md", "long\n"},
                       {".gitmodules", ""},
                       {"a.b", "1"},
                       {"a/b", "2"},
                       {"a-b", "3"},
                       {"a0", "4"}},
                      [](const fs::path& seed) {
                        fs::permissions(seed / "bin/run.sh", fs::perms::owner_exec, fs::perm_options::add);
                        for (int i = 0; i < 600; ++i) {  // enough for several writer threads
                          write_file(seed / ("many/n-" + std::to_string(i % 7)) / (std::to_string(i) + ".md"),
                                     "note " + std::to_string(i) + "\n");
                        }
                      });
}

TEST_F(CloneTest, TreesLeftToLibgit2ComeOutAsGitsToo) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    std::function<void(const fs::path&)> extra;
  };
  const std::vector<Case> cases = {
      {"a link",
       {{"target.md", "t\n"}},
       [](const fs::path& seed) { fs::create_symlink("target.md", seed / "link.md"); }},
      {"attributes converting line ends",
       {{".gitattributes", "*.md text eol=crlf\n"}, {"a.md", "one\ntwo\n"}},
       {}},
      {"a submodule",
       {{"a.md", "a\n"}},
       [](const fs::path& seed) {
         const std::string head = lines_of(git_in(seed, {"rev-parse", "HEAD"})).front();
         git_in(seed, {"update-index", "--add", "--cacheinfo", "160000," + head + ",sub"});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_clone_as_git(c.files, c.extra);
    for (const char* dir : {"ours", "theirs"}) fs::remove_all(root_ / dir);
  }
}

// Files and folders get what the user's umask leaves of git's own modes,
// as git's clone gives them.
TEST_F(CloneTest, TheUmaskDecidesTheModes) {
  for (const mode_t mask : {mode_t(002), mode_t(077)}) {
    SCOPED_TRACE(mask);
    const mode_t previous = ::umask(mask);
    expect_clone_as_git({{"x/a.md", "umask " + std::to_string(mask) + "\n"}, {"x/run.sh", "#!/bin/sh\n"}},
                        [](const fs::path& seed) {
                          fs::permissions(seed / "x/run.sh", fs::perms::owner_exec, fs::perm_options::add);
                        });
    ::umask(previous);
    for (const char* dir : {"ours", "theirs"}) fs::remove_all(root_ / dir);
  }
}

// A folder that holds anything is refused and left as it was; an empty one
// takes the clone, of whichever branch origin's HEAD names; an empty origin
// clones to an unborn branch, as git's does.
TEST_F(CloneTest, DestinationsAndHeadsAsGitHasThem) {
  git_in(root_ / "seed", {"push", "-q", "origin", "main:trunk"});
  git_in(origin_, {"symbolic-ref", "HEAD", "refs/heads/trunk"});
  write_file(root_ / "full/keep.md", "keep");
  auto refused = clone_into(root_ / "full");
  EXPECT_FALSE(refused.ok());
  EXPECT_EQ(tree_of(root_ / "full"), (std::map<std::string, std::string>{{"keep.md", "0644 file keep"}}));

  fs::create_directories(root_ / "ours");
  expect_clone_as_git({{"a.md", "on trunk\n"}}, [](const fs::path& seed) {
    git_in(seed, {"checkout", "-q", "-b", "trunk"});
  });
  EXPECT_EQ(git_in(root_ / "ours", {"symbolic-ref", "HEAD"}), "refs/heads/trunk\n");

  const fs::path empty = root_ / "empty.git";
  git_in(root_, {"init", "-q", "--bare", empty.string()});
  auto cloned =
      git::clone_repo(empty.string(), (root_ / "e-ours").string(), std::nullopt, {"https://github.com", ""});
  ASSERT_TRUE(cloned.ok()) << cloned.error().text();
  git_in(root_, {"clone", "-q", empty.string(), (root_ / "e-theirs").string()});
  EXPECT_EQ(tree_of(root_ / "e-ours"), tree_of(root_ / "e-theirs"));
  EXPECT_EQ(git_in(root_ / "e-ours", {"symbolic-ref", "HEAD"}),
            git_in(root_ / "e-theirs", {"symbolic-ref", "HEAD"}));
  EXPECT_EQ(porcelain(root_ / "e-ours"), "");
}

TEST_F(CloneTest, LineEndingConversionFromTheUserConfigurationIsKept) {
  git_in(root_, {"config", "--global", "core.autocrlf", "true"});
  expect_clone_as_git({{"a.md", "one\ntwo\n"}}, {});
  git_in(root_, {"config", "--global", "--unset", "core.autocrlf"});
  EXPECT_EQ(read_file(root_ / "ours" / "a.md"), "one\r\ntwo\r\n");
}

// A tree that names a folder ".GIT" (which git itself never writes, and
// which a file system that ignores case takes for the repository) is refused
// whole, as libgit2 refuses it: nothing of it reaches the disk.
TEST_F(CloneTest, ATreeNamingTheRepositoryFolderIsRefused) {
  const std::string hook = hash("#!/bin/sh\necho owned\n", {"hash-object", "-w", "--stdin"});
  const std::string inner = hash("100755 blob " + hook + "\tpost-checkout\n", {"mktree"});
  const std::string folder = hash("040000 tree " + inner + "\thooks\n", {"mktree"});
  for (const char* name : {".GIT", ".Git"}) {
    SCOPED_TRACE(name);
    const std::string top = hash("040000 tree " + folder + "\t" + name + "\n", {"mktree"});
    const std::string commit = hash("", {"commit-tree", top, "-m", "hostile"});
    git_in(origin_, {"update-ref", "refs/heads/main", commit});
    auto cloned = clone_into(root_ / "hostile");
    ASSERT_FALSE(cloned.ok());
    EXPECT_EQ(cloned.error().kind(), AppError::Kind::Git) << cloned.error().text();
    EXPECT_FALSE(fs::exists(root_ / "hostile"));
  }
}

// A tree entry whose name holds a separator (which no git writes, but a
// hand-made tree can) is refused as git refuses it, whatever folder the
// name reaches into, and leaves nothing behind.
TEST_F(CloneTest, ANameHoldingASeparatorIsRefused) {
  auto raw_id = [](const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
  };
  const std::string hook = hash("#!/bin/sh\necho owned\n", {"hash-object", "-w", "--stdin"});
  const std::string empty_tree = hash("", {"mktree"});
  for (const char* name : {".git/hooks/post-checkout", "notes/../.git/hooks/post-checkout"}) {
    SCOPED_TRACE(name);
    // "notes" is a folder of the tree too, so every name reaches a folder that exists
    const std::string tree = "40000 notes" + std::string(1, '\0') + raw_id(empty_tree) + "100755 " + name +
                             std::string(1, '\0') + raw_id(hook);
    const std::string top = hash(tree, {"hash-object", "-t", "tree", "--literally", "-w", "--stdin"});
    const std::string commit = hash("", {"commit-tree", top, "-m", "hostile"});
    git_in(origin_, {"update-ref", "refs/heads/main", commit});
    EXPECT_FALSE(run({"git", "clone", "-q", origin_.string(), (root_ / "theirs").string()}).ok &&
                 fs::exists(root_ / "theirs" / name));
    auto cloned = clone_into(root_ / "hostile");
    EXPECT_FALSE(cloned.ok());
    EXPECT_FALSE(fs::exists(root_ / "hostile" / name));
    EXPECT_FALSE(fs::exists(root_ / "hostile"));
    for (const char* dir : {"hostile", "theirs"}) fs::remove_all(root_ / dir);
  }
}

// A note too large to be written: the clone fails with the library's error
// and leaves no partial working copy, the folder itself gone when the clone
// made it and kept (empty) when it was there before.
TEST_F(CloneTest, AFailedCheckoutLeavesNothingBehind) {
  fs::path seed = root_ / "seed";
  for (int i = 0; i < 300; ++i) write_file(seed / "n" / (std::to_string(i) + ".md"), "small\n");
  write_file(seed / "big.md", std::string(4 << 20, 'a'));  // packs small, checks out large
  git_in(seed, {"add", "-A"});
  git_in(seed, {"commit", "-q", "-m", "big"});
  git_in(seed, {"push", "-q", "origin", "main"});
  fs::create_directories(root_ / "existing");

  auto previous = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit old_limit;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  struct rlimit limit = old_limit;
  limit.rlim_cur = 1 << 20;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  auto made = clone_into(root_ / "made");
  auto existing = clone_into(root_ / "existing");
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, previous);

  ASSERT_FALSE(made.ok());
  EXPECT_EQ(made.error().kind(), AppError::Kind::Git) << made.error().text();
  EXPECT_FALSE(fs::exists(root_ / "made"));
  ASSERT_FALSE(existing.ok());
  EXPECT_TRUE(fs::is_directory(root_ / "existing"));
  EXPECT_TRUE(fs::is_empty(root_ / "existing"));

  auto after = clone_into(root_ / "existing");  // nothing in the way of a retry
  ASSERT_TRUE(after.ok()) << after.error().text();
  EXPECT_EQ(read_file(root_ / "existing" / "big.md").size(), size_t(4 << 20));
}

}  // namespace
}  // namespace quorvex::testing
