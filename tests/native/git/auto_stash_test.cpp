// The sync's own stash against libgit2's git_stash_save and git_stash_apply:
// on two clones given the same changes and the same stasher (a fixed time),
// the entries must be the same commits, and the working tree, the index and
// the stash list the same after the save and after the restore.
#include "commands/git/auto_stash.h"

#include <git2.h>
#include <sys/stat.h>

#include <functional>

#include "commands/git/sync_steps.h"
#include "git_sandbox.h"

namespace quorvex::testing {
namespace {

// Opens a repository and hands the handle to a RepoPtr that owns it. handle stays usable for raw
// libgit2 calls. If the open fails, the EXPECT records it and handle stays null.
struct Repo {
  git::RepoPtr owner;
  git_repository* handle = nullptr;
  explicit Repo(const fs::path& dir) {
    EXPECT_EQ(git_repository_open(&handle, dir.c_str()), 0);
    owner.reset(handle);
  }
};

std::string hex(const git_oid& id) {
  // git_oid_tostr_s writes into a buffer libgit2 reuses, so its result is copied into a
  // std::string straight away.
  return git_oid_tostr_s(&id);
}

class AutoStashTest : public GitSandbox {
 protected:
  // Clones, then commits a fixed set the cases rely on: nested folders, a folder "gone" whose
  // files are deleted later, and a .gitattributes rule that converts lines.txt to CRLF endings.
  fs::path prepared(const std::string& name) {
    fs::path dir = clone(name);
    write_file(dir / "b.md", "b\n");
    write_file(dir / "dir/c.md", "c\n");
    write_file(dir / "dir/sub/d.md", "d\n");
    write_file(dir / "gone/e.md", "e\n");
    write_file(dir / "gone/f.md", "f\n");
    write_file(dir / ".gitattributes", "*.txt text eol=crlf\n");
    write_file(dir / "lines.txt", "one\r\ntwo\r\n");
    git_in(dir, {"add", "-A"});
    git_in(dir, {"commit", "-q", "-m", "more notes"});
    return dir;
  }

