/*
 * Starts libgit2 once and turns its failures into AppErrors, with helpers that open a repository
 * and look up objects into owning handles. Each failing call reads the thread's last library error
 * at once through take_git_failure. to_app_error then keeps a filter refusal as a plain message
 * and gives any other failure the class and code suffixes. open_repository also enables the filter
 * drivers before handing out the repository.
 */
#include "commands/git/git_handles.h"

#include <libssh2.h>

#include "commands/git/error_names.h"
#include "commands/git/filter_driver.h"

namespace quorvex::git {

namespace {

int init_libgit2() {
  // libgit2 starts libssh2 with its crypto set-up, which on OpenSSL 1.1 and
  // later only loads and registers OpenSSL's engines (libssh2 1.11 dropped
  // it): 1.5 MB of pages in every process, network or not. Started first
  // without it, libssh2 leaves OpenSSL to set itself up at its first use.
  libssh2_init(LIBSSH2_INIT_NO_CRYPTO);
  return git_libgit2_init();
}

}  // namespace

void ensure_libgit2() {
  // A function-local static, so the language runs init_libgit2 once, even when several threads
  // call this at the same time.
  static const int initialised = init_libgit2();
  (void)initialised;
}

// When the library left no error or no message, a fixed fallback text is used and klass stays 0,
// so no class suffix appears.
GitFailure take_git_failure(int code) {
  GitFailure failure;
  failure.code = code;
  if (const git_error* last = git_error_last(); last != nullptr && last->message != nullptr) {
    failure.message = last->message;
    failure.klass = last->klass;
  } else {
    failure.message = "an unknown git error occurred";
  }
  return failure;
}

AppError to_app_error(const GitFailure& failure) {
  if (is_filter_refusal(failure.message, failure.klass)) return AppError::message(failure.message);
  return AppError::git(git_error_payload(failure.message, failure.klass, failure.code));
}

AppError library_error(int code) {
  return to_app_error(take_git_failure(code));
}

Result<RepoPtr> open_repository(const std::string& path) {
  ensure_libgit2();
  git_repository* raw = nullptr;
  if (int rc = git_repository_open(&raw, path.c_str()); rc != 0) {
    GitFailure failure = take_git_failure(rc);
    constexpr std::string_view kFrom = "could not find repository from '";
    // Only the prefix wording changes; the rest of the message, path included, is kept.
    if (failure.message.starts_with(kFrom))
      failure.message = "could not find repository at '" + failure.message.substr(kFrom.size());
    return fail(to_app_error(failure));
  }
  enable_filter_drivers(raw);
  return RepoPtr(raw);
}

Result<CommitPtr> lookup_commit(git_repository* repo, const git_oid& id) {
  git_commit* raw = nullptr;
  if (int rc = git_commit_lookup(&raw, repo, &id); rc != 0) return fail(library_error(rc));
  return CommitPtr(raw);
}

Result<TreePtr> lookup_tree(git_repository* repo, const git_oid& id) {
  git_tree* raw = nullptr;
  if (int rc = git_tree_lookup(&raw, repo, &id); rc != 0) return fail(library_error(rc));
  return TreePtr(raw);
}

Result<ObjectPtr> lookup_object(git_repository* repo, const git_oid& id, git_object_t type) {
  git_object* raw = nullptr;
  if (int rc = git_object_lookup(&raw, repo, &id, type); rc != 0) return fail(library_error(rc));
  return ObjectPtr(raw);
}

// Any failure, not-found or otherwise, gives none.
std::optional<git_oid> reference_id(git_repository* repo, const char* name) {
  git_oid id;
  if (git_reference_name_to_id(&id, repo, name) != 0) {
    git_error_clear();
    return std::nullopt;
  }
  return id;
}

TreeEntryPtr find_tree_entry(const git_tree* tree, const std::string& path) {
  git_tree_entry* raw = nullptr;
  // A null tree is treated as no entry, and the error is cleared either way.
  if (tree == nullptr || git_tree_entry_bypath(&raw, tree, path.c_str()) != 0) {
    git_error_clear();
    return TreeEntryPtr();
  }
  return TreeEntryPtr(raw);
}

}  // namespace quorvex::git
