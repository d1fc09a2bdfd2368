// The sync's stash road under attack: every kind of local change a user can
// make, synced with and without commits arriving, must come out as the git
// program's `git add -A` would commit it, with the working tree as it was;
// an entry left after a failed restore must give the work back through
// `git stash pop --index`; entries the user made are never touched. A twin
// clone given the same changes and handled by the git program is the
// referee.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "commands/git/git_commands.h"
#include "commands/git/sync_steps.h"
#include "http_git_server.h"

namespace quorvex::testing {
namespace {

const GithubHosts kHosts{"https://github.com", "https://api.github.com"};

// Everything a user could notice: status, index, stash list, and every file
// with its kind, executable bit and bytes.
std::string state_of(const fs::path& dir) {
  std::string out = git_in(dir, {"status", "--porcelain=v1", "-uall", "--ignored"});
  out += git_in(dir, {"ls-files", "-s"});
  out += git_in(dir, {"stash", "list", "--format=%gs"});
  std::vector<std::string> lines;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    if (it->path().filename() == ".git") {
      it.disable_recursion_pending();
      continue;
    }
    const std::string rel = fs::relative(it->path(), dir).string();
    if (it->is_symlink()) {
      lines.push_back(rel + " -> " + fs::read_symlink(it->path()).string());
    } else if (it->is_regular_file()) {
      const bool exec = (fs::status(it->path()).permissions() & fs::perms::owner_exec) != fs::perms::none;
      lines.push_back(rel + (exec ? " x " : " ") + read_file(it->path()));
    } else if (it->is_directory()) {
      lines.push_back(rel + "/");
    }
  }
  std::sort(lines.begin(), lines.end());
  for (const auto& line : lines) out += line + "\n";
  return out;
}

void set_mtime(const fs::path& path, const struct timespec& when) {
  const struct timespec times[2] = {when, when};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// When the sync cannot put the work back in place and says so instead.
enum class Refused { Never, WhenArriving, Always };

struct Change {
  const char* name;
  std::function<void(const fs::path&)> make;
  Refused refused = Refused::Never;
};

// Applied alike to the working copy and its twin.
const std::vector<Change>& changes() {
  static const std::vector<Change> list = {
      {"edited", [](const fs::path& w) { write_file(w / "a.md", "one\nMINE\nthree\n"); }},
      {"deleted", [](const fs::path& w) { fs::remove(w / "b.md"); }},
      {"deletion staged",
       [](const fs::path& w) {
         git_in(w, {"rm", "-q", "b.md"});
       }},
      {"new note", [](const fs::path& w) { write_file(w / "new.md", "new\n"); }},
      {"new note in new folders", [](const fs::path& w) { write_file(w / "fresh/deep/n.md", "n\n"); }},
      {"note replaced by a folder",
       [](const fs::path& w) {
         fs::remove(w / "b.md");
         write_file(w / "b.md/inside.md", "inside\n");
       },
       Refused::WhenArriving},
      {"folder replaced by a note",
       [](const fs::path& w) {
         fs::remove_all(w / "dir/sub");
         write_file(w / "dir/sub", "now a note\n");
       },
       // libgit2's apply would keep the note as "dir/sub~Stashed changes".
       Refused::Always},
      {"executable bit only",
       [](const fs::path& w) { fs::permissions(w / "b.md", fs::perms::owner_exec, fs::perm_options::add); }},
      {"executable note edited without a trusted file mode",
       [](const fs::path& w) {
         git_in(w, {"config", "core.filemode", "false"});
         write_file(w / "tool.sh", "#!/bin/sh\necho edited\n");
       }},
      {"symlinks",
       [](const fs::path& w) {
         fs::remove(w / "link.md");
         fs::create_symlink("b.md", w / "link.md");
         fs::create_symlink("dir/c.md", w / "new-link.md");
       }},
      {"partially staged",
       [](const fs::path& w) {
         write_file(w / "a.md", "one\nSTAGED\nthree\n");
         git_in(w, {"add", "a.md"});
         write_file(w / "a.md", "one\nSTAGED\nthree\nand more\n");
       }},
      {"new note staged, then edited",
       [](const fs::path& w) {
         write_file(w / "staged.md", "s\n");
         git_in(w, {"add", "staged.md"});
         write_file(w / "staged.md", "s edited\n");
       }},
      {"removed from the index only",
       [](const fs::path& w) {
         git_in(w, {"rm", "-q", "--cached", "b.md"});
       }},
      {"CR LF and binary content",
       [](const fs::path& w) {
         write_file(w / "crlf.md", "one\r\nTWO\r\n");
         write_file(w / "blob.bin", std::string("\0\1\2\xff\r\n\0new", 11));
         write_file(w / "new-crlf.md", "x\r\ny\r\n");
       }},
      {"non-ASCII and spaced paths",
       [](const fs::path& w) {
         write_file(w / "笔记 一.md", "改了\n");
         write_file(w / "新 文件夹/第 二.md", "新\n");
         write_file(w / "dir/with space.md", "s\n");
       }},
      {"ignored files beside the work",
       [](const fs::path& w) {
         write_file(w / "scratch.log", "mine, ignored\n");
         write_file(w / "fresh/also.log", "ignored in a new folder\n");
         write_file(w / "fresh/kept.md", "kept\n");
         write_file(w / "dir/c.md", "c edited\n");
       }},
      {"same size and mtime, new content",
       [](const fs::path& w) {
         struct stat st;
         ASSERT_EQ(::lstat((w / "b.md").c_str(), &st), 0);
         write_file(w / "b.md", "B\n");  // "b\n" before
         set_mtime(w / "b.md", st.st_mtim);
       }},
      {"staged and changed again in the same instant",
       [](const fs::path& w) {
         write_file(w / "dir/c.md", "C1\n");
         git_in(w, {"add", "dir/c.md"});
         write_file(w / "dir/c.md", "C2\n");
       }},
  };
  return list;
}

class StashRoadTest : public GitSandbox {
 public:
  // Notes of every kind on origin, the work clone at them, and a stash
  // entry of the user's own.
  void prepare() {
    write_file(work_ / "b.md", "b\n");
    write_file(work_ / "dir/c.md", "c\n");
    write_file(work_ / "dir/sub/d.md", "d\n");
    write_file(work_ / "tool.sh", "#!/bin/sh\necho hi\n");
    fs::permissions(work_ / "tool.sh", fs::perms::owner_exec, fs::perm_options::add);
    fs::create_symlink("a.md", work_ / "link.md");
    write_file(work_ / "crlf.md", "one\r\ntwo\r\n");
    write_file(work_ / "blob.bin", std::string("\0\1\2\xff\r\n", 6));
    write_file(work_ / "笔记 一.md", "中文\n");
    write_file(work_ / ".gitignore", "*.log\n");
    commit(work_, {}, "notes of every kind");
    git_in(work_, {"push", "-q", "origin", "main"});
    write_file(work_ / "a.md", "one\nkept aside\nthree\n");
    git_in(work_, {"stash", "push", "-q", "-m", "mine"});
    user_stash_ = head_of(work_, "stash@{0}");
  }

  fs::path twin_of(const fs::path& dir, const std::string& name) {
    fs::path twin = root_ / name;
    EXPECT_TRUE(run({"cp", "-a", dir.string(), twin.string()}).ok);
    return twin;
  }

  Result<void> sync() {
    return git::commit_and_push(work_.string(), "sync", "Ann", "ann@example.com", std::nullopt, kHosts);
  }

  std::string user_stash_;
};

TEST_F(StashRoadTest, EveryKindOfChangeIsCommittedAsTheGitProgramWouldAndStaysOnDisk) {
  for (const bool arrived : {false, true}) {
    for (const auto& change : changes()) {
      SCOPED_TRACE(std::string(change.name) + (arrived ? ", with commits arriving" : ", nothing arriving"));
      TearDown();
      SetUp();
      prepare();
      if (arrived) push_from_elsewhere({{"r.md", "remote\n"}});
      const fs::path twin = twin_of(work_, "twin");
      change.make(work_);
      change.make(twin);
      const bool refused =
          change.refused == Refused::Always || (arrived && change.refused == Refused::WhenArriving);
      if (refused) {
        // The work must then be where the answer says: in place, or in an
        // entry the git program reads as its own stash of the same work.
        const std::string before = state_of(work_);
        const std::string base = head_of(work_);
        auto got = sync();
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(got.error().text(), git::kRestoreFailedText);
        EXPECT_EQ(stash_list(work_), "On main: quorvex-auto-sync\nOn main: mine\n");
        EXPECT_EQ(head_of(work_, "stash@{1}"), user_stash_);
        git_in(work_, {"reset", "-q", "--hard", base});
        git_in(work_, {"stash", "pop", "-q", "--index"});
        EXPECT_EQ(state_of(work_), before);
        continue;
      }

      // The git program's sync of the twin: fast-forward, then add all.
      if (arrived) git_in(twin, {"pull", "-q", "--ff-only"});
      git_in(twin, {"add", "-A"});
      const std::string expected_tree = git_in(twin, {"write-tree"});
      git_in(twin, {"commit", "-q", "--allow-empty", "-m", "sync"});

      auto got = sync();
      EXPECT_TRUE(got.ok()) << got.error().text();
      EXPECT_EQ(git_in(work_, {"rev-parse", "HEAD^{tree}"}), expected_tree);
      EXPECT_EQ(head_of(origin_, "main"), head_of(work_));
      EXPECT_EQ(state_of(work_), state_of(twin));
      EXPECT_EQ(head_of(work_, "stash@{0}"), user_stash_);
    }
  }
}

// Commits that arrive on the edited line: the restore cannot be made, the
// work is left in the one new entry, and the git program gives every piece
// of it back, index and all, as it was before the sync.
TEST_F(StashRoadTest, AnEntryLeftByAFailedRestoreGivesEverythingBackThroughTheGitProgram) {
  prepare();
  push_from_elsewhere({{"a.md", "one\nREMOTE\nthree\n"}});
  const std::string base = head_of(work_);
  // Changes that can stand together.
  for (const auto& change : changes()) {
    const std::string_view name = change.name;
    if (name == "deletion staged" || name == "new note in new folders" ||
        name == "folder replaced by a note" || name == "symlinks" || name == "partially staged" ||
        name == "new note staged, then edited" || name == "CR LF and binary content" ||
        name == "non-ASCII and spaced paths" || name == "ignored files beside the work" ||
        name == "staged and changed again in the same instant")
      change.make(work_);
  }
  write_file(work_ / "a.md", "one\nMINE\nthree\n");
  const std::string before = state_of(work_);

  // The git program's own entry of the same work, for its patch.
  const fs::path twin = twin_of(work_, "twin");
  git_in(twin, {"stash", "push", "-q", "-u", "-m", "quorvex-auto-sync"});

  auto got = sync();
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().text(), git::kRestoreFailedText);
  EXPECT_EQ(stash_list(work_), "On main: quorvex-auto-sync\nOn main: mine\n");
  EXPECT_EQ(head_of(work_, "stash@{1}"), user_stash_);
  EXPECT_EQ(git_in(work_, {"stash", "show", "-p", "--include-untracked", "--binary", "stash@{0}"}),
            git_in(twin, {"stash", "show", "-p", "--include-untracked", "--binary", "stash@{0}"}));

  // Back where the work was made, the git program pops it whole.
  git_in(work_, {"reset", "-q", "--hard", base});
  git_in(work_, {"stash", "pop", "-q", "--index"});
  EXPECT_EQ(state_of(work_), before);
}

// While the fetch runs, the user puts something of their own in a stash
// entry, or commits: the sync restores its own entry, not theirs.
class StashRoadHttpTest : public StashRoadTest {
 public:
  void SetUp() override {
    StashRoadTest::SetUp();
    server_ = std::make_unique<HttpGitServer>(root_, "x-access-token", "token");
    git_in(work_, {"remote", "set-url", "origin", server_->url("origin.git")});
  }
  void TearDown() override {
    server_.reset();
    StashRoadTest::TearDown();
  }
  Result<void> sync_over_http() {
    return git::commit_and_push(work_.string(), "sync", "Ann", "ann@example.com", std::string("token"),
                                {server_->base(), server_->base()});
  }
  std::unique_ptr<HttpGitServer> server_;
};

TEST_F(StashRoadHttpTest, TheUsersOwnStashOrCommitDuringTheFetchIsLeftAlone) {
  for (const bool arrived : {false, true}) {
    for (const char* meanwhile : {"stash", "commit"}) {
      SCOPED_TRACE(std::string(meanwhile) + (arrived ? ", with commits arriving" : ""));
      TearDown();
      SetUp();
      if (arrived) push_from_elsewhere({{"r.md", "remote\n"}});
      write_file(work_ / "a.md", "one\nMINE\nthree\n");
      write_file(work_ / "notes/new.md", "new\n");
      std::string theirs;
      server_->before_fetch([&, meanwhile] {
        write_file(work_ / "later.md", "put aside on purpose\n");
        if (std::string_view(meanwhile) == "stash") {
          git_in(work_, {"stash", "push", "-q", "-u", "-m", "later"});
          theirs = head_of(work_, "stash@{0}");
        } else {
          git_in(work_, {"add", "later.md"});
          git_in(work_, {"commit", "-q", "-m", "committed meanwhile"});
        }
      });
      auto got = sync_over_http();
      if (std::string_view(meanwhile) == "commit" && arrived) {
        // The branch moved under the fetch: diverged, and said so.
        EXPECT_FALSE(got.ok());
        if (!got.ok()) {
          EXPECT_EQ(got.error().text(), git::kDivergedText);
        }
      } else {
        EXPECT_TRUE(got.ok()) << got.error().text();
        EXPECT_EQ(git_in(work_, {"show", "HEAD:a.md"}), "one\nMINE\nthree\n");
        EXPECT_EQ(git_in(work_, {"show", "HEAD:notes/new.md"}), "new\n");
      }
      EXPECT_EQ(read_file(work_ / "a.md"), "one\nMINE\nthree\n");
      EXPECT_EQ(read_file(work_ / "notes/new.md"), "new\n");
      if (std::string_view(meanwhile) == "stash") {
        EXPECT_EQ(stash_list(work_), "On main: later\n");
        EXPECT_EQ(head_of(work_, "stash@{0}"), theirs);
        EXPECT_FALSE(fs::exists(work_ / "later.md"));
      } else {
        EXPECT_EQ(stash_list(work_), "");
      }
    }
  }
}

// The editor saves the note again while the fetch runs: whatever the sync
// answers, that newer text is never thrown away.
TEST_F(StashRoadHttpTest, ANoteSavedDuringTheFetchIsNeverThrownAway) {
  for (const bool arrived : {false, true}) {
    SCOPED_TRACE(arrived ? "with commits arriving" : "nothing arriving");
    TearDown();
    SetUp();
    if (arrived) push_from_elsewhere({{"r.md", "remote\n"}});
    write_file(work_ / "a.md", "one\nMINE\nthree\n");
    const std::string typed = "one\nMINE\nthree\ntyped while syncing\n";
    server_->before_fetch([&] { write_file(work_ / "a.md", typed); });
    auto got = sync_over_http();
    const bool on_disk = read_file(work_ / "a.md") == typed;
    const bool committed = got.ok() && git_in(work_, {"show", "HEAD:a.md"}) == typed;
    EXPECT_TRUE(on_disk || committed) << (got.ok() ? "ok" : got.error().text()) << "\n"
                                      << read_file(work_ / "a.md");
    if (!got.ok()) {
      EXPECT_EQ(got.error().text(), git::kRestoreFailedText);
      // The work from before the sync is kept in the entry the message names.
      EXPECT_EQ(git_in(work_, {"show", "stash@{0}:a.md"}), "one\nMINE\nthree\n");
    }
  }
}

// Someone else holds the index lock: the sync fails and says so, with the
// work where it was and no entry of its own left behind.
TEST_F(StashRoadTest, AnIndexLockHeldElsewhereLeavesTheWorkInPlace) {
  prepare();
  push_from_elsewhere({{"r.md", "remote\n"}});
  write_file(work_ / "a.md", "one\nMINE\nthree\n");
  write_file(work_ / "new.md", "new\n");
  write_file(work_ / "dir/c.md", "staged\n");
  git_in(work_, {"add", "dir/c.md"});
  fs::remove(work_ / "b.md");
  const std::string before = state_of(work_);
  write_file(work_ / ".git/index.lock", "");
  auto got = sync();
  ASSERT_FALSE(got.ok());
  fs::remove(work_ / ".git/index.lock");
  EXPECT_EQ(state_of(work_), before) << got.error().text();
}

}  // namespace
}  // namespace quorvex::testing
