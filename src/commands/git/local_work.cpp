/*
 * Guards a sync against the state of the user's own working copy. refuse_unfinished_operation
 * turns libgit2's repository state or index conflicts into a message, and prepare_local_work reads
 * one status list, adds in-memory ignore rules for nested working copies, unstages new files
 * already deleted from disk and returns what is left to stash. incoming_paths and meets_nested
 * tell whether a checkout would write into a nested copy. list_folders, folders_to_keep and
 * recreate_folders record the folder tree before the sync and rebuild it afterwards, leaving out
 * folders the commits HEAD moved over removed.
 */
#include "commands/git/local_work.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "commands/git/status.h"
#include "commands/git/sync_steps.h"
#include "support/fs/dir_stream.h"

namespace quorvex::git {
namespace {

// nullptr only when no operation is under way; any state not listed gets the rebase message.
const char* unfinished_text(git_repository_state_t state) {
  switch (state) {
    case GIT_REPOSITORY_STATE_NONE: return nullptr;
    case GIT_REPOSITORY_STATE_MERGE:
      return "当前仓库有尚未完成的 merge，无法自动同步。请先在命令行完成（git commit）或中止（git merge "
             "--abort）后再重试。";
    case GIT_REPOSITORY_STATE_REVERT:
    case GIT_REPOSITORY_STATE_REVERT_SEQUENCE:
      return "当前仓库有尚未完成的 revert，无法自动同步。请先在命令行完成（git revert "
             "--continue）或中止（git "
             "revert --abort）后再重试。";
    case GIT_REPOSITORY_STATE_CHERRYPICK:
    case GIT_REPOSITORY_STATE_CHERRYPICK_SEQUENCE:
      return "当前仓库有尚未完成的 cherry-pick，无法自动同步。请先在命令行完成（git cherry-pick "
             "--continue）或中止"
             "（git cherry-pick --abort）后再重试。";
    case GIT_REPOSITORY_STATE_BISECT:
      return "当前仓库正在进行 bisect，无法自动同步。请先在命令行执行 git bisect reset 结束后再重试。";
    case GIT_REPOSITORY_STATE_APPLY_MAILBOX:
    case GIT_REPOSITORY_STATE_APPLY_MAILBOX_OR_REBASE:
      return "当前仓库有尚未完成的 git am，无法自动同步。请先在命令行完成（git am --continue）或中止（git am "
             "--abort）后再重试。";
    default:
      return "当前仓库有尚未完成的 rebase，无法自动同步。请先在命令行完成（git rebase "
             "--continue）或中止（git "
             "rebase --abort）后再重试。";
  }
}

constexpr const char* kConflictsText =
    "当前仓库有尚未解决的冲突，无法自动同步。请先在命令行解决冲突并提交（或放弃这些修改）后再重试。";

// A gitignore pattern that matches exactly this folder from the root.
std::string exact_folder_rule(std::string_view path) {
  std::string rule = "/";
  for (char c : path) {
    if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\' || c == '!' || c == '#' || c == ' ')
      rule += '\\';
    rule += c;
  }
  return rule;
}

bool holds_git_entry(const std::string& workdir, std::string_view folder) {
  struct stat info;
  // folder ends with '/', so this names folder/.git; lstat finds a .git file as well as a folder,
  // without following a link.
  std::string git = workdir + std::string(folder) + ".git";
  return ::lstat(git.c_str(), &info) == 0;
}

// Depth first, each folder listed before its contents; O_DIRECTORY with O_NOFOLLOW is what leaves
// files and links out.
void walk_folders(fs::UniqueFd folder, const std::string& prefix, std::vector<std::string>& out) {
  fs::DirStream dir;
  if (dir.open(std::move(folder)) != 0) return;
  int error = 0;
  while (const dirent* entry = dir.next(error)) {
    std::string_view name = entry->d_name;
    if (name == ".git") continue;
    fs::UniqueFd child(::openat(dir.fd(), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!child) continue;  // a file, a link, or unreadable
    std::string path = prefix + std::string(name);
    out.push_back(path);
    walk_folders(std::move(child), path + "/", out);
  }
}

}  // namespace

Result<void> refuse_unfinished_operation(git_repository* repo) {
  // The operation in progress is checked first, so it takes precedence over a conflicts message.
  if (const char* text = unfinished_text(static_cast<git_repository_state_t>(git_repository_state(repo))))
    return fail(AppError::message(text));
  git_index* raw = nullptr;
  if (int rc = git_repository_index(&raw, repo); rc != 0) return fail(library_error(rc));
  IndexPtr index(raw);
  if (git_index_has_conflicts(index.get()) == 1) return fail(AppError::message(kConflictsText));
  return {};
}

Result<LocalWork> prepare_local_work(git_repository* repo) {
  const char* workdir_raw = git_repository_workdir(repo);
  // A bare repository has no working copy, so there is nothing to prepare.
  if (workdir_raw == nullptr) return LocalWork{};
  const std::string workdir = workdir_raw;

  refresh_index_stat(repo);
  auto listed = status_with_untracked(repo);
  if (!listed) return fail(std::move(listed).error());
  StatusListPtr list = std::move(listed).value();

  std::vector<std::string> nested;
  std::vector<std::string> deleted_new;
  const size_t count = git_status_list_entrycount(list.get());
  for (size_t i = 0; i < count; ++i) {
    const git_status_entry* entry = git_status_byindex(list.get(), i);
    if (entry == nullptr) break;
    // Recursing into untracked folders, the library names a folder only
    // when it is another working copy.
    if ((entry->status & GIT_STATUS_WT_NEW) && entry->index_to_workdir) {
      std::string_view path = entry->index_to_workdir->old_file.path;
      // Only a folder entry (path ending in '/') holding a .git entry counts as nested.
      if (path.ends_with('/') && holds_git_entry(workdir, path)) nested.emplace_back(path);
    }
    // Staged as new yet gone from disk: committing everything would drop it, so it is removed from
    // the index.
    if ((entry->status & GIT_STATUS_INDEX_NEW) && (entry->status & GIT_STATUS_WT_DELETED))
      deleted_new.emplace_back(entry->head_to_index->new_file.path);
  }

  for (const auto& path : nested) {
    // The trailing '/' is cut before escaping and added back so the rule matches only a folder:
    // "sub/" gives "/sub/".
    std::string rule = exact_folder_rule(std::string_view(path).substr(0, path.size() - 1)) + "/";
    // These rules live only in this repository handle, not in any ignore file.
    if (int rc = git_ignore_add_rule(repo, rule.c_str()); rc != 0) return fail(library_error(rc));
  }
  if (!deleted_new.empty()) {
    git_index* raw_index = nullptr;
    if (int rc = git_repository_index(&raw_index, repo); rc != 0) return fail(library_error(rc));
    IndexPtr index(raw_index);
    for (const auto& path : deleted_new)
      if (int rc = git_index_remove_bypath(index.get(), path.c_str()); rc != 0)
        return fail(library_error(rc));
    // The index is written once, after all removals.
    if (int rc = git_index_write(index.get()); rc != 0) return fail(library_error(rc));
  }
  // The ignore rules hide the nested copies' entries, and the dropped files
  // are nowhere any more: what is left is the list without either.
  LocalChanges changes = local_changes_of(list.get(), deleted_new);
  return LocalWork{std::move(nested), std::move(changes)};
}

Result<std::vector<std::string>> incoming_paths(git_repository* repo, const git_oid& incoming) {
  auto commit = lookup_commit(repo, incoming);
  if (!commit) return fail(std::move(commit).error());
  git_tree* raw_new = nullptr;
  if (int rc = git_commit_tree(&raw_new, commit->get()); rc != 0) return fail(library_error(rc));
  TreePtr new_tree(raw_new);
  TreePtr old_tree;
  git_object* raw_old = nullptr;
  // Without a HEAD tree (an unborn branch) old_tree stays null and the diff lists every incoming
  // file as added.
  if (git_revparse_single(&raw_old, repo, "HEAD^{tree}") == 0) {
    auto tree = lookup_tree(repo, *git_object_id(ObjectPtr(raw_old).get()));
    if (!tree) return fail(std::move(tree).error());
    old_tree = std::move(*tree);
  }
  // Leaves no library error behind from a failed lookup of HEAD's tree.
  git_error_clear();
  git_diff* raw_diff = nullptr;
  if (int rc = git_diff_tree_to_tree(&raw_diff, repo, old_tree.get(), new_tree.get(), nullptr); rc != 0)
    return fail(library_error(rc));
  DiffPtr diff(raw_diff);
  std::vector<std::string> paths;
  for (size_t i = 0; i < git_diff_num_deltas(diff.get()); ++i) {
    const git_diff_delta* delta = git_diff_get_delta(diff.get(), i);
    // Deleted paths are skipped: only what the checkout writes matters.
    if (delta->status != GIT_DELTA_DELETED) paths.emplace_back(delta->new_file.path);
  }
  return paths;
}

bool meets_nested(const std::vector<std::string>& paths, const std::vector<std::string>& nested) {
  for (const std::string_view path : paths) {
    for (const std::string_view folder : nested) {
      // starts_with catches paths inside a copy ("sub/x" against "sub/"); the equality catches a
      // file placed exactly where the copy is ("sub").
      if (path.starts_with(folder) || path == folder.substr(0, folder.size() - 1)) return true;
    }
  }
  return false;
}

std::vector<std::string> list_folders(const std::string& workdir) {
  std::vector<std::string> out;
  fs::UniqueFd root(::open(workdir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (root) walk_folders(std::move(root), "", out);
  return out;
}

std::vector<std::string> folders_to_keep(git_repository* repo, const std::optional<git_oid>& base,
                                         const std::vector<std::string>& folders) {
  git_oid head;
  // Without a base, when HEAD cannot be read, or when HEAD has not moved, every folder is kept.
  if (!base || git_reference_name_to_id(&head, repo, "HEAD") != 0 || git_oid_equal(&head, &*base)) {
    git_error_clear();
    return folders;
  }
  auto tree_of = [&](const git_oid& id) -> TreePtr {
    auto commit = lookup_commit(repo, id);
    if (!commit) return TreePtr();
    git_tree* raw = nullptr;
    if (git_commit_tree(&raw, commit->get()) != 0) {
      git_error_clear();
      return TreePtr();
    }
    return TreePtr(raw);
  };
  TreePtr before = tree_of(*base);
  TreePtr after = tree_of(head);
  // A tree that cannot be read falls back to keeping every folder.
  if (!before || !after) return folders;
  auto is_folder = [](const git_tree* tree, const std::string& path) {
    auto entry = find_tree_entry(tree, path);
    return entry && git_tree_entry_type(entry.get()) == GIT_OBJECT_TREE;
  };
  std::vector<std::string> kept;
  for (const auto& folder : folders)
    if (!is_folder(before.get(), folder) || is_folder(after.get(), folder)) kept.push_back(folder);
  return kept;
}

void recreate_folders(const std::string& workdir, const std::vector<std::string>& folders) {
  fs::UniqueFd root(::open(workdir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root) return;
  for (const auto& folder : folders) {
    // One component at a time and never through a link, so a link that
    // arrived in place of a folder cannot lead outside the working tree.
    fs::UniqueFd at(::dup(root.get()));
    size_t start = 0;
    while (at && start < folder.size()) {
      size_t slash = folder.find('/', start);
      // "a/b/c" is taken as "a", "b", then "c".
      std::string part = folder.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
      start = slash == std::string::npos ? folder.size() : slash + 1;
      // An existing entry is accepted; if it is a file or a link, the openat below fails and this
      // folder's walk ends.
      if (::mkdirat(at.get(), part.c_str(), 0777) != 0 && errno != EEXIST) break;
      at = fs::UniqueFd(::openat(at.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
  }
}

}  // namespace quorvex::git
