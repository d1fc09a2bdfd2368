/*
 * Reads what HEAD names through libgit2: head_commit resolves it to an id, head_shorthand reads
 * its short name and turns one that is not UTF-8 into the detached message, and current_branch
 * builds on head_shorthand.
 */
#include "commands/git/head.h"

#include "commands/git/sync_steps.h"
#include "support/text/utf8.h"

namespace quorvex::git {

std::optional<git_oid> head_commit(git_repository* repo) {
  return reference_id(repo, "HEAD");
}

Result<std::string> head_shorthand(git_repository* repo) {
  git_reference* raw = nullptr;
  if (int rc = git_repository_head(&raw, repo); rc != 0) return fail(library_error(rc));
  ReferencePtr head(raw);
  const char* shorthand = git_reference_shorthand(head.get());
  if (shorthand == nullptr || !text::is_valid_utf8(shorthand)) return fail(AppError::message(kDetachedText));
  return std::string(shorthand);
}

Result<std::string> current_branch(git_repository* repo) {
  auto name = head_shorthand(repo);
  // The detached check runs only after the name was read, so an unreadable HEAD keeps the
  // library's error, not the detached message.
  if (name && git_repository_head_detached(repo) == 1) return fail(AppError::message(kDetachedText));
  return name;
}

}  // namespace quorvex::git
