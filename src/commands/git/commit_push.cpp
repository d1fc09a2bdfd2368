// commit_and_push: stash local work, fast-forward from origin, restore the
// work, commit everything with the page's author, push the branch.
#include <sys/stat.h>
#include <unistd.h>

#include "commands/git/auto_stash.h"
#include "commands/git/credentials.h"
#include "commands/git/local_work.h"
#include "commands/git/remote_errors.h"
#include "commands/git/sync_steps.h"

namespace quorvex::git {
namespace {

Result<SignaturePtr> signature_now(const std::string& name, const std::string& email) {
  git_signature* raw = nullptr;
  if (int rc = git_signature_now(&raw, name.c_str(), email.c_str()); rc != 0) return fail(library_error(rc));
  return SignaturePtr(raw);
}

Result<bool> index_has_conflicts(git_repository* repo) {
  git_index* raw = nullptr;
  if (int rc = git_repository_index(&raw, repo); rc != 0) return fail(library_error(rc));
  IndexPtr index(raw);
  return git_index_has_conflicts(index.get()) == 1;
}

// Index and working tree back to HEAD: conflict entries, markers and the
// files a partial restore created are gone. Ignored files stay.
void return_to_head(git_repository* repo) {
  git_reference* raw_head = nullptr;
  if (git_repository_head(&raw_head, repo) != 0) return;
  ReferencePtr head(raw_head);
  git_object* raw_tree = nullptr;
  if (git_reference_peel(&raw_tree, head.get(), GIT_OBJECT_TREE) != 0) return;
  auto tree = lookup_tree(repo, *git_object_id(ObjectPtr(raw_tree).get()));
  if (!tree) return;
  git_index* raw_index = nullptr;
  if (git_repository_index(&raw_index, repo) != 0) return;
  IndexPtr index(raw_index);
  if (git_index_read_tree(index.get(), tree->get()) != 0) return;
  git_index_write(index.get());

  git_checkout_options checkout;
  git_checkout_options_init(&checkout, GIT_CHECKOUT_OPTIONS_VERSION);
  checkout.checkout_strategy = GIT_CHECKOUT_FORCE | GIT_CHECKOUT_REMOVE_UNTRACKED;
  git_checkout_head(repo, &checkout);
}

// The index updates `git_index_add_all` makes, from the working tree's side
// of a status list: every changed, new or typechanged file added, every
// missing one removed.
struct Staging {
  bool any = false;  // has_local_changes
  std::vector<std::string> add;
  std::vector<std::string> remove;
};

// Submodules checked out at another commit than the index records.
Result<std::vector<std::string>> moved_submodules(git_repository* repo) {
  // The library's walk reads HEAD's whole tree: first a look for a gitlink.
  git_index* raw_index = nullptr;
  if (int rc = git_repository_index(&raw_index, repo); rc != 0) return fail(library_error(rc));
  IndexPtr index(raw_index);
  bool any_gitlink = false;
  for (size_t i = 0, count = git_index_entrycount(index.get()); i < count && !any_gitlink; ++i)
    any_gitlink = git_index_get_byindex(index.get(), i)->mode == GIT_FILEMODE_COMMIT;
  if (!any_gitlink) return std::vector<std::string>();
  std::vector<std::string> names;
  if (int rc = git_submodule_foreach(
          repo,
          [](git_submodule*, const char* name, void* payload) {
            static_cast<std::vector<std::string>*>(payload)->emplace_back(name);
            return 0;
          },
          &names);
      rc != 0) {
    return fail(library_error(rc));
  }
  std::vector<std::string> moved;
  for (const auto& name : names) {
    unsigned int status = 0;
    if (git_submodule_status(&status, repo, name.c_str(), GIT_SUBMODULE_IGNORE_DIRTY) != 0) {
      git_error_clear();
      continue;
    }
    git_submodule* raw = nullptr;
    if (git_submodule_lookup(&raw, repo, name.c_str()) != 0) {
      git_error_clear();
      continue;
    }
    GitPtr<git_submodule, git_submodule_free> submodule(raw);
    if ((status & GIT_SUBMODULE_STATUS_IN_INDEX) && (status & GIT_SUBMODULE_STATUS_IN_WD) &&
        (status & GIT_SUBMODULE_STATUS_WD_MODIFIED))
      moved.emplace_back(git_submodule_path(submodule.get()));
  }
  return moved;
}

Result<Staging> staging_of(git_repository* repo) {
  auto listed = status_with_untracked(repo);
  if (!listed) return fail(std::move(listed).error());
  StatusListPtr list = std::move(listed).value();
  Staging staging;
  const size_t count = git_status_list_entrycount(list.get());
  for (size_t i = 0; i < count; ++i) {
    const git_status_entry* entry = git_status_byindex(list.get(), i);
    if (entry == nullptr) break;
    if (entry->status & kLocalChangeMask) staging.any = true;
    const git_diff_delta* delta = entry->index_to_workdir;
    // A folder entry is a nested working copy, which adding all leaves out.
    if (delta != nullptr && !std::string_view(delta->old_file.path).ends_with('/')) {
      if (delta->new_file.flags & GIT_DIFF_FLAG_EXISTS) {
        staging.add.emplace_back(delta->new_file.path);
      } else {
        staging.remove.emplace_back(delta->old_file.path);
      }
    }
  }
  // The list leaves submodules out; adding all records a submodule whose
  // checked-out commit moved, never the work inside it.
  auto moved = moved_submodules(repo);
  if (!moved) return fail(std::move(moved).error());
  for (auto& path : *moved) {
    staging.any = true;
    staging.add.push_back(std::move(path));
  }
  return staging;
}

Result<void> commit_everything(git_repository* repo, const Staging& staging, const std::string& message,
                               const std::string& author_name, const std::string& author_email) {
  git_index* raw_index = nullptr;
  if (int rc = git_repository_index(&raw_index, repo); rc != 0) return fail(library_error(rc));
  IndexPtr index(raw_index);
  for (const auto& path : staging.remove)
    if (int rc = git_index_remove_bypath(index.get(), path.c_str()); rc != 0) return fail(library_error(rc));
  for (const auto& path : staging.add)
    if (int rc = git_index_add_bypath(index.get(), path.c_str()); rc != 0) return fail(library_error(rc));
  if (int rc = git_index_write(index.get()); rc != 0) return fail(library_error(rc));
  git_oid tree_id;
  if (int rc = git_index_write_tree(&tree_id, index.get()); rc != 0) return fail(library_error(rc));

  CommitPtr parent;
  git_reference* raw_head = nullptr;
  if (git_repository_head(&raw_head, repo) == 0) {
    ReferencePtr head(raw_head);
    git_object* raw_commit = nullptr;
    if (git_reference_peel(&raw_commit, head.get(), GIT_OBJECT_COMMIT) == 0) {
      if (auto commit = lookup_commit(repo, *git_object_id(ObjectPtr(raw_commit).get())))
        parent = std::move(*commit);
    }
  }
  git_error_clear();

  git_tree* raw_tree = nullptr;
  if (int rc = git_tree_lookup(&raw_tree, repo, &tree_id); rc != 0) return fail(library_error(rc));
  TreePtr tree(raw_tree);
  auto signature = signature_now(author_name, author_email);
  if (!signature) return fail(std::move(signature).error());
  auto made = commit_to_head(repo, signature->get(), signature->get(), message, tree.get(), parent.get());
  if (!made) return fail(std::move(made).error());
  // Written once more with its tree cache now whole, so that the status
  // count can tell at once that nothing is staged.
  if (git_index_write(index.get()) != 0) git_error_clear();
  return {};
}

bool occupied(const std::string& path, bool must_be_folder) {
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0) return false;
  return !must_be_folder || !S_ISDIR(info.st_mode);
}

struct UntrackedWalk {
  std::string workdir;
  bool blocked = false;
};

int check_untracked_entry(const char* root, const git_tree_entry* entry, void* payload) {
  auto* walk = static_cast<UntrackedWalk*>(payload);
  if (git_tree_entry_type(entry) == GIT_OBJECT_TREE) {
    // A folder the entry needs, where the working tree now has a file.
    if (occupied(walk->workdir + root + git_tree_entry_name(entry), true)) walk->blocked = true;
  } else if (occupied(walk->workdir + root + git_tree_entry_name(entry), false)) {
    walk->blocked = true;
  }
  return walk->blocked ? -1 : 0;
}

std::optional<git_oid> stash_id_at(git_repository* repo, size_t index) {
  struct Search {
    size_t index;
    std::optional<git_oid> id;
  } search{index, std::nullopt};
  git_stash_foreach(
      repo,
      [](size_t at, const char*, const git_oid* id, void* payload) {
        auto* s = static_cast<Search*>(payload);
        if (at != s->index) return 0;
        s->id = *id;
        return 1;
      },
      &search);
  git_error_clear();
  return search.id;
}

// Where the entry with this id now is in the stash list: the user may have
// stashed work of their own on top of it while the sync ran.
std::optional<size_t> stash_index_of(git_repository* repo, const git_oid& id) {
  struct Search {
    const git_oid* id;
    std::optional<size_t> index;
  } search{&id, std::nullopt};
  git_stash_foreach(
      repo,
      [](size_t at, const char*, const git_oid* entry, void* payload) {
        auto* s = static_cast<Search*>(payload);
        if (!git_oid_equal(entry, s->id)) return 0;
        s->index = at;
        return 1;
      },
      &search);
  git_error_clear();
  return search.index;
}

std::optional<git_oid> stash_top(git_repository* repo) {
  git_oid id;
  if (git_reference_name_to_id(&id, repo, "refs/stash") != 0) {
    git_error_clear();
    return std::nullopt;
  }
  return id;
}

// True when a new file saved in the stash entry would land on a path
// the working tree now holds. libgit2 would merge such a file into the
// fetched one, markers and all, without recording a conflict in the index.
Result<bool> untracked_files_collide(git_repository* repo, const git_oid& stash_id) {
  git_commit* raw_stash = nullptr;
  if (int rc = git_commit_lookup(&raw_stash, repo, &stash_id); rc != 0) return fail(library_error(rc));
  CommitPtr stash(raw_stash);
  if (git_commit_parentcount(stash.get()) < 3) return false;
  git_commit* raw_untracked = nullptr;
  if (int rc = git_commit_parent(&raw_untracked, stash.get(), 2); rc != 0) return fail(library_error(rc));
  CommitPtr untracked(raw_untracked);
  git_tree* raw_tree = nullptr;
  if (int rc = git_commit_tree(&raw_tree, untracked.get()); rc != 0) return fail(library_error(rc));
  TreePtr tree(raw_tree);
  UntrackedWalk walk{git_repository_workdir(repo) ? git_repository_workdir(repo) : ""};
  git_tree_walk(tree.get(), GIT_TREEWALK_PRE, check_untracked_entry, &walk);
  git_error_clear();
  return walk.blocked;
}

}  // namespace

