#include "commands/git/git_handles.h"

namespace quorvex::git {

void ensure_libgit2() {
  static const int initialised = git_libgit2_init();
  (void)initialised;
}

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
  return AppError::git(failure.message, failure.klass, failure.code);
}

AppError library_error(int code) {
  return to_app_error(take_git_failure(code));
}

}  // namespace quorvex::git
