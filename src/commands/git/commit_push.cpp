// commit_and_push: stash local work, fast-forward from origin, restore the
// work, commit everything with the page's author, push the branch.
#include "commands/git/commit_push.h"

#include <sys/stat.h>
#include <unistd.h>

#include "commands/git/auto_stash.h"
#include "commands/git/credentials.h"
#include "commands/git/local_work.h"
#include "commands/git/pull.h"
#include "commands/git/remote_errors.h"
#include "commands/git/sync_steps.h"

namespace quorvex::git {
namespace {

Result<SignaturePtr> signature_now(const std::string& name, const std::string& email) {
  git_signature* raw = nullptr;
  if (int rc = git_signature_now(&raw, name.c_str(), email.c_str()); rc != 0) return fail(library_error(rc));
  return SignaturePtr(raw);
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

}  // namespace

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