std::optional<git_oid> entry_id(git_tree* tree, const char* path) {
  auto entry = find_tree_entry(tree, path);
  if (!entry) return std::nullopt;
  return *git_tree_entry_id(entry.get());
}

// True when the entry deletes a file that the fetched commits changed:
// libgit2 would keep the fetched file and report a clean restore, so the
// deletion would be silently undone.
Result<bool> deletion_meets_fetched_change(git_repository* repo, const git_oid& stash_id) {
  git_commit* raw_stash = nullptr;
  if (int rc = git_commit_lookup(&raw_stash, repo, &stash_id); rc != 0) return fail(library_error(rc));
  CommitPtr stash(raw_stash);
  git_commit* raw_base = nullptr;
  if (int rc = git_commit_parent(&raw_base, stash.get(), 0); rc != 0) return fail(library_error(rc));
  CommitPtr base(raw_base);
  git_tree *raw_base_tree = nullptr, *raw_stash_tree = nullptr;
  if (int rc = git_commit_tree(&raw_base_tree, base.get()); rc != 0) return fail(library_error(rc));
  TreePtr base_tree(raw_base_tree);
  if (int rc = git_commit_tree(&raw_stash_tree, stash.get()); rc != 0) return fail(library_error(rc));
  TreePtr stash_tree(raw_stash_tree);
  git_object* raw_head_tree = nullptr;
  if (int rc = git_revparse_single(&raw_head_tree, repo, "HEAD^{tree}"); rc != 0)
    return fail(library_error(rc));
  auto head_tree = lookup_tree(repo, *git_object_id(ObjectPtr(raw_head_tree).get()));
  if (!head_tree) return fail(std::move(head_tree).error());

  git_diff* raw_diff = nullptr;
  if (int rc = git_diff_tree_to_tree(&raw_diff, repo, base_tree.get(), stash_tree.get(), nullptr); rc != 0)
    return fail(library_error(rc));
  DiffPtr diff(raw_diff);
  for (size_t i = 0; i < git_diff_num_deltas(diff.get()); ++i) {
    const git_diff_delta* delta = git_diff_get_delta(diff.get(), i);
    if (delta->status != GIT_DELTA_DELETED) continue;
    auto fetched = entry_id(head_tree->get(), delta->old_file.path);
    if (!fetched || !git_oid_equal(&*fetched, &delta->old_file.id)) return true;
  }
  return false;
}

