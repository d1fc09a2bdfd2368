#include "commands/git/auto_stash.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>

#include "commands/git/head.h"
#include "commands/git/sync_steps.h"
#include "commands/git/worktree_file.h"

namespace quorvex::git {
namespace {

using TreeBuilderPtr = GitPtr<git_treebuilder, git_treebuilder_free>;

constexpr unsigned kIndexBits = GIT_STATUS_INDEX_NEW | GIT_STATUS_INDEX_MODIFIED | GIT_STATUS_INDEX_DELETED |
                                GIT_STATUS_INDEX_RENAMED | GIT_STATUS_INDEX_TYPECHANGE;
constexpr unsigned kTrackedWorkdirBits =
    GIT_STATUS_WT_MODIFIED | GIT_STATUS_WT_DELETED | GIT_STATUS_WT_TYPECHANGE | GIT_STATUS_WT_RENAMED;

// ---- The entry as it is stored, and the stash list.

// The entry's commits and trees, each read once: the stash commit and its
// tree, its base (first parent) and the base's tree (null when it cannot be
// read), and the untracked files' commit and tree (null when the entry has
// no third parent).
struct StashTrees {
  CommitPtr stash;
  TreePtr tree;
  git_oid base_id{};
  TreePtr base;
  CommitPtr untracked;
  TreePtr untracked_tree;
};

Result<StashTrees> read_stash(git_repository* repo, const git_oid& stash_id) {
  StashTrees out;
  auto stash = lookup_commit(repo, stash_id);
  if (!stash) return fail(std::move(stash).error());
  out.stash = std::move(*stash);
  git_tree* raw_tree = nullptr;
  if (int rc = git_commit_tree(&raw_tree, out.stash.get()); rc != 0) return fail(library_error(rc));
  out.tree.reset(raw_tree);
  if (const git_oid* base = git_commit_parent_id(out.stash.get(), 0)) {
    out.base_id = *base;
    out.base = commit_tree(repo, *base);
    git_error_clear();
  }
  if (git_commit_parentcount(out.stash.get()) >= 3) {
    git_commit* raw_untracked = nullptr;
    if (int rc = git_commit_parent(&raw_untracked, out.stash.get(), 2); rc != 0)
      return fail(library_error(rc));
    out.untracked.reset(raw_untracked);
    git_tree* raw_untracked_tree = nullptr;
    if (int rc = git_commit_tree(&raw_untracked_tree, out.untracked.get()); rc != 0)
      return fail(library_error(rc));
    out.untracked_tree.reset(raw_untracked_tree);
  }
  return out;
}

struct Carried {
  std::string path;
  std::optional<git_oid> blob;  // none for a deletion
  bool untracked = false;
  git_oid was{};  // a deletion's version at the base
};

// Every path the entry carries, with its version there: those its tree
// changes against its base (none without a base), and its untracked files.
Result<std::vector<Carried>> carried_paths(git_repository* repo, const StashTrees& stash) {
  std::vector<Carried> carried;
  if (stash.base) {
    git_diff* raw_diff = nullptr;
    if (int rc = git_diff_tree_to_tree(&raw_diff, repo, stash.base.get(), stash.tree.get(), nullptr); rc != 0)
      return fail(library_error(rc));
    DiffPtr diff(raw_diff);
    for (size_t i = 0; i < git_diff_num_deltas(diff.get()); ++i) {
      const git_diff_delta* delta = git_diff_get_delta(diff.get(), i);
      Carried item;
      item.path = delta->new_file.path;
      if (delta->status != GIT_DELTA_DELETED) item.blob = delta->new_file.id;
      item.was = delta->old_file.id;
      carried.push_back(std::move(item));
    }
  }
  if (stash.untracked_tree) {
    git_tree_walk(
        stash.untracked_tree.get(), GIT_TREEWALK_PRE,
        [](const char* root, const git_tree_entry* entry, void* payload) {
          if (git_tree_entry_type(entry) == GIT_OBJECT_BLOB) {
            static_cast<std::vector<Carried>*>(payload)->push_back(
                {std::string(root) + git_tree_entry_name(entry), *git_tree_entry_id(entry), true});
          }
          return 0;
        },
        &carried);
  }
  return carried;
}

std::vector<StashEntry> stash_entries(git_repository* repo) {
  std::vector<StashEntry> entries;
  git_stash_foreach(
      repo,
      [](size_t index, const char* message, const git_oid* id, void* payload) {
        static_cast<std::vector<StashEntry>*>(payload)->push_back({index, *id, message ? message : ""});
        return 0;
      },
      &entries);
  git_error_clear();
  return entries;
}

std::optional<git_oid> stash_id_at(git_repository* repo, size_t index) {
  auto entries = stash_entries(repo);
  if (index >= entries.size()) return std::nullopt;
  return entries[index].id;
}

// Where the entry with this id now is in the stash list: the user may have
// stashed work of their own on top of it while the sync ran.
std::optional<size_t> stash_index_of(git_repository* repo, const git_oid& id) {
  for (const auto& entry : stash_entries(repo))
    if (git_oid_equal(&entry.id, &id)) return entry.index;
  return std::nullopt;
}

ReflogPtr stash_reflog(git_repository* repo) {
  git_reflog* raw = nullptr;
  if (git_reflog_read(&raw, repo, "refs/stash") != 0) {
    git_error_clear();
    return ReflogPtr();
  }
  return ReflogPtr(raw);
}

bool in_reflog(git_reflog* log, const git_oid& id) {
  for (size_t i = 0; i < git_reflog_entrycount(log); ++i)
    if (git_oid_equal(git_reflog_entry_id_new(git_reflog_entry_byindex(log, i)), &id)) return true;
  return false;
}

bool sits_on(git_repository* repo, const git_oid& stash_id, const git_oid& base) {
  git_commit* raw = nullptr;
  if (git_commit_lookup(&raw, repo, &stash_id) != 0) {
    git_error_clear();
    return false;
  }
  CommitPtr commit(raw);
  const git_oid* parent = git_commit_parent_id(commit.get(), 0);
  return parent != nullptr && git_oid_equal(parent, &base);
}

// Points refs/stash at the newest entry of its reflog, or removes it when
// the reflog is empty, leaving the reflog as it is: what libgit2 would have
// written next when the kill came between the two files.
Result<void> point_stash_at_reflog(git_repository* repo, git_reflog* log) {
  const size_t count = git_reflog_entrycount(log);
  git_transaction* raw_tx = nullptr;
  if (int rc = git_transaction_new(&raw_tx, repo); rc != 0) return fail(library_error(rc));
  TransactionPtr tx(raw_tx);
  int rc = git_transaction_lock_ref(tx.get(), "refs/stash");
  if (rc == 0 && count == 0) rc = git_transaction_remove(tx.get(), "refs/stash");
  if (rc == 0 && count > 0) {
    rc = git_transaction_set_reflog(tx.get(), "refs/stash", log);
    if (rc == 0)
      rc = git_transaction_set_target(tx.get(), "refs/stash",
                                      git_reflog_entry_id_new(git_reflog_entry_byindex(log, 0)), nullptr,
                                      nullptr);
  }
  if (rc == 0) rc = git_transaction_commit(tx.get());
  if (rc != 0) return fail(library_error(rc));
  return {};
}

// ---- The restore through libgit2.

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

// True when a new file saved in the stash entry would land on a path
// the working tree now holds. libgit2 would merge such a file into the
// fetched one, markers and all, without recording a conflict in the index.
bool untracked_files_collide(git_repository* repo, const StashTrees& stash) {
  if (!stash.untracked_tree) return false;
  UntrackedWalk walk{git_repository_workdir(repo) ? git_repository_workdir(repo) : ""};
  git_tree_walk(stash.untracked_tree.get(), GIT_TREEWALK_PRE, check_untracked_entry, &walk);
  git_error_clear();
  return walk.blocked;
}

// True when the entry deletes a file that the fetched commits changed:
// libgit2 would keep the fetched file and report a clean restore, so the
// deletion would be silently undone.
Result<bool> deletion_meets_fetched_change(git_repository* repo, const StashTrees& stash) {
  if (!stash.base) return fail(AppError::message(kRestoreFailedText));
  git_object* raw_head_tree = nullptr;
  if (int rc = git_revparse_single(&raw_head_tree, repo, "HEAD^{tree}"); rc != 0)
    return fail(library_error(rc));
  auto head_tree = lookup_tree(repo, *git_object_id(ObjectPtr(raw_head_tree).get()));
  if (!head_tree) return fail(std::move(head_tree).error());

  auto carried = carried_paths(repo, stash);
  if (!carried) return fail(std::move(carried).error());
  for (const auto& item : *carried) {
    if (item.blob) continue;
    auto fetched = find_tree_entry(head_tree->get(), item.path);
    if (!fetched || !git_oid_equal(git_tree_entry_id(fetched.get()), &item.was)) return true;
  }
  return false;
}

// A restore that could not write its files, all of them taken back.
AppError restore_unwritten(const AppError& cause) {
  return AppError::message("恢复本地修改时写入失败（" + cause.text() + "）。本地修改暂存在 stash 条目 " +
                           kAutoStashMessage + " 中，解决这个问题后再次同步会自动恢复。");
}

// After an apply that failed part way: the carried paths as the fetched
// commit has them (the apply found them so), its new files gone.
void take_back_apply(git_repository* repo, const StashTrees& stash) {
  auto carried = carried_paths(repo, stash);
  if (!carried) return;  // nothing to name: the entry keeps the work
  std::vector<std::string> tracked;
  git_index* raw_index = nullptr;
  if (git_repository_index(&raw_index, repo) == 0) {
    IndexPtr index(raw_index);
    git_index_read(index.get(), 1);
  }
  const std::string workdir = git_repository_workdir(repo) ? git_repository_workdir(repo) : "";
  for (const auto& item : *carried) {
    if (item.untracked)
      ::unlink((workdir + item.path).c_str());
    else
      tracked.push_back(item.path);
  }
  // No tree: HEAD's. What cannot go back stays, and the entry holds the work.
  if (auto back = checkout_paths(repo, static_cast<const git_object*>(nullptr), tracked, GIT_CHECKOUT_FORCE);
      !back)
    std::fprintf(stderr, "quorvex: stash: taking back a cut-short apply: %s\n", back.error().text().c_str());
}

// ---- The save.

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

// After an emptying that stopped part way: each stashed path that no longer
// holds what the entry saved gets it back, the index is the one on disk
// (the emptying writes it only when it ends), and the entry is dropped, so
// the working copy is as before the stash. Fails when a path cannot be put
// back; the entry then stays.
Result<void> undo_stash(git_repository* repo, const std::string& workdir, const AutoStash& made,
                        git_index* index) {
  if (int rc = git_index_read(index, 1); rc != 0) return fail(library_error(rc));
  auto stash = read_stash(repo, made.id);
  if (!stash) return fail(std::move(stash).error());
  if (!stash->untracked) return fail(AppError::io("the stash entry has no untracked files' commit"));
  const git_tree* tree = stash->tree.get();
  const git_tree* untracked_tree = stash->untracked_tree.get();

  std::vector<std::string> tracked_back, untracked_back;
  for (const auto& path : made.changes.tracked) {
    const auto want = blob_at(tree, path);
    if (holds(repo, workdir, path, want)) continue;
    if (want) {
      tracked_back.push_back(path);
    } else if (::unlink((workdir + path).c_str()) != 0) {
      return fail(AppError::io_errno(errno));
    }
  }
  for (const auto& path : made.changes.untracked)
    if (!holds(repo, workdir, path, blob_at(untracked_tree, path))) untracked_back.push_back(path);
  const unsigned strategy = GIT_CHECKOUT_FORCE | GIT_CHECKOUT_DONT_UPDATE_INDEX;
  QUORVEX_TRY(checkout_paths(repo, stash->stash.get(), tracked_back, strategy, index));
  QUORVEX_TRY(checkout_paths(repo, stash->untracked.get(), untracked_back, strategy, index));
  for (const auto& path : made.changes.tracked)
    if (!holds(repo, workdir, path, blob_at(tree, path))) return fail(AppError::io("cannot write " + path));
  for (const auto& path : made.changes.untracked)
    if (!holds(repo, workdir, path, blob_at(untracked_tree, path)))
      return fail(AppError::io("cannot write " + path));
  if (int rc = git_stash_drop(repo, 0); rc != 0) return fail(library_error(rc));
  return {};
}

// A stash reference that failed to be written may still have left its line
// in the reflog; a line whose entry refs/stash never named goes.
void forget_unwritten_entry(git_repository* repo, const git_oid& id) {
  if (const auto top = stash_top(repo); top && git_oid_equal(&*top, &id)) return;
  ReflogPtr log = stash_reflog(repo);
  if (!log || git_reflog_entrycount(log.get()) == 0 ||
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
    emptied = checkout_paths(repo, base->get(), paths, GIT_CHECKOUT_FORCE | GIT_CHECKOUT_REMOVE_UNTRACKED);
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
  const auto head = head_commit(repo);
  const auto top = stash_top(repo);
  if (!head || !git_oid_equal(&*head, &stash.base) || !top || !git_oid_equal(&*top, &stash.id)) return false;
  const char* workdir = git_repository_workdir(repo);
  for (const auto& path : stash.changes.untracked) {
    struct stat st;
    if (::lstat((std::string(workdir) + path).c_str(), &st) == 0) return false;  // taken meanwhile
  }
  auto entry = read_stash(repo, stash.id);
  if (!entry) return fail(std::move(entry).error());
  if (!entry->untracked) return fail(AppError::io("the stash entry has no untracked files' commit"));

  // As git_stash_apply checks out the merged trees, against the index: files
  // written, the index left alone; then the new files of the entry staged.
  git_index* raw_index = nullptr;
  if (int rc = git_repository_index(&raw_index, repo); rc != 0) return fail(library_error(rc));
  IndexPtr index(raw_index);
  // As on disk: the git program may have written it while the sync fetched.
  if (int rc = git_index_read(index.get(), 0); rc != 0) return fail(library_error(rc));
  const unsigned strategy = GIT_CHECKOUT_SAFE | GIT_CHECKOUT_DONT_UPDATE_INDEX;
  int code = 0;
  auto written =
      checkout_paths(repo, entry->stash.get(), stash.changes.tracked, strategy, index.get(), &code);
  if (written)
    written =
        checkout_paths(repo, entry->untracked.get(), stash.changes.untracked, strategy, index.get(), &code);
  if (!written) {
    // A refusal wrote nothing. A write that failed part way (a full disk):
    // the safe checkout found every stashed path at HEAD and no untracked
    // one taken, so whatever differs now is its own, and goes back; the
    // entry keeps the work.
    if (code != GIT_ECONFLICT && code != GIT_EMERGECONFLICT) {
      if (cut_short) *cut_short = true;
      // What cannot go back is HEAD's or the user's newer text, and the
      // entry holds the work: the failure answered is the first one.
      if (auto base = lookup_commit(repo, stash.base)) {
        if (auto back = checkout_paths(repo, base->get(), stash.changes.tracked, GIT_CHECKOUT_FORCE); !back)
          std::fprintf(stderr, "quorvex: stash: taking back a cut-short restore: %s\n",
                       back.error().text().c_str());
      }
      for (const auto& path : stash.changes.untracked) ::unlink((std::string(workdir) + path).c_str());
    }
    return fail(std::move(written).error());
  }
  if (!stash.changes.staged_new.empty()) {
    for (const auto& path : stash.changes.staged_new) {
      auto staged = find_tree_entry(entry->tree.get(), path);
      if (!staged) continue;  // deleted again before the stash: nothing to stage
      git_index_entry added{};
      added.path = path.c_str();
      added.mode = git_tree_entry_filemode(staged.get());
      added.id = *git_tree_entry_id(staged.get());
      if (int rc = git_index_add(index.get(), &added); rc != 0) return fail(library_error(rc));
    }
    if (int rc = git_index_write(index.get()); rc != 0) return fail(library_error(rc));
  }
  if (int rc = git_stash_drop(repo, 0); rc != 0) return fail(library_error(rc));
  return true;
}

std::optional<git_oid> stash_top(git_repository* repo) {
  return reference_id(repo, "refs/stash");
}

Result<void> restore_auto_stash(git_repository* repo, size_t index, bool* cut_short) {
  auto stash_id = stash_id_at(repo, index);
  if (!stash_id) return fail(AppError::message(kRestoreFailedText));
  auto stash = read_stash(repo, *stash_id);
  if (!stash || untracked_files_collide(repo, *stash)) return fail(AppError::message(kRestoreFailedText));
  auto undone = deletion_meets_fetched_change(repo, *stash);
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
    take_back_apply(repo, *stash);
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

std::optional<StashEntry> auto_stash_left_by(git_repository* repo, const SyncJournal& journal) {
  auto entries = stash_entries(repo);
  if (journal.stash) {
    for (const auto& entry : entries)
      if (git_oid_equal(&entry.id, &*journal.stash)) return entry;
    return std::nullopt;
  }
  // Killed between making the entry and noting it: the newest entry is its,
  // if it is new since, carries the sync's message and sits on its base.
  if (!journal.stash_planned || !journal.base || entries.empty()) return std::nullopt;
  const StashEntry& top = entries.front();
  if (journal.stash_before && git_oid_equal(&top.id, &*journal.stash_before)) return std::nullopt;
  if (!std::string_view(top.message).ends_with(kAutoStashMessage)) return std::nullopt;
  if (!sits_on(repo, top.id, *journal.base)) return std::nullopt;
  return top;
}

Result<Finished> finish_cut_stash_drop(git_repository* repo, const SyncJournal& journal) {
  const auto top = stash_top(repo);
  if (!journal.stash || !top || !git_oid_equal(&*top, &*journal.stash)) return Finished::Nothing;
  ReflogPtr log = stash_reflog(repo);
  if (!log || in_reflog(log.get(), *top)) return Finished::Nothing;
  QUORVEX_TRY(point_stash_at_reflog(repo, log.get()));
  return Finished::Done;
}

Result<Finished> finish_cut_stash_save(git_repository* repo, const SyncJournal& journal) {
  if (!journal.stash_planned || journal.stash || !journal.base) return Finished::Nothing;
  ReflogPtr log = stash_reflog(repo);
  if (!log || git_reflog_entrycount(log.get()) == 0) return Finished::Nothing;
  const git_reflog_entry* newest = git_reflog_entry_byindex(log.get(), 0);
  const git_oid* id = git_reflog_entry_id_new(newest);
  if (journal.stash_before && git_oid_equal(id, &*journal.stash_before)) return Finished::Nothing;
  const auto top = stash_top(repo);
  if (top && git_oid_equal(&*top, id)) return Finished::Nothing;
  const char* message = git_reflog_entry_message(newest);
  if (message == nullptr || !std::string_view(message).ends_with(kAutoStashMessage)) return Finished::Nothing;
  if (!sits_on(repo, *id, *journal.base)) return Finished::Nothing;
  QUORVEX_TRY(point_stash_at_reflog(repo, log.get()));
  return Finished::Done;
}

Result<void> restore_left_entry(git_repository* repo, const StashEntry& entry) {
  const char* workdir_raw = git_repository_workdir(repo);
  if (workdir_raw == nullptr) return fail(AppError::message(kRestoreFailedText));
  const std::string workdir = workdir_raw;
  auto stash = read_stash(repo, entry.id);
  if (!stash) return fail(std::move(stash).error());
  if (!stash->base) return fail(AppError::message(kRestoreFailedText));
  auto carried = carried_paths(repo, *stash);
  if (!carried) return fail(std::move(carried).error());

  bool all_in_place = true;
  for (const auto& item : *carried) all_in_place = all_in_place && holds(repo, workdir, item.path, item.blob);
  auto drop = [&]() -> Result<void> {
    if (int rc = git_stash_drop(repo, entry.index); rc != 0) return fail(library_error(rc));
    return {};
  };
  // Killed after restoring, before dropping.
  if (all_in_place) return drop();

  auto local = has_local_changes(repo);
  if (!local) return fail(std::move(local).error());
  if (!*local) return restore_auto_stash(repo, entry.index);

  // Killed while the stash emptied the working tree, or while the restore
  // put it back: each file the entry carries holds either its stashed
  // version or the one the checkout left (HEAD's, where the fetched commits
  // did not touch it), or is the one the checkout was writing, cut short;
  // bring back the stashed ones. Anything else is a merge
  // or the user's own later edit, and is left for the user.
  auto head = head_commit(repo);
  if (!head) return fail(AppError::message(kRestoreFailedText));
  TreePtr head_tree = commit_tree(repo, *head);
  std::vector<std::string> tracked, untracked, deleted;
  for (const auto& item : *carried) {
    auto here = worktree_file(repo, workdir, item.path);
    if (here.is(item.blob)) continue;
    auto checked_out = blob_at(head_tree.get(), item.path);
    const bool untouched_by_pull = same(checked_out, blob_at(stash->base.get(), item.path));
    const bool left_by_checkout = here.is(checked_out) ||
                                  half_written(repo, workdir, item.path, checked_out) ||
                                  half_written(repo, workdir, item.path, item.blob);
    if (!untouched_by_pull || !left_by_checkout) return fail(AppError::message(kRestoreFailedText));
    (item.blob ? (item.untracked ? untracked : tracked) : deleted).push_back(item.path);
  }
  // Both are tried: each path written is one fewer for the user, and the
  // check below judges what they wrote.
  const bool wrote_tracked = checkout_paths(repo, stash->tree.get(), tracked, GIT_CHECKOUT_FORCE).ok();
  const bool wrote_untracked =
      checkout_paths(repo, stash->untracked_tree.get(), untracked, GIT_CHECKOUT_FORCE).ok();
  for (const auto& path : deleted) {
    std::error_code error;  // a file that stays fails the check below
    std::filesystem::remove(std::filesystem::path(workdir) / path, error);
  }
  // The files decide, whatever the checkouts answered.
  if (!wrote_tracked || !wrote_untracked)
    std::fprintf(stderr, "quorvex: stash: a checkout of the left entry's files failed; checking each file\n");
  for (const auto& item : *carried) {
    if (!holds(repo, workdir, item.path, item.blob)) return fail(AppError::message(kRestoreFailedText));
  }
  return drop();
}

}  // namespace quorvex::git