  // Everything a restore could differ in.
  std::string state(const fs::path& dir) {
    // Untracked files are listed one by one (-uall), the index with modes and blob ids, and the
    // stash list with subjects and commit ids. Each of these must match between the two clones.
    std::string out = git_in(dir, {"status", "--porcelain=v1", "-uall"});
    out += git_in(dir, {"ls-files", "-s"});
    out += git_in(dir, {"stash", "list", "--format=%gs %H"});
    // The iterator does not follow links, so a link to a folder is recorded only as its target
    // text.
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
      if (entry.path().string().find("/.git") != std::string::npos) continue;
      const std::string rel = fs::relative(entry.path(), dir).string();
      if (entry.is_symlink()) {
        out += rel + " -> " + fs::read_symlink(entry.path()).string() + "\n";
      } else if (entry.is_regular_file()) {
        // Only the owner's execute bit is recorded. That is the bit the "executable bit" case
        // changes.
        const bool exec = (fs::status(entry.path()).permissions() & fs::perms::owner_exec) != fs::perms::none;
        out += rel + (exec ? " x " : " ") + read_file(entry.path()) + "\n";
      } else if (entry.is_directory()) {
        out += rel + "/\n";
      }
    }
    return out;
  }
};

TEST_F(AutoStashTest, MakesAndRestoresTheEntryLibgit2Would) {
  const std::vector<std::pair<const char*, std::function<void(const fs::path&)>>> cases = {
      {"edited", [](const fs::path& w) { write_file(w / "a.md", "changed\n"); }},
      {"deleted note and folder",
       [](const fs::path& w) {
         fs::remove(w / "b.md");
         fs::remove_all(w / "gone");
       }},
      {"new notes in new folders",
       [](const fs::path& w) {
         write_file(w / "new.md", "n\n");
         write_file(w / "dir/new.md", "n\n");
         write_file(w / "fresh/deep/er.md", "n\n");
       }},
      {"staged new, then edited",
       [](const fs::path& w) {
         write_file(w / "staged.md", "s\n");
         git_in(w, {"add", "staged.md"});
         write_file(w / "staged.md", "s again\n");
       }},
      {"staged edit, then edited again",
       [](const fs::path& w) {
         write_file(w / "dir/c.md", "c2\n");
         git_in(w, {"add", "dir/c.md"});
         write_file(w / "dir/c.md", "c3\n");
       }},
      {"executable bit",
       [](const fs::path& w) { fs::permissions(w / "a.md", fs::perms::owner_exec, fs::perm_options::add); }},
      {"note replaced by a link and a new link",
       [](const fs::path& w) {
         fs::remove(w / "b.md");
         fs::create_symlink("a.md", w / "b.md");
         fs::create_symlink("dir", w / "to-dir");
       }},
      {"note replaced by a folder",
       [](const fs::path& w) {
         fs::remove(w / "b.md");
         write_file(w / "b.md/inside.md", "i\n");
       }},
      {"line endings through the attributes",
       [](const fs::path& w) { write_file(w / "lines.txt", "one\r\n"); }},
      {"all at once",
       [](const fs::path& w) {
         write_file(w / "a.md", "changed\n");
         fs::remove(w / "dir/sub/d.md");
         write_file(w / "dir/sub/n.md", "n\n");
         write_file(w / "staged.md", "s\n");
         git_in(w, {"add", "staged.md"});
       }},
  };
  git_signature* stasher = nullptr;
  // A fixed signature with a fixed time, used by both stashes. Identical inputs then give
  // identical stash commit ids, which the test compares.
  ASSERT_EQ(git_signature_new(&stasher, "Stasher", "stasher@example.com", 1700000000, 480), 0);
  git::SignaturePtr stasher_owner(stasher);
  for (const auto& [name, change] : cases) {
    SCOPED_TRACE(name);
    // One working copy and an exact copy of it: the same commits.
    const fs::path theirs = prepared(std::string("libgit2-") + std::to_string(&name - &cases[0].first));
    const fs::path ours = root_ / (std::string("ours-") + std::to_string(&name - &cases[0].first));
    // cp -a keeps modes, links and timestamps, so both clones start with the same commits and the
    // same files.
    ASSERT_TRUE(run({"cp", "-a", theirs.string(), ours.string()}).ok);
    change(theirs);
    change(ours);
    // Both sides must agree before stashing. Otherwise a later mismatch could not be blamed on the
    // stash.
    ASSERT_EQ(state(theirs), state(ours));

    Repo a(theirs), b(ours);
    git_oid expected;
    ASSERT_EQ(
        git_stash_save(&expected, a.handle, stasher, git::kAutoStashMessage, GIT_STASH_INCLUDE_UNTRACKED), 0);
    auto listed = git::status_with_untracked(b.handle);
    ASSERT_TRUE(listed.ok());
    // Our path lists status including untracked files, turns that listing into local changes and
    // stashes those.
    auto made = git::stash_local_changes(b.handle, stasher, git::local_changes_of(listed->get()));
    ASSERT_TRUE(made.ok()) << made.error().text();
    // The stash commit made by our code must match libgit2's, id for id.
    EXPECT_EQ(hex(made->id), hex(expected));

    EXPECT_EQ(state(ours), state(theirs)) << "after the save";

    // Where libgit2 cannot apply its own entry, the restore is not made in
    // place either (the sync then takes libgit2's road and its message).
    git_stash_apply_options options;
    git_stash_apply_options_init(&options, GIT_STASH_APPLY_OPTIONS_VERSION);
    const bool applied = git_stash_apply(a.handle, 0, &options) == 0;
    // Clears libgit2's stored error, so a failed apply's message does not carry over into later
    // calls.
    git_error_clear();
    if (applied) {
      // Drops libgit2's entry once it has been applied. The stash lists then compare equal after
      // our in-place restore.
      ASSERT_EQ(git_stash_drop(a.handle, 0), 0);
    }
    // libgit2 keeps the note a folder replaced as "<name>~Updated upstream"
    // (and a sync would commit it); the in-place restore leaves no such copy.
    fs::remove(theirs / "b.md~Updated upstream");
    auto restored = git::restore_in_place(b.handle, *made);
    // Where libgit2 could not apply its entry, restore_in_place must not report a successful
    // restore either.
    if (!applied) {
      EXPECT_FALSE(restored.ok() && *restored);
      continue;
    }
    ASSERT_TRUE(restored.ok()) << restored.error().text();
    // true means the entry was put back in place, not handed on to libgit2.
    EXPECT_TRUE(*restored);
    EXPECT_EQ(state(ours), state(theirs)) << "after the restore";
  }
}

TEST_F(AutoStashTest, LeavesTheRestoreToLibgit2WhenHeadMoved) {
  const fs::path dir = prepared("moved");
  write_file(dir / "a.md", "mine\n");
  Repo repo(dir);
  auto listed = git::status_with_untracked(repo.handle);
  ASSERT_TRUE(listed.ok());
  git_signature* stasher = nullptr;
  ASSERT_EQ(git_signature_now(&stasher, "Stasher", "stasher@example.com"), 0);
  git::SignaturePtr stasher_owner(stasher);
  auto made = git::stash_local_changes(repo.handle, stasher, git::local_changes_of(listed->get()));
  ASSERT_TRUE(made.ok());
  // A new commit moves HEAD after the stash was made. That is the condition under which the
  // in-place restore declines.
  commit(dir, {{"other.md", "o\n"}}, "moved on");
  auto restored = git::restore_in_place(repo.handle, *made);
  ASSERT_TRUE(restored.ok());
  // Declining is ok(false), not an error. The entry stays in the stash and a.md keeps its
  // committed text.
  EXPECT_FALSE(*restored);
  EXPECT_EQ(lines_of(stash_list(dir)).size(), 1u);
  EXPECT_EQ(read_file(dir / "a.md"), "one\ntwo\nthree\n");
}

}  // namespace
}  // namespace quorvex::testing