// A restore that could not write its files, all of them taken back.
AppError restore_unwritten(const AppError& cause) {
  return AppError::message("恢复本地修改时写入失败（" + cause.text() + "）。本地修改暂存在 stash 条目 " +
                           kAutoStashMessage + " 中，解决这个问题后再次同步会自动恢复。");
}

// The paths the entry carries: those its tree changes against its base, and
// its untracked files.
void carried_paths(git_repository* repo, const git_oid& stash_id, std::vector<std::string>& tracked,
                   std::vector<std::string>& untracked) {
  auto stash = lookup_commit(repo, stash_id);
  if (!stash) return;
  git_commit *raw_base = nullptr, *raw_untracked = nullptr;
  git_tree *raw_base_tree = nullptr, *raw_tree = nullptr, *raw_untracked_tree = nullptr;
  if (git_commit_parent(&raw_base, stash->get(), 0) == 0) {
    CommitPtr base(raw_base);
    if (git_commit_tree(&raw_base_tree, base.get()) == 0 && git_commit_tree(&raw_tree, stash->get()) == 0) {
      TreePtr base_tree(raw_base_tree), tree(raw_tree);
      git_diff* raw_diff = nullptr;
      if (git_diff_tree_to_tree(&raw_diff, repo, base_tree.get(), tree.get(), nullptr) == 0) {
        DiffPtr diff(raw_diff);
        for (size_t i = 0; i < git_diff_num_deltas(diff.get()); ++i)
          tracked.emplace_back(git_diff_get_delta(diff.get(), i)->new_file.path);
      }
    }
  }
  if (git_commit_parentcount(stash->get()) >= 3 && git_commit_parent(&raw_untracked, stash->get(), 2) == 0) {
    CommitPtr commit(raw_untracked);
    if (git_commit_tree(&raw_untracked_tree, commit.get()) == 0) {
      TreePtr tree(raw_untracked_tree);
      git_tree_walk(
          tree.get(), GIT_TREEWALK_PRE,
          [](const char* root, const git_tree_entry* entry, void* payload) {
            if (git_tree_entry_type(entry) == GIT_OBJECT_BLOB)
              static_cast<std::vector<std::string>*>(payload)->push_back(std::string(root) +
                                                                         git_tree_entry_name(entry));
            return 0;
          },
          &untracked);
    }
  }
  git_error_clear();
}

