// repo_status's counts against libgit2's own status list (no options, the
// classes of the status table) on working copies in every state the count
// has a road for: stat data that decides alone, content that must be
// hashed (raw or through attribute filters), names the index lacks, and the
// states only libgit2 can judge. Also that it never writes the repository.
#include <fcntl.h>
#include <git2.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "commands/git/git_commands.h"
#include "commands/git/git_handles.h"
#include "git_sandbox.h"

namespace quorvex::testing {
namespace {

// Equality is defaulted over both fields, so `EXPECT_EQ` can compare two `std::optional<Counts>`
// directly, including an empty one against a filled one.
struct Counts {
  uint64_t modified = 0;
  uint64_t untracked = 0;
  bool operator==(const Counts&) const = default;
};

// Lets gtest print a `Counts` in failure messages instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Counts& c) {
  return out << "{modified " << c.modified << ", untracked " << c.untracked << "}";
}

// The status table applied to libgit2's default status list.
std::optional<Counts> library_counts(const fs::path& dir) {
  // A repository that cannot be opened gives `nullopt`, the same answer as a failed status list,
  // so callers see only "no reference".
  git_repository* raw_repo = nullptr;
  if (git_repository_open(&raw_repo, dir.c_str()) != 0) return std::nullopt;
  git::RepoPtr repo(raw_repo);
  git_status_list* raw_list = nullptr;
  // A null options pointer means libgit2's default status list. Under those defaults the files
  // inside an untracked folder are listed one by one, which is why the five new files of the "new
  // notes and folders" case count as five.
  const int rc = git_status_list_new(&raw_list, repo.get(), nullptr);
  // Wrapped before `rc` is checked, so the handle is owned whether or not the list was made.
  git::StatusListPtr list(raw_list);
  Counts counts;
  // The `rc == 0` test keeps the loop from reading a list that was never created.
  for (size_t i = 0; rc == 0 && i < git_status_list_entrycount(list.get()); ++i) {
    const unsigned flags = git_status_byindex(list.get(), i)->status;
    // The "new" test comes first, so a note staged new and then edited (INDEX_NEW with
    // WT_MODIFIED) counts as untracked, not modified. Flags outside both masks, such as a type
    // change or an ignored entry, count in neither class.
    if (flags & (GIT_STATUS_INDEX_NEW | GIT_STATUS_WT_NEW)) {
      ++counts.untracked;
    } else if (flags & (GIT_STATUS_INDEX_MODIFIED | GIT_STATUS_INDEX_DELETED | GIT_STATUS_WT_MODIFIED |
                        GIT_STATUS_WT_DELETED)) {
      ++counts.modified;
    }
  }
  if (rc != 0) return std::nullopt;
  return counts;
}

std::optional<Counts> command_counts(const fs::path& dir) {
  auto status = git::repo_status(dir.string());
  // Any error from `repo_status` collapses to `nullopt`. The error's kind is checked only in the
  // checksum test, which calls `repo_status` itself.
  if (!status) return std::nullopt;
  return Counts{status->modified, status->untracked};
}

void set_mtime(const fs::path& path, time_t seconds) {
  // Whole seconds only, for both the access and the modification time. `utimes` follows symlinks.
  const struct timeval times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimes(path.c_str(), times), 0) << path;
}

struct stat stat_of(const fs::path& path) {
  // The result of `stat` is not checked; on failure the zero-initialised struct comes back.
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st;
}

