// clone_repo's working tree and index against the git program's clone of the
// same origin: the plain trees clone_repo writes itself and the ones it
// leaves to libgit2 (links, attributes, line-ending conversion) must come out
// alike, and a checkout that fails leaves no half-written clone behind.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <functional>

#include "commands/git/git_commands.h"
#include "git_sandbox.h"

namespace quorvex::testing {
namespace {

class CloneTest : public GitSandbox {
 protected:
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
        const bool exec = (status.permissions() & fs::perms::owner_exec) != fs::perms::none;
        files[rel] = std::string(exec ? "exec " : "file ") + read_file(it->path());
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
                       {"bin/run.sh", "#!/bin/sh\n"}},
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_clone_as_git(c.files, c.extra);
    for (const char* dir : {"ours", "theirs"}) fs::remove_all(root_ / dir);
  }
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
  auto hash = [&](const std::string& input, std::vector<std::string> args) {
    std::vector<std::string> argv = {"git", "-C", origin_.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    Ran ran = run(argv, input);
    EXPECT_TRUE(ran.ok) << ran.err;
    return ran.out.substr(0, ran.out.find('\n'));
  };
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