// After an apply that failed part way: the carried paths as the fetched
// commit has them (the apply found them so), its new files gone.
void take_back_apply(git_repository* repo, const git_oid& stash_id) {
  std::vector<std::string> tracked, untracked;
  carried_paths(repo, stash_id, tracked, untracked);
  git_index* raw_index = nullptr;
  if (git_repository_index(&raw_index, repo) == 0) {
    IndexPtr index(raw_index);
    git_index_read(index.get(), 1);
  }
  const std::string workdir = git_repository_workdir(repo) ? git_repository_workdir(repo) : "";
  for (const auto& path : untracked) ::unlink((workdir + path).c_str());
  if (!tracked.empty()) {
    std::vector<char*> list;
    for (const auto& path : tracked) list.push_back(const_cast<char*>(path.c_str()));
    git_checkout_options checkout;
    git_checkout_options_init(&checkout, GIT_CHECKOUT_OPTIONS_VERSION);
    checkout.checkout_strategy = GIT_CHECKOUT_FORCE | GIT_CHECKOUT_DISABLE_PATHSPEC_MATCH;
    checkout.paths = {list.data(), list.size()};
    git_checkout_head(repo, &checkout);
  }
  git_error_clear();
}

Result<void> restore_auto_stash(git_repository* repo, size_t index, bool* cut_short) {
  auto stash_id = stash_id_at(repo, index);
  if (!stash_id) return fail(AppError::message(kRestoreFailedText));
  auto collide = untracked_files_collide(repo, *stash_id);
  if (!collide || *collide) return fail(AppError::message(kRestoreFailedText));
  auto undone = deletion_meets_fetched_change(repo, *stash_id);
  if (!undone || *undone) return fail(AppError::message(kRestoreFailedText));
  // The index as it is on disk now: a commit made by the git program while
  // the sync fetched leaves this handle's copy behind HEAD, and the apply
  // would refuse it as uncommitted changes.
  {
    git_index* raw_index = nullptr;
    if (int rc = git_repository_index(&raw_index, repo); rc != 0) return fail(library_error(rc));
    IndexPtr current(raw_index);
    if (int rc = git_index_read(current.get(), 0); rc != 0) return fail(library_error(rc));
  }

  git_stash_apply_options options;
  git_stash_apply_options_init(&options, GIT_STASH_APPLY_OPTIONS_VERSION);
  const int applied = git_stash_apply(repo, index, &options);
  // A refused apply wrote nothing: what the tree holds now (a note saved
  // while the sync ran) stays. Only an apply that left conflicts behind, or
  // could not write, is put back to HEAD; the entry keeps the work either way.
  if (applied != 0 && applied != GIT_ECONFLICT && applied != GIT_EMERGECONFLICT && applied != GIT_EUNMERGED &&
      applied != GIT_EEXISTS) {
    AppError cause = library_error(applied);
    take_back_apply(repo, *stash_id);
    if (cut_short) *cut_short = true;
    return fail(restore_unwritten(cause));
  }
  git_error_clear();
  if (applied != 0) return fail(AppError::message(kRestoreFailedText));
  auto conflicts = index_has_conflicts(repo);
  if (!conflicts || *conflicts) {
    return_to_head(repo);
    return fail(AppError::message(kRestoreFailedText));
  }
  if (int rc = git_stash_drop(repo, index); rc != 0) return fail(library_error(rc));
  return {};
}