// New text of the same size with the old modification time: only the
// change time tells.
void edit_keeping_mtime(const fs::path& path, const std::string& text) {
  // The caller must keep the size. For example, "# note 5\n" and "# note Y\n" are both 9 bytes, so
  // size and mtime match the index and only ctime moved.
  const struct stat st = stat_of(path);
  write_file(path, text);
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

class StatusCountTest : public GitSandbox {
 protected:
  // A working copy with enough notes for the count to use several threads,
  // and names whose order tests the folder walk: "a-b.md" < "a.md" < "a/" <
  // "a0.md" in the index's byte order.
  fs::path notes(const std::string& name) {
    fs::path dir = clone(name);
    // That makes 30 folders of 40 notes, 1200 in all, plus the ten named paths below.
    for (int f = 0; f < 30; ++f)
      for (int n = 0; n < 40; ++n)
        write_file(dir / ("topic-" + std::to_string(f)) / ("note-" + std::to_string(n) + ".md"),
                   "# note " + std::to_string(n) + "\n");
    for (const char* path : {"a-b.md", "a.md", "a/b.md", "a/b/c.md", "a0.md", "sp ace/x y.md", "ünï/çödé.md",
                             "back\\slash.md", "d1/d2/d3/d4/d5/deep.md", "empty.md"}) {
      // "empty.md" alone is written with no bytes; "back\\slash.md" is one file whose name holds a
      // literal backslash.
      write_file(dir / path, std::string(path) == "empty.md" ? "" : std::string("text of ") + path + "\n");
    }
    git_in(dir, {"add", "-A"});
    git_in(dir, {"commit", "-q", "-m", "notes"});
    return dir;
  }

  // The command and libgit2 agree, twice (the first call may write back).
  Counts expect_agreement(const fs::path& dir, const std::string& label) {
    // The library is asked first and last. The command's second call catches a count that changes
    // once a first call has refreshed anything, and the last library call checks that the command
    // did not change what libgit2 sees.
    auto reference = library_counts(dir);
    EXPECT_TRUE(reference) << label;
    auto first = command_counts(dir);
    auto second = command_counts(dir);
    EXPECT_EQ(first, reference) << label;
    EXPECT_EQ(second, reference) << label;
    EXPECT_EQ(library_counts(dir), reference) << label << " (after the command)";
    // A failed reference has already been reported above; zero counts stand in so the caller's
    // comparison still runs.
    return reference.value_or(Counts{});
  }
};

TEST_F(StatusCountTest, AgreesWithTheLibraryInEveryState) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> change;
    Counts expected;
  };
  // One hour back, so a touched file's mtime no longer matches the index and its content has to be
  // hashed.
  const time_t past = ::time(nullptr) - 3600;
  const Case cases[] = {
      {"clean", [](const fs::path&) {}, {0, 0}},
      {"edited, same size",
       [](const fs::path& w) { write_file(w / "topic-3/note-7.md", "# note X\n"); },
       {1, 0}},
      {"edited, other size", [](const fs::path& w) { write_file(w / "a/b/c.md", "longer text\n"); }, {1, 0}},
      {"touched, same text", [&](const fs::path& w) { set_mtime(w / "a.md", past); }, {0, 0}},
      {"emptied and refilled", [](const fs::path& w) { write_file(w / "empty.md", "now text\n"); }, {1, 0}},
      {"executable bit",
       [](const fs::path& w) { fs::permissions(w / "a0.md", fs::perms::owner_exec, fs::perm_options::add); },
       {1, 0}},
      {"deleted note and deleted folders",
       [](const fs::path& w) {
         // The 42 deletions are a-b.md, plus deep.md under d1, plus the 40 notes of topic-9.
         fs::remove(w / "a-b.md");
         fs::remove_all(w / "d1");
         fs::remove_all(w / "topic-9");
       },
       {42, 0}},
      {"new notes and folders",
       [](const fs::path& w) {
         write_file(w / "new.md", "n");
         write_file(w / "topic-1/new.md", "n");
         write_file(w / "fresh/x/y/z.md", "n");
         write_file(w / "fresh/top.md", "n");
         fs::create_directories(w / "empty-folder/inner");
         write_file(w / ".obsidian/workspace.json", "{}");
       },
       {0, 5}},
      {"ignore rules",
       [](const fs::path& w) {
         // The two untracked files are `.gitignore` and `keep.log`, which the negated rule takes
         // back. The other writes are ignored entries, which count in neither class.
         write_file(w / ".gitignore", "*.log\n!keep.log\nbuild/\n");
         write_file(w / "x.log", "l");
         write_file(w / "keep.log", "k");
         write_file(w / "topic-2/y.log", "l");
         write_file(w / "build/out.md", "o");
         write_file(w / "only-ignored/z.log", "l");
       },
       {0, 2}},
      {"another working copy inside, links and a pipe",
       [](const fs::path& w) {
         git_in(w, {"init", "-q", (w / "inner-copy").string()});
         write_file(w / "inner-copy/n.md", "n");
         fs::create_symlink("a.md", w / "link.md");
         fs::create_symlink("topic-1", w / "topic-link");
         ASSERT_EQ(::mkfifo((w / "pipe.md").c_str(), 0644), 0);
       },
       {0, 3}},
      {"folder replaced by a file",
       [](const fs::path& w) {
         // Both tracked files under `a` are deleted, giving 2 modified, and the new file `a` is 1
         // untracked.
         fs::remove_all(w / "a");
         write_file(w / "a", "now a file");
       },
       {2, 1}},
      {"note replaced by a folder",
       [](const fs::path& w) {
         // The deleted a0.md is 1 modified; a0.md/inside.md is 1 untracked.
         fs::remove(w / "a0.md");
         write_file(w / "a0.md/inside.md", "i");
       },
       {1, 1}},
      {"note replaced by a link",
       [](const fs::path& w) {
         // Only the kind of entry changes, a flag neither class counts, hence zero.
         fs::remove(w / "a.md");
         fs::create_symlink("a-b.md", w / "a.md");
       },
       {0, 0}},
      {"folder replaced by a link",
       [](const fs::path& w) {
         // The 40 notes of topic-4 are deleted, and the link now at that name is one untracked
         // entry.
         fs::remove_all(w / "topic-4");
         fs::create_symlink("topic-5", w / "topic-4");
       },
       {40, 1}},
      {"staged edit",
       [](const fs::path& w) {
         // The staged a.md is an index modification and note-0 a working-tree one, so each counts
         // once.
         write_file(w / "a.md", "staged\n");
         git_in(w, {"add", "a.md"});
         write_file(w / "topic-0/note-0.md", "edited\n");
       },
       {2, 0}},
      {"attributes with line-ending conversion",
       [&](const fs::path& w) {
         write_file(w / ".gitattributes", "*.md text eol=crlf\n");
         git_in(w, {"add", ".gitattributes"});
         git_in(w, {"commit", "-q", "-m", "attributes"});
         write_file(w / "a.md", "text of a.md\r\n");  // what checkout would write
         write_file(w / "topic-6/note-1.md", "# note 1 changed\r\n");
         set_mtime(w / "a-b.md", past);
       },
       {2, 0}},
      {"core.autocrlf",
       [&](const fs::path& w) {
         git_in(w, {"config", "core.autocrlf", "true"});
         set_mtime(w / "a-b.md", past);
         write_file(w / "topic-7/note-2.md", "# note 2\r\n");
       },
       {1, 0}},
      {"new attributes file in a tracked folder",
       [](const fs::path& w) { write_file(w / "topic-8/.gitattributes", "*.md -text\n"); },
       {0, 1}},
      {"working copy inside a tracked folder",
       [](const fs::path& w) {
         // The fresh repository sits over tracked notes, and the expected count is zero.
         git_in(w, {"init", "-q", (w / "topic-10").string()});
       },
       {0, 0}},
      {"ignorecase and untrusted executable bit",
       [](const fs::path& w) {
         // With filemode untrusted, the new executable bit is not a change; only NEW.md counts.
         git_in(w, {"config", "core.ignorecase", "true"});
         git_in(w, {"config", "core.filemode", "false"});
         fs::permissions(w / "a0.md", fs::perms::owner_exec, fs::perm_options::add);
         write_file(w / "NEW.md", "n");
       },
       {0, 1}},
      {"edited, modification time put back",
       [&](const fs::path& w) { edit_keeping_mtime(w / "topic-5/note-5.md", "# note Y\n"); },
       {1, 0}},
      {"edited, modification time put back, ctime not trusted",
       [&](const fs::path& w) {
         // The same edit as the case before is now expected to go unseen, since size and mtime
         // match and the ctime change is ignored.
         git_in(w, {"config", "core.trustctime", "false"});
         edit_keeping_mtime(w / "topic-5/note-5.md", "# note Y\n");
       },
       {0, 0}},
      {"never committed, no index",
       [](const fs::path& w) {
         fs::remove_all(w / ".git");
         // Without an index or a commit, every file that is not ignored is new; only topic-1/x.log
         // is ignored here.
         git_in(w, {"init", "-q", w.string()});
         write_file(w / ".gitignore", "*.log\n");
         write_file(w / "topic-1/x.log", "l");
       },
       {0, 1212}},
      {"never committed, a note staged",
       [](const fs::path& w) {
         fs::remove_all(w / ".git");
         git_in(w, {"init", "-q", w.string()});
         // The staged a.md is INDEX_NEW and so still counts as untracked. This total is one below
         // the previous case because no `.gitignore` is written here.
         git_in(w, {"add", "a.md"});
       },
       {0, 1211}},
      {"ignore rules from info/exclude",
       [](const fs::path& w) {
         // The exclude pattern ignores new-1.md and new-2.md, leaving only fresh/kept.md.
         write_file(w / ".git/info/exclude", "# comment\nnew-*.md\n");
         write_file(w / "topic-1/new-1.md", "n");
         write_file(w / "fresh/new-2.md", "n");
         write_file(w / "fresh/kept.md", "n");
       },
       {0, 1}},
      {"ignore rules in a new folder",
       [](const fs::path& w) {
         // The rule covers fresh and everything below it but not other/. The expected three are
         // fresh/.gitignore, fresh/deeper/c.md and other/d.tmp.
         write_file(w / "fresh/.gitignore", "*.tmp\n");
         write_file(w / "fresh/a.tmp", "n");
         write_file(w / "fresh/deeper/b.tmp", "n");
         write_file(w / "fresh/deeper/c.md", "n");
         write_file(w / "other/d.tmp", "n");
       },
       {0, 3}},
      {"submodule entry",
       [&](const fs::path& w) {
         const std::string head = head_of(w);
         // This records a gitlink at `sub` pointing at the current head, with nothing on disk at
         // that name.
         git_in(w, {"update-index", "--add", "--cacheinfo", "160000," + head + ",sub"});
         git_in(w, {"commit", "-q", "-m", "submodule"});
         write_file(w / "topic-11/note-3.md", "edited\n");
       },
       {2, 0}},
  };
  for (const auto& c : cases) {
    // The case's index in the array gives each case its own fresh clone.
    const fs::path dir = notes("case-" + std::to_string(&c - cases));
    c.change(dir);
    const Counts agreed = expect_agreement(dir, c.name);
    EXPECT_EQ(agreed, c.expected) << c.name << " (what libgit2 itself says)";
  }
}

