// Owners for libgit2 handles and the one road from a libgit2 failure to an
// AppError. The library error is read at once, on the failing thread, since
// libgit2 keeps it in thread-local state that the next call may overwrite.
#pragma once

#include <git2.h>

#include <memory>
#include <optional>
#include <string>

#include "foundation/result.h"

namespace quorvex::git {

// Initialises libgit2 once per process (a function-local static); every
// command calls it before its first library call. Never shut down.
void ensure_libgit2();

template <class T, void (*Free)(T*)>
struct GitDeleter {
  void operator()(T* handle) const {
    if (handle) Free(handle);
  }
};

template <class T, void (*Free)(T*)>
using GitPtr = std::unique_ptr<T, GitDeleter<T, Free>>;

using RepoPtr = GitPtr<git_repository, git_repository_free>;
using ReferencePtr = GitPtr<git_reference, git_reference_free>;
using StatusListPtr = GitPtr<git_status_list, git_status_list_free>;
using RemotePtr = GitPtr<git_remote, git_remote_free>;
using AnnotatedCommitPtr = GitPtr<git_annotated_commit, git_annotated_commit_free>;
using ConfigPtr = GitPtr<git_config, git_config_free>;
using SignaturePtr = GitPtr<git_signature, git_signature_free>;
using IndexPtr = GitPtr<git_index, git_index_free>;
using TreePtr = GitPtr<git_tree, git_tree_free>;
using CommitPtr = GitPtr<git_commit, git_commit_free>;
using ObjectPtr = GitPtr<git_object, git_object_free>;
using ConfigEntryPtr = GitPtr<git_config_entry, git_config_entry_free>;
using TreeEntryPtr = GitPtr<git_tree_entry, git_tree_entry_free>;
using CredentialPtr = GitPtr<git_credential, git_credential_free>;
using BlobPtr = GitPtr<git_blob, git_blob_free>;
using DiffPtr = GitPtr<git_diff, git_diff_free>;
using ReflogPtr = GitPtr<git_reflog, git_reflog_free>;
using TransactionPtr = GitPtr<git_transaction, git_transaction_free>;

// A git_buf the library fills, disposed when its owner goes.
struct OwnedBuf {
  git_buf buf = GIT_BUF_INIT;
  OwnedBuf() = default;
  OwnedBuf(const OwnedBuf&) = delete;
  OwnedBuf& operator=(const OwnedBuf&) = delete;
  ~OwnedBuf() { git_buf_dispose(&buf); }
};

// A libgit2 failure as the library reported it: message, class and code.
struct GitFailure {
  std::string message;
  int klass = 0;
  int code = -1;
};

// The library's last error for a call that returned `code`.
GitFailure take_git_failure(int code);
AppError to_app_error(const GitFailure& failure);
// take_git_failure then to_app_error.
AppError library_error(int code);

// git_repository_open of exactly that folder. A folder that is no
// repository fails with "could not find repository at '…'" (libgit2 1.5
// words it "from").
Result<RepoPtr> open_repository(const std::string& path);

// Typed lookups of the object `id` names; a failure is the library's error.
Result<CommitPtr> lookup_commit(git_repository* repo, const git_oid& id);
Result<TreePtr> lookup_tree(git_repository* repo, const git_oid& id);
// The object as a plain git_object, for the calls that take any kind
// (checkout): looked up by its id, which the object cache answers.
Result<ObjectPtr> lookup_object(git_repository* repo, const git_oid& id, git_object_t type);
// The id the reference `name` resolves to, none when it cannot be
// resolved (the library's error cleared).
std::optional<git_oid> reference_id(git_repository* repo, const char* name);
// The entry at `path` beneath `tree` (which may be null), or null when there
// is none; the library's not-found error is cleared.
TreeEntryPtr find_tree_entry(const git_tree* tree, const std::string& path);

}  // namespace quorvex::git