// The entry this sync made, back in place: written path by path when
// nothing arrived, else through libgit2's apply with its conflict checks.
Result<void> restore_stash(git_repository* repo, const AutoStash& stash, bool* cut_short) {
  // The safe checkout refuses before writing when a note changed while the
  // sync ran; that newer text stays, and the entry keeps the older work.
  auto in_place = restore_in_place(repo, stash, cut_short);
  if (!in_place)
    return fail(*cut_short ? restore_unwritten(in_place.error()) : AppError::message(kRestoreFailedText));
  if (*in_place) return {};
  const auto index = stash_index_of(repo, stash.id);
  if (!index) return fail(AppError::message(kRestoreFailedText));
  return restore_auto_stash(repo, *index, cut_short);
}

Result<git_oid> commit_to_head(git_repository* repo, const git_signature* author,
                               const git_signature* committer, const std::string& message,
                               const git_tree* tree, const git_commit* parent) {
  git_oid id;
  const git_commit* parents[] = {parent};
  if (int rc = git_commit_create(&id, repo, "HEAD", author, committer, nullptr, message.c_str(), tree,
                                 parent ? 1 : 0, parents);
      rc != 0) {
    return fail(library_error(rc));
  }
  return id;
}

Result<void> push_branch(git_repository* repo, const std::string& branch,
                         const std::optional<std::string>& token, const GithubHosts& hosts) {
  auto origin = find_origin(repo);
  if (!origin) return fail(std::move(origin).error());
  auto callbacks = remote_callbacks(repo, token, hosts);
  if (!callbacks) return fail(std::move(callbacks).error());

  git_push_options options;
  git_push_options_init(&options, GIT_PUSH_OPTIONS_VERSION);
  options.callbacks = (*callbacks)->callbacks();
  std::string refspec = "refs/heads/" + branch + ":refs/heads/" + branch;
  char* spec = refspec.data();
  git_strarray refspecs = {&spec, 1};
  if (int rc = git_remote_push(origin->get(), &refspecs, &options); rc != 0) {
    GitFailure failure = take_git_failure(rc);
    callbacks->reset();
    origin->reset();
    return recover_remote_step(repo, failure, {"push", "origin", refspec}, kPushLabel);
  }
  // A refusal the remote reports for the branch alone (a hook, a protected
  // branch) arrives only in the status report: a failure, not a success.
  if (const auto& rejection = (*callbacks)->push_rejection()) {
    AppError mapped = map_remote_error(GitFailure{rejection->reason, 0, -1}, kPushLabel);
    if (mapped.kind() == AppError::Kind::Message) return fail(std::move(mapped));
    return fail(push_declined(rejection->ref, rejection->reason));
  }
  return {};
}