// Every file under .git with its content and modification time.
std::map<std::string, std::pair<std::string, int64_t>> snapshot(const fs::path& git_dir) {
  std::map<std::string, std::pair<std::string, int64_t>> files;
  for (const auto& entry : fs::recursive_directory_iterator(git_dir)) {
    if (!entry.is_regular_file()) continue;
    const struct stat st = stat_of(entry.path());
    // Keyed by full path. Modification times are kept in nanoseconds, so a rewrite with the same
    // bytes still shows as a difference.
    files[entry.path().string()] = {read_file(entry.path()),
                                    int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
  }
  return files;
}

TEST_F(StatusCountTest, ReadsOnlyWhileAnotherProgramWritesTheIndex) {
  const fs::path original = notes("original");
  write_file(original / "topic-2/note-2.md", "edited\n");
  // A copy: every inode and change time differs from what its index records,
  // the state in which a status refreshing stat data would write the index.
  const fs::path copy = root_ / "copy";
  // A plain `cp -r`, not `-a`, so the copy gets new inodes and times as well.
  ASSERT_TRUE(run({"cp", "-r", original.string(), copy.string()}).ok);
  const auto before = snapshot(copy / ".git");
  EXPECT_EQ(command_counts(copy), (Counts{1, 0}));
  EXPECT_EQ(command_counts(copy), (Counts{1, 0}));
  // Two counts over stale stat data left every file under .git byte-for-byte and time-for-time
  // unchanged.
  EXPECT_EQ(snapshot(copy / ".git"), before);

  // Edits are seen though the stat data stay stale and earlier polls found
  // the files unchanged: one of the same size, one with its modification
  // time put back.
  write_file(copy / "topic-3/note-3.md", "# note 9\n");
  EXPECT_EQ(command_counts(copy), (Counts{2, 0}));
  edit_keeping_mtime(copy / "topic-4/note-4.md", "# note Z\n");
  EXPECT_EQ(command_counts(copy), (Counts{3, 0}));
  EXPECT_EQ(library_counts(copy), (Counts{3, 0}));
  // Neither the command nor libgit2's status wrote anything, even with three edits found.
  EXPECT_EQ(snapshot(copy / ".git"), before);

  // The page's poll beside the user's own `git add`: every add finds the
  // index free.
  std::atomic<bool> done{false};
  std::atomic<int> polls{0};
  std::thread poll([&] {
    while (!done) {
      command_counts(copy);
      ++polls;
    }
  });
  int refused = 0;
  // At least 10 adds run, and up to 40 while fewer than 5 polls have finished, so adds and polls
  // overlap.
  for (int i = 0; i < 40 && (i < 10 || polls < 5); ++i) {
    write_file(copy / ("added-" + std::to_string(i) + ".md"), "n\n");
    Ran added = run({"git", "-C", copy.string(), "add", "added-" + std::to_string(i) + ".md"});
    // A failed add, for instance one that found the index lock taken, counts as refused; zero
    // refusals means the poll never held what an add needed.
    if (!added.ok) ++refused;
  }
  done = true;
  poll.join();
  EXPECT_GE(polls.load(), 1);
  EXPECT_EQ(refused, 0);
  // After the concurrent runs, the repository must still pass `fsck`.
  EXPECT_EQ(run({"git", "-C", copy.string(), "fsck", "--no-dangling"}).ok, true);
}

TEST_F(StatusCountTest, AnIndexThatFailsItsChecksumFailsAsTheLibraryDoes) {
  const fs::path dir = notes("corrupt");
  std::string index = read_file(dir / ".git/index");
  // The index header is 12 bytes (signature, version, entry count), and each entry starts with 8
  // bytes of ctime. Offset 20 is therefore the first mtime byte, and flipping it breaks the
  // trailing checksum.
  index[12 + 8] ^= 0x01;  // a bit of the first entry's modification time
  // The index is rewritten whole, in binary mode, so only that one bit differs.
  std::ofstream(dir / ".git/index", std::ios::binary | std::ios::trunc) << index;
  EXPECT_FALSE(library_counts(dir));
  auto status = git::repo_status(dir.string());
  ASSERT_FALSE(status.ok());
  // The command's failure must be classed as a git error, not some other kind.
  EXPECT_EQ(status.error().kind(), AppError::Kind::Git);
}

}  // namespace
}  // namespace quorvex::testing
