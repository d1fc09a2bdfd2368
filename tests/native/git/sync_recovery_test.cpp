// The sync after a killed one, at fixed kill points: a child process runs
// the sync's own steps up to a point and leaves as a kill would (no
// destructor runs, so the journal and whatever the step left stay), then
// the next sync must put things right and push the work.
#include <git2.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "commands/git/auto_stash.h"
#include "commands/git/git_commands.h"
#include "commands/git/local_work.h"
#include "commands/git/pull.h"
#include "commands/git/sync_lock.h"
#include "commands/git/sync_steps.h"
#include "git_sandbox.h"

namespace quorvex::testing {
namespace {

const GithubHosts kHosts{"https://github.com", "https://api.github.com"};

// The killed sync's handles and what it had learnt when it stopped.
struct Killed {
  git_repository* repo = nullptr;
  git::SyncLock* lock = nullptr;
  fs::path dir;
  git::LocalChanges changes;
  std::optional<git::AutoStash> stash;
};

using Step = std::function<bool(Killed&)>;

// The sync's steps as commit_and_push takes them, each a kill point after it.
bool take_lock_and_note_base(Killed& k) {
  auto work = git::prepare_local_work(k.repo);
  if (!work) return false;
  k.changes = work->changes;
  git_oid head;
  if (git_reference_name_to_id(&head, k.repo, "HEAD") != 0) return false;
  k.lock->note_base(head);
  k.lock->note_folders(git::list_folders(k.dir.string() + "/"));
  return true;
}
bool make_entry(Killed& k) {
  git_oid top;
  std::optional<git_oid> before;
  if (git_reference_name_to_id(&top, k.repo, "refs/stash") == 0) before = top;
  k.lock->note_stash_planned(before);
  git_signature* raw = nullptr;
  if (git_signature_now(&raw, "Soak", "soak@example.com") != 0) return false;
  git::SignaturePtr signature(raw);
  auto made = git::stash_local_changes(k.repo, signature.get(), k.changes);
  if (!made) return false;
  k.stash = *made;
  return true;
}
bool note_entry(Killed& k) {
  k.lock->note_stash(k.stash->id);
  return true;
}
bool fast_forward(Killed& k) {
  return git::pull_fast_forward(k.repo, "main", std::nullopt, kHosts, k.lock).ok();
}
// The fast-forward's checkout had written the files, not yet the index.
bool fast_forward_index_not_written(Killed& k) {
  const std::string index = read_file(k.dir / ".git/index");
  if (!git::pull_fast_forward(k.repo, "main", std::nullopt, kHosts, nullptr).ok()) return false;
  git_oid head;
  if (git_reference_name_to_id(&head, k.repo, "HEAD") != 0) return false;
  k.lock->note_target(head);
  write_file(k.dir / ".git/index", index);
  return true;
}
// The checkout had written the fetched files, the branch not yet moved.
bool checkout_before_branch_moved(Killed& k) {
  git_oid base;
  if (git_reference_name_to_id(&base, k.repo, "HEAD") != 0) return false;
  if (!git::pull_fast_forward(k.repo, "main", std::nullopt, kHosts, nullptr).ok()) return false;
  git_oid target;
  if (git_reference_name_to_id(&target, k.repo, "HEAD") != 0) return false;
  k.lock->note_target(target);
  write_file(k.dir / ".git/refs/heads/main", std::string(git_oid_tostr_s(&base)) + "\n");
  return true;
}
bool theirs_truncated(Killed& k) {
  write_file(k.dir / "theirs.md", "the");
  return true;
}
// git_stash_apply done, the drop not yet.
bool apply_entry(Killed& k) {
  git_stash_apply_options options;
  git_stash_apply_options_init(&options, GIT_STASH_APPLY_OPTIONS_VERSION);
  return git_stash_apply(k.repo, 0, &options) == 0;
}

class SyncRecoveryTest : public GitSandbox {
 protected:
  void SetUp() override {
    GitSandbox::SetUp();
    commit_files(work_, {{"a.md", "a\n"}, {"old.md", "old\n"}});
    git_in(work_, {"push", "-q", "origin", "main"});
    write_file(work_ / "a.md", "mine\n");
    write_file(work_ / "new.md", "new\n");
    write_file(work_ / "deep/x.md", "deep\n");
    fs::remove(work_ / "old.md");
  }