Result<void> commit_and_push(const std::string& repo_path, const std::string& message,
                             const std::string& author_name, const std::string& author_email,
                             const std::optional<std::string>& token, const GithubHosts& hosts) {
  auto sync = start_sync(repo_path);
  if (!sync) return fail(std::move(sync).error());
  git_repository* repo = sync->repo.get();
  SyncLock* lock = &sync->lock;
  const auto& work = sync->work;
  const std::string& workdir = sync->workdir;
  const auto& folders = sync->folders;
  const std::string& branch = sync->branch;

  // has_local_changes, from the list prepare_local_work read.
  std::optional<AutoStash> stash;
  if (work.changes.any) {
    auto stasher = signature_now(author_name, author_email);
    if (!stasher) return fail(std::move(stasher).error());
    const auto stash_before = stash_top(repo);
    lock->note_stash_planned(stash_before);
    auto saved = stash_local_changes(repo, stasher->get(), work.changes);
    if (!saved) {
      recreate_folders(workdir, folders);
      // An entry it could not undo waits for the next sync too.
      const auto top = stash_top(repo);
      if (top.has_value() != stash_before.has_value() || (top && !git_oid_equal(&*top, &*stash_before)))
        lock->keep();
      return fail(std::move(saved).error());
    }
    lock->note_stash(saved->id);
    stash = std::move(*saved);
  }

  auto pulled = pull_fast_forward(repo, branch, token, hosts, lock, work.nested);
  // A checkout it could not take back: the next sync takes it back first
  // and then restores the entry, which meanwhile holds the work.
  if (!pulled && lock->kept()) {
    recreate_folders(workdir, folders);
    if (!stash) return pulled;
    return fail(AppError::message(pulled.error().text() + "在那之前，本地修改保存在 stash 条目 " +
                                  kAutoStashMessage + " 中。"));
  }
  // Whatever ends the sync from here on, the work is back in the working
  // tree or, after a conflicting restore, in the one entry the message names.
  Result<void> restored;
  bool cut_short = false;
  if (stash) restored = restore_stash(repo, *stash, &cut_short);
  if (restored) lock->note_restored();
  // A restore that could not write: the next sync restores the entry.
  if (cut_short) lock->keep();
  recreate_folders(workdir, folders_to_keep(repo, sync->base, folders));
  if (!pulled && cut_short)
    return fail(AppError::message(pulled.error().text() + "；" + restored.error().text()));
  if (!pulled) return restored ? std::move(pulled) : std::move(restored);
  QUORVEX_TRY(std::move(restored));

  auto staging = staging_of(repo);
  if (!staging) return fail(std::move(staging).error());
  if (staging->any) QUORVEX_TRY(commit_everything(repo, *staging, message, author_name, author_email));

  return push_branch(repo, branch, token, hosts);
}

}  // namespace quorvex::git
