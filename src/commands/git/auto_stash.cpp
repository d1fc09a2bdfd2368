#include "commands/git/auto_stash.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "commands/git/sync_steps.h"

namespace quorvex::git {
namespace {

using TreeBuilderPtr = GitPtr<git_treebuilder, git_treebuilder_free>;

constexpr unsigned kIndexBits = GIT_STATUS_INDEX_NEW | GIT_STATUS_INDEX_MODIFIED | GIT_STATUS_INDEX_DELETED |
                                GIT_STATUS_INDEX_RENAMED | GIT_STATUS_INDEX_TYPECHANGE;
constexpr unsigned kTrackedWorkdirBits =
    GIT_STATUS_WT_MODIFIED | GIT_STATUS_WT_DELETED | GIT_STATUS_WT_TYPECHANGE | GIT_STATUS_WT_RENAMED;

// One entry of a tree to write: a blob, or (no id) a removal.
struct Update {
  std::string path;
  std::optional<git_oid> id;
  git_filemode_t mode = GIT_FILEMODE_BLOB;
};

// `base` (or an empty tree) with `updates` applied, only the folders they
// touch rewritten. Trees are canonical, so this is the tree an index with
// the same entries writes. A folder left empty is no tree (nothing).
Result<std::optional<git_oid>> rewrite_tree(git_repository* repo, const git_tree* base,
                                            std::vector<Update>::const_iterator begin,
                                            std::vector<Update>::const_iterator end, size_t skip, bool root) {
  git_treebuilder* raw = nullptr;
  if (int rc = git_treebuilder_new(&raw, repo, base); rc != 0) return fail(library_error(rc));
  TreeBuilderPtr builder(raw);
  for (auto it = begin; it != end;) {
    const std::string_view rest = std::string_view(it->path).substr(skip);
    const size_t slash = rest.find('/');
    if (slash == std::string_view::npos) {
      const std::string name(rest);
      if (it->id) {
        if (int rc = git_treebuilder_insert(nullptr, builder.get(), name.c_str(), &*it->id, it->mode);
            rc != 0)
          return fail(library_error(rc));
      } else if (git_treebuilder_remove(builder.get(), name.c_str()) != 0) {
        git_error_clear();  // not in the tree: nothing to remove
      }
      ++it;
      continue;
    }
    const std::string name(rest.substr(0, slash));
    const std::string prefix = name + "/";
    auto group_end = it;
    while (group_end != end && std::string_view(group_end->path).substr(skip).starts_with(prefix))
      ++group_end;

    TreePtr subtree;
    const git_tree_entry* existing = git_treebuilder_get(builder.get(), name.c_str());
    const bool was_folder = existing != nullptr && git_tree_entry_type(existing) == GIT_OBJECT_TREE;
    if (was_folder) {
      git_tree* raw_tree = nullptr;
      if (int rc = git_tree_lookup(&raw_tree, repo, git_tree_entry_id(existing)); rc != 0)
        return fail(library_error(rc));
      subtree.reset(raw_tree);
    }
    auto written = rewrite_tree(repo, subtree.get(), it, group_end, skip + prefix.size(), false);
    if (!written) return fail(std::move(written).error());
    if (*written) {
      if (int rc =
              git_treebuilder_insert(nullptr, builder.get(), name.c_str(), &**written, GIT_FILEMODE_TREE);
          rc != 0) {
        return fail(library_error(rc));
      }
    } else if (was_folder) {
      git_treebuilder_remove(builder.get(), name.c_str());
    }
    it = group_end;
  }
  if (!root && git_treebuilder_entrycount(builder.get()) == 0) return std::optional<git_oid>();
  git_oid id;
  if (int rc = git_treebuilder_write(&id, builder.get()); rc != 0) return fail(library_error(rc));
  return std::optional<git_oid>(id);
}

Result<git_oid> write_tree_with(git_repository* repo, const git_tree* base, std::vector<Update> updates) {
  std::sort(updates.begin(), updates.end(), [](const Update& a, const Update& b) { return a.path < b.path; });
  auto written = rewrite_tree(repo, base, updates.begin(), updates.end(), 0, true);
  if (!written) return fail(std::move(written).error());
  return **written;
}

// A working-tree file as the stash records it: its blob (through the
// repository's filters) and mode, as libgit2 takes them from the file; a
// path with no file (or a folder) is a removal. Where the executable bit is
// not trusted, a file keeps the mode `indexed` gives it, as the index does.
Result<Update> from_working_tree(git_repository* repo, const std::string& workdir, const std::string& path,
                                 bool trust_mode, const git_tree* indexed = nullptr) {
  Update update{path, std::nullopt};
  struct stat st;
  if (::lstat((workdir + path).c_str(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)))
    return update;
  git_oid id;
  if (int rc = git_blob_create_from_workdir(&id, repo, path.c_str()); rc != 0) return fail(library_error(rc));
  update.id = id;
  if (S_ISLNK(st.st_mode)) {
    update.mode = GIT_FILEMODE_LINK;
  } else if (trust_mode) {
    update.mode = (st.st_mode & S_IXUSR) ? GIT_FILEMODE_BLOB_EXECUTABLE : GIT_FILEMODE_BLOB;
  } else if (auto entry = find_tree_entry(indexed, path)) {
    if (git_tree_entry_filemode(entry.get()) == GIT_FILEMODE_BLOB_EXECUTABLE)
      update.mode = GIT_FILEMODE_BLOB_EXECUTABLE;
  }
  return update;
}

Result<git_oid> create_commit(git_repository* repo, const git_signature* stasher, const std::string& message,
                              const git_oid& tree_id, std::initializer_list<const git_commit*> parents) {
  git_tree* raw_tree = nullptr;
  if (int rc = git_tree_lookup(&raw_tree, repo, &tree_id); rc != 0) return fail(library_error(rc));
  TreePtr tree(raw_tree);
  std::vector<const git_commit*> list(parents);
  git_oid id;
  if (int rc = git_commit_create(&id, repo, nullptr, stasher, stasher, nullptr, message.c_str(), tree.get(),
                                 list.size(), list.data());
      rc != 0) {
    return fail(library_error(rc));
  }
  return id;
}

// Checks out `target` for exactly `paths`, against `baseline` when given
// (else HEAD).
Result<void> checkout_only(git_repository* repo, const git_commit* target,
                           const std::vector<std::string>& paths, unsigned strategy,
                           git_index* baseline = nullptr, int* code = nullptr) {
  if (paths.empty()) return {};
  auto object = lookup_object(repo, *git_commit_id(target), GIT_OBJECT_COMMIT);
  if (!object) return fail(std::move(object).error());
  std::vector<char*> list;
  for (const auto& path : paths) list.push_back(const_cast<char*>(path.c_str()));
  git_checkout_options options;
  git_checkout_options_init(&options, GIT_CHECKOUT_OPTIONS_VERSION);
  options.checkout_strategy = strategy | GIT_CHECKOUT_DISABLE_PATHSPEC_MATCH;
  options.paths = {list.data(), list.size()};
  options.baseline_index = baseline;
  if (int rc = git_checkout_tree(repo, object->get(), &options); rc != 0) {
    if (code) *code = rc;
    return fail(library_error(rc));
  }
  return {};
}

// The index entries of the stashed paths back at HEAD's version, as the
// stash's reset leaves them. Each holds no stat data until the checkout that
// follows writes it, so its file is compared by content: a file whose stat
// data still match an entry it no longer equals cannot be skipped.
Result<void> reset_index_paths(git_index* index, const git_tree* base,
                               const std::vector<std::string>& paths) {
  for (const auto& path : paths) {
    auto at_base = find_tree_entry(base, path);
    if (!at_base) {
      if (git_index_remove(index, path.c_str(), 0) != 0) git_error_clear();  // not in the index either
      continue;
    }
    git_index_entry entry{};
    entry.path = path.c_str();
    entry.mode = git_tree_entry_filemode(at_base.get());
    entry.id = *git_tree_entry_id(at_base.get());
    if (int rc = git_index_add(index, &entry); rc != 0) return fail(library_error(rc));
  }
  return {};
}

bool trusts_file_mode(git_repository* repo) {
  git_config* raw = nullptr;
  if (git_repository_config_snapshot(&raw, repo) != 0) {
    git_error_clear();
    return true;
  }
  ConfigPtr config(raw);
  int value = 1;
  if (git_config_get_bool(&value, config.get(), "core.filemode") != 0) git_error_clear();
  return value != 0;
}

// Whether the working tree's file at `path` is `want` (none: no file).
bool holds(git_repository* repo, const std::string& workdir, const std::string& path,
           const std::optional<git_oid>& want) {
  struct stat st;
  const std::string full = workdir + path;
  if (::lstat(full.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return !want;
  if (!want) return false;
  git_oid id;
  if (git_repository_hashfile(&id, repo, full.c_str(), GIT_OBJECT_BLOB, nullptr) != 0) {
    git_error_clear();
    return false;
  }
  return git_oid_equal(&id, &*want);
}

std::optional<git_oid> blob_in(const git_tree* tree, const std::string& path) {
  auto entry = find_tree_entry(tree, path);
  if (!entry || git_tree_entry_type(entry.get()) != GIT_OBJECT_BLOB) return std::nullopt;
  return *git_tree_entry_id(entry.get());
}

// After an emptying that stopped part way: each stashed path that no longer
// holds what the entry saved gets it back, the index is the one on disk
// (the emptying writes it only when it ends), and the entry is dropped, so
// the working copy is as before the stash. Fails when a path cannot be put
// back; the entry then stays.
Result<void> undo_stash(git_repository* repo, const std::string& workdir, const AutoStash& made,
                        git_index* index) {
  if (int rc = git_index_read(index, 1); rc != 0) return fail(library_error(rc));
  auto commit = lookup_commit(repo, made.id);
  if (!commit) return fail(std::move(commit).error());
  git_commit* raw_untracked = nullptr;
  if (int rc = git_commit_parent(&raw_untracked, commit->get(), 2); rc != 0) return fail(library_error(rc));
  CommitPtr untracked(raw_untracked);
  git_tree *raw_tree = nullptr, *raw_untracked_tree = nullptr;
  if (int rc = git_commit_tree(&raw_tree, commit->get()); rc != 0) return fail(library_error(rc));
  TreePtr tree(raw_tree);
  if (int rc = git_commit_tree(&raw_untracked_tree, untracked.get()); rc != 0) return fail(library_error(rc));
  TreePtr untracked_tree(raw_untracked_tree);

  std::vector<std::string> tracked_back, untracked_back;
  for (const auto& path : made.changes.tracked) {
    const auto want = blob_in(tree.get(), path);
    if (holds(repo, workdir, path, want)) continue;
    if (want) {
      tracked_back.push_back(path);
    } else if (::unlink((workdir + path).c_str()) != 0) {
      return fail(AppError::io_errno(errno));
    }
  }
  for (const auto& path : made.changes.untracked)
    if (!holds(repo, workdir, path, blob_in(untracked_tree.get(), path))) untracked_back.push_back(path);
  const unsigned strategy = GIT_CHECKOUT_FORCE | GIT_CHECKOUT_DONT_UPDATE_INDEX;
  QUORVEX_TRY(checkout_only(repo, commit->get(), tracked_back, strategy, index));
  QUORVEX_TRY(checkout_only(repo, untracked.get(), untracked_back, strategy, index));
  for (const auto& path : made.changes.tracked)
    if (!holds(repo, workdir, path, blob_in(tree.get(), path)))
      return fail(AppError::io("cannot write " + path));
  for (const auto& path : made.changes.untracked)
    if (!holds(repo, workdir, path, blob_in(untracked_tree.get(), path)))
      return fail(AppError::io("cannot write " + path));
  if (int rc = git_stash_drop(repo, 0); rc != 0) return fail(library_error(rc));
  return {};
}

// A stash reference that failed to be written may still have left its line
// in the reflog; a line whose entry refs/stash never named goes.
void forget_unwritten_entry(git_repository* repo, const git_oid& id) {
  git_oid top;
  if (git_reference_name_to_id(&top, repo, "refs/stash") == 0 && git_oid_equal(&top, &id)) return;
  git_error_clear();
  git_reflog* raw = nullptr;
  if (git_reflog_read(&raw, repo, "refs/stash") != 0) {
    git_error_clear();
    return;
  }
  ReflogPtr log(raw);
  if (git_reflog_entrycount(log.get()) == 0 ||
      !git_oid_equal(git_reflog_entry_id_new(git_reflog_entry_byindex(log.get(), 0)), &id))
    return;
  if (git_reflog_drop(log.get(), 0, 1) != 0 || git_reflog_write(log.get()) != 0) git_error_clear();
}

}  // namespace

LocalChanges local_changes_of(git_status_list* list, const std::vector<std::string>& leave_out) {
  LocalChanges changes;
  const size_t count = git_status_list_entrycount(list);
  for (size_t i = 0; i < count; ++i) {
    const git_status_entry* entry = git_status_byindex(list, i);
    if (entry == nullptr) break;
    const git_diff_delta* delta = entry->index_to_workdir ? entry->index_to_workdir : entry->head_to_index;
    const std::string_view path = delta->old_file.path;
    if (path.ends_with('/') || std::find(leave_out.begin(), leave_out.end(), path) != leave_out.end())
      continue;
    if (entry->status & kLocalChangeMask) changes.any = true;
    if (entry->status & (kIndexBits | kTrackedWorkdirBits)) {
      changes.tracked.emplace_back(path);
      if (entry->status & GIT_STATUS_INDEX_NEW) changes.staged_new.emplace_back(path);
      if (entry->status & kIndexBits) changes.staged = true;
    }
    // A file removed from the index alone is kept once, in the working
    // tree's commit: libgit2 keeps it among the untracked files too, an
    // entry the git program refuses to show or pop ("duplicate entries").
    if ((entry->status & GIT_STATUS_WT_NEW) && !(entry->status & GIT_STATUS_INDEX_DELETED))
      changes.untracked.emplace_back(path);
  }
  return changes;
}

Result<AutoStash> stash_local_changes(git_repository* repo, const git_signature* stasher,
                                      const LocalChanges& changes) {
  const char* workdir_raw = git_repository_workdir(repo);
  if (workdir_raw == nullptr)
    return fail(AppError::git("cannot stash changes - the repository is bare", 0, -1));
  const std::string workdir = workdir_raw;

  git_reference* raw_head = nullptr;
  if (int rc = git_repository_head(&raw_head, repo); rc != 0) return fail(library_error(rc));
  ReferencePtr head(raw_head);
  const std::string ref_name = git_reference_name(head.get());
  auto base = lookup_commit(repo, *git_reference_target(head.get()));
  if (!base) return fail(std::move(base).error());
  git_tree* raw_base_tree = nullptr;
  if (int rc = git_commit_tree(&raw_base_tree, base->get()); rc != 0) return fail(library_error(rc));
  TreePtr base_tree(raw_base_tree);

  // git_stash_save's messages: "<branch>: <short id> <summary>" and so on.
  const std::string branch = ref_name == "HEAD" ? "(no branch)" : ref_name.substr(std::strlen("refs/heads/"));
  char short_id[8];
  git_oid_tostr(short_id, sizeof short_id, git_commit_id(base->get()));
  const char* summary = git_commit_summary(base->get());
  if (summary == nullptr) return fail(library_error(-1));
  const std::string described = branch + ": " + short_id + " " + summary + "\n";

  // The index as a commit. With nothing staged the index holds HEAD's tree.
  git_index* raw_index = nullptr;
  if (int rc = git_repository_index(&raw_index, repo); rc != 0) return fail(library_error(rc));
  IndexPtr index(raw_index);
  git_oid index_tree = *git_tree_id(base_tree.get());
  if (changes.staged) {
    if (int rc = git_index_write_tree_to(&index_tree, index.get(), repo); rc != 0)
      return fail(library_error(rc));
  }
  auto index_id = create_commit(repo, stasher, "index on " + described + "\n", index_tree, {base->get()});
  if (!index_id) return fail(std::move(index_id).error());
  auto index_commit = lookup_commit(repo, *index_id);
  if (!index_commit) return fail(std::move(index_commit).error());

  // The untracked files, a commit of their own.
  const bool trust_mode = trusts_file_mode(repo);
  std::vector<Update> untracked;
  for (const auto& path : changes.untracked) {
    auto update = from_working_tree(repo, workdir, path, trust_mode);
    if (!update) return fail(std::move(update).error());
    if (update->id) untracked.push_back(std::move(*update));
  }
  auto untracked_tree = write_tree_with(repo, nullptr, std::move(untracked));
  if (!untracked_tree) return fail(std::move(untracked_tree).error());
  auto untracked_id =
      create_commit(repo, stasher, "untracked files on " + described + "\n", *untracked_tree, {});
  if (!untracked_id) return fail(std::move(untracked_id).error());
  auto untracked_commit = lookup_commit(repo, *untracked_id);
  if (!untracked_commit) return fail(std::move(untracked_commit).error());

  // The working tree: the index with every changed path as the file is now.
  git_tree* raw_index_tree = nullptr;
  if (int rc = git_tree_lookup(&raw_index_tree, repo, &index_tree); rc != 0) return fail(library_error(rc));
  TreePtr index_tree_object(raw_index_tree);
  std::vector<Update> tracked;
  for (const auto& path : changes.tracked) {
    auto update = from_working_tree(repo, workdir, path, trust_mode, index_tree_object.get());
    if (!update) return fail(std::move(update).error());
    tracked.push_back(std::move(*update));
  }
  auto work_tree = write_tree_with(repo, index_tree_object.get(), std::move(tracked));
  if (!work_tree) return fail(std::move(work_tree).error());
  const std::string message = "On " + branch + ": " + kAutoStashMessage;
  auto stash_id = create_commit(repo, stasher, message + "\n", *work_tree,
                                {base->get(), index_commit->get(), untracked_commit->get()});
  if (!stash_id) return fail(std::move(stash_id).error());

  if (int rc = git_reference_ensure_log(repo, "refs/stash"); rc != 0) return fail(library_error(rc));
  git_reference* raw_stash = nullptr;
  if (int rc = git_reference_create(&raw_stash, repo, "refs/stash", &*stash_id, 1, message.c_str());
      rc != 0) {
    AppError error = library_error(rc);
    forget_unwritten_entry(repo, *stash_id);
    return fail(std::move(error));
  }
  ReferencePtr stash_ref(raw_stash);

  // The stashed paths back at HEAD, the untracked files gone.
  std::vector<std::string> paths = changes.tracked;
  paths.insert(paths.end(), changes.untracked.begin(), changes.untracked.end());
  AutoStash made{*stash_id, *git_commit_id(base->get()), changes};
  auto emptied = reset_index_paths(index.get(), base_tree.get(), changes.tracked);
  if (emptied)
    emptied = checkout_only(repo, base->get(), paths, GIT_CHECKOUT_FORCE | GIT_CHECKOUT_REMOVE_UNTRACKED);
  if (!emptied) {
    // Part of the work may now be only in the entry: all of it back, or
    // the answer names the entry that holds it.
    auto back = undo_stash(repo, workdir, made, index.get());
    if (!back) return fail(stash_kept(emptied.error()));
    return fail(std::move(emptied).error());
  }
  return made;
}

Result<bool> restore_in_place(git_repository* repo, const AutoStash& stash, bool* cut_short) {
  auto head = head_id(repo);
  git_oid top;
  if (!head || !git_oid_equal(&*head, &stash.base) ||
      git_reference_name_to_id(&top, repo, "refs/stash") != 0 || !git_oid_equal(&top, &stash.id)) {
    git_error_clear();
    return false;
  }
  const char* workdir = git_repository_workdir(repo);
  for (const auto& path : stash.changes.untracked) {
    struct stat st;
    if (::lstat((std::string(workdir) + path).c_str(), &st) == 0) return false;  // taken meanwhile
  }
  auto commit = lookup_commit(repo, stash.id);
  if (!commit) return fail(std::move(commit).error());
  git_commit* raw_untracked = nullptr;
  if (int rc = git_commit_parent(&raw_untracked, commit->get(), 2); rc != 0) return fail(library_error(rc));
  CommitPtr untracked(raw_untracked);

  // As git_stash_apply checks out the merged trees, against the index: files
  // written, the index left alone; then the new files of the entry staged.
  git_index* raw_index = nullptr;
  if (int rc = git_repository_index(&raw_index, repo); rc != 0) return fail(library_error(rc));
  IndexPtr index(raw_index);
  // As on disk: the git program may have written it while the sync fetched.
  if (int rc = git_index_read(index.get(), 0); rc != 0) return fail(library_error(rc));
  const unsigned strategy = GIT_CHECKOUT_SAFE | GIT_CHECKOUT_DONT_UPDATE_INDEX;
  int code = 0;
  auto written = checkout_only(repo, commit->get(), stash.changes.tracked, strategy, index.get(), &code);
  if (written)
    written = checkout_only(repo, untracked.get(), stash.changes.untracked, strategy, index.get(), &code);
  if (!written) {
    // A refusal wrote nothing. A write that failed part way (a full disk):
    // the safe checkout found every stashed path at HEAD and no untracked
    // one taken, so whatever differs now is its own, and goes back; the
    // entry keeps the work.
    if (code != GIT_ECONFLICT && code != GIT_EMERGECONFLICT) {
      if (cut_short) *cut_short = true;
      auto base = lookup_commit(repo, stash.base);
      if (base) {
        if (checkout_only(repo, base->get(), stash.changes.tracked, GIT_CHECKOUT_FORCE)) {
        }
      }
      for (const auto& path : stash.changes.untracked) ::unlink((std::string(workdir) + path).c_str());
    }
    return fail(std::move(written).error());
  }
  if (!stash.changes.staged_new.empty()) {
    git_tree* raw_tree = nullptr;
    if (int rc = git_commit_tree(&raw_tree, commit->get()); rc != 0) return fail(library_error(rc));
    TreePtr tree(raw_tree);
    for (const auto& path : stash.changes.staged_new) {
      auto staged = find_tree_entry(tree.get(), path);
      if (!staged) continue;  // deleted again before the stash: nothing to stage
      git_index_entry entry{};
      entry.path = path.c_str();
      entry.mode = git_tree_entry_filemode(staged.get());
      entry.id = *git_tree_entry_id(staged.get());
      if (int rc = git_index_add(index.get(), &entry); rc != 0) return fail(library_error(rc));
    }
    if (int rc = git_index_write(index.get()); rc != 0) return fail(library_error(rc));
  }
  if (int rc = git_stash_drop(repo, 0); rc != 0) return fail(library_error(rc));
  return true;
}

}  // namespace quorvex::git