  // Runs `steps` in a child that then dies without cleaning up.
  void kill_after(const std::vector<Step>& steps) {
    pid_t pid = ::fork();
    if (pid == 0) {
      git::ensure_libgit2();
      Killed k;
      k.dir = work_;
      if (git_repository_open(&k.repo, work_.c_str()) != 0) ::_exit(2);
      auto lock = git::begin_sync(k.repo);
      if (!lock) ::_exit(3);
      k.lock = &*lock;
      for (const auto& step : steps)
        if (!step(k)) ::_exit(4);
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }

  void expect_next_sync_puts_it_right(bool remote) {
    auto got = git::commit_and_push(work_.string(), "next", "Soak", "soak@example.com", std::nullopt, kHosts);
    ASSERT_TRUE(got.ok()) << got.error().text() << "\n" << porcelain(work_) << stash_list(work_);
    EXPECT_EQ(porcelain(work_), "");
    EXPECT_EQ(stash_list(work_), "");
    EXPECT_EQ(head_of(work_), head_of(origin_, "main"));
    EXPECT_EQ(git_in(origin_, {"show", "main:a.md"}), "mine\n");
    EXPECT_EQ(git_in(origin_, {"show", "main:new.md"}), "new\n");
    EXPECT_EQ(git_in(origin_, {"show", "main:deep/x.md"}), "deep\n");
    EXPECT_FALSE(run({"git", "-C", origin_.string(), "cat-file", "-e", "main:old.md"}).ok);
    if (remote) {
      EXPECT_EQ(git_in(origin_, {"show", "main:theirs.md"}), "theirs\n");
    }
  }
};

// What a step had done when the kill came: the edits undone by the emptying
// checkout written back, as the checkout leaves them before it writes.
bool edits_not_yet_undone(Killed& k) {
  write_file(k.dir / "a.md", "mine\n");
  fs::remove(k.dir / "old.md");
  return true;
}
bool new_files_not_yet_removed(Killed& k) {
  write_file(k.dir / "new.md", "new\n");
  write_file(k.dir / "deep/x.md", "deep\n");
  return true;
}
// The checkout had truncated the file it was writing.
bool a_truncated(Killed& k) {
  write_file(k.dir / "a.md", "");
  return true;
}
bool stat_refresh_locked_index(Killed& k) {
  write_file(k.dir / ".git/index.lock", "");
  return true;
}
bool restore_in_place(Killed& k) {
  auto done = git::restore_in_place(k.repo, *k.stash);
  return done && *done;
}
// The drop had written the emptied reflog but not yet removed the ref.
bool drop_half_done(Killed& k) {
  write_file(k.dir / ".git/refs/stash", std::string(git_oid_tostr_s(&k.stash->id)) + "\n");
  write_file(k.dir / ".git/logs/refs/stash", "");
  write_file(k.dir / ".git/refs/stash.lock", "");
  return true;
}

// The entry's reflog line was written, refs/stash not yet (libgit2 appends
// the reflog before it commits the ref's lock file); the tree untouched.
bool entry_ref_not_yet_written(Killed& k) {
  fs::remove(k.dir / ".git/refs/stash");
  write_file(k.dir / ".git/refs/stash.lock", "");
  return true;
}

TEST_F(SyncRecoveryTest, EachKillPointIsPutRightByTheNextSync) {
  struct Case {
    const char* name;
    bool remote;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases = {
      {"stat refresh holding the index lock", false, {stat_refresh_locked_index}},
      {"base noted", true, {take_lock_and_note_base}},
      {"entry written, tree not yet emptied",
       false,
       {take_lock_and_note_base, make_entry, edits_not_yet_undone, new_files_not_yet_removed}},
      {"entry in the reflog, refs/stash not yet written",
       true,
       {take_lock_and_note_base, make_entry, entry_ref_not_yet_written, edits_not_yet_undone,
        new_files_not_yet_removed}},
      {"new files removed, edits not yet undone",
       false,
       {take_lock_and_note_base, make_entry, edits_not_yet_undone}},
      {"emptying checkout writing a note",
       false,
       {take_lock_and_note_base, make_entry, edits_not_yet_undone, a_truncated}},
      {"tree emptied, entry not noted", false, {take_lock_and_note_base, make_entry}},
      {"tree emptied, entry noted", true, {take_lock_and_note_base, make_entry, note_entry}},
      {"fast-forwarded", true, {take_lock_and_note_base, make_entry, note_entry, fast_forward}},
      {"fast-forward's files written, its index not",
       true,
       {take_lock_and_note_base, make_entry, note_entry, fast_forward_index_not_written}},
      {"fast-forward's checkout writing their note",
       true,
       {take_lock_and_note_base, make_entry, note_entry, fast_forward_index_not_written, theirs_truncated}},
      {"fast-forward's files written, the branch not moved",
       true,
       {take_lock_and_note_base, make_entry, note_entry, checkout_before_branch_moved}},
      {"fast-forward's checkout writing their note, the branch not moved",
       true,
       {take_lock_and_note_base, make_entry, note_entry, checkout_before_branch_moved, theirs_truncated}},
      {"entry applied, not dropped",
       true,
       {take_lock_and_note_base, make_entry, note_entry, fast_forward, apply_entry}},
      {"restoring checkout writing a note",
       false,
       {take_lock_and_note_base, make_entry, note_entry, a_truncated}},
      {"restored in place, drop half done",
       false,
       {take_lock_and_note_base, make_entry, note_entry, restore_in_place, drop_half_done}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.remote) push_from_elsewhere({{"theirs.md", "theirs\n"}});
    kill_after(c.steps);
    expect_next_sync_puts_it_right(c.remote);
    TearDown();
    SetUp();
  }
}

}  // namespace
}  // namespace quorvex::testing
