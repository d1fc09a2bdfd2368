// clone_repo: the one transfer that uses the user's global configuration for
// its credential helpers, having no repository of its own yet. The fetch is
// libgit2's; the first checkout is clone_checkout's.
#include <sys/stat.h>

#include "commands/git/clone_checkout.h"
#include "commands/git/credentials.h"
#include "commands/git/filter_driver.h"
#include "commands/git/git_commands.h"

namespace quorvex::git {

Result<std::string> clone_repo(const std::string& url, const std::string& dest,
                               const std::optional<std::string>& token, const GithubHosts& hosts) {
  ensure_libgit2();
  git_config* raw_config = nullptr;
  if (int rc = git_config_open_default(&raw_config); rc != 0) return fail(library_error(rc));
  auto callbacks = credential_callbacks(ConfigPtr(raw_config), token, hosts);

  git_clone_options options;
  git_clone_options_init(&options, GIT_CLONE_OPTIONS_VERSION);
  options.bare = 0;
  options.local = GIT_CLONE_LOCAL_AUTO;
  options.fetch_opts.callbacks = callbacks->callbacks();
  options.checkout_opts.checkout_strategy = GIT_CHECKOUT_NONE;  // checked out below

  if (url.find('\0') != std::string::npos || dest.find('\0') != std::string::npos) {
    return fail(AppError::git("data contained a nul byte that could not be represented as a string", 0, -1));
  }
  struct stat before;
  const bool dest_existed = ::stat(dest.c_str(), &before) == 0;  // as git_clone judges what to remove
  git_repository* raw_repo = nullptr;
  int rc = git_clone(&raw_repo, url.c_str(), dest.c_str(), &options);
  RepoPtr repo(raw_repo);  // owned on either outcome; closed before answering
  if (rc != 0) return fail(library_error(rc));
  enable_filter_drivers(repo.get());
  if (auto checked = check_out_fresh_clone(repo.get()); !checked) {
    repo.reset();
    remove_failed_clone(dest, dest_existed);  // git_clone's own clean-up after a failed checkout
    return fail(std::move(checked).error());
  }
  return dest;
}

}  // namespace quorvex::git
