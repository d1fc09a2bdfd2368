// Gives the whole test process its own HOME and git configuration before
// libgit2 is first used, and points libgit2's search paths at it too.
#include <git2.h>
#include <stdlib.h>

#include <csignal>

#include "git_sandbox.h"

namespace quorvex::testing {

fs::path test_home() {
  // Keyed by process id and computed once, so every call in the process names the same directory.
  static const fs::path home = fs::temp_directory_path() / ("quorvex-git-home-" + std::to_string(::getpid()));
  return home;
}

namespace {

class IsolatedGit : public ::testing::Environment {
 public:
  void SetUp() override {
    // Ignoring SIGPIPE turns a write to a child that has exited into a write error instead of
    // ending the test process.
    std::signal(SIGPIPE, SIG_IGN);  // as the application does
    fs::path home = test_home();
    fs::create_directories(home / ".config");
    fs::create_directories(home / "nosystem");
    write_file(home / ".gitconfig",
               "[user]\n\tname = Fixture\n\temail = fixture@example.com\n"
               "[init]\n\tdefaultBranch = main\n[advice]\n\tdetachedHead = false\n");
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    ::setenv("GIT_CONFIG_GLOBAL", (home / ".gitconfig").c_str(), 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    ::setenv("GIT_TERMINAL_PROMPT", "0", 1);
    // These variables from the calling environment could redirect repositories, answer prompts,
    // supply keys or set commit identities.
    for (const char* name :
         {"SSH_AUTH_SOCK", "GIT_DIR", "GIT_WORK_TREE", "GIT_ASKPASS", "SSH_ASKPASS", "GIT_AUTHOR_NAME",
          "GIT_AUTHOR_EMAIL", "GIT_COMMITTER_NAME", "GIT_COMMITTER_EMAIL"}) {
      ::unsetenv(name);
    }

    // After init, libgit2's global and XDG config searches point into the isolated home. The
    // system and programdata searches point at an empty directory, so no machine-wide config is
    // read.
    git_libgit2_init();
    git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, GIT_CONFIG_LEVEL_GLOBAL, home.c_str());
    git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, GIT_CONFIG_LEVEL_XDG, (home / ".config" / "git").c_str());
    git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, GIT_CONFIG_LEVEL_SYSTEM, (home / "nosystem").c_str());
    git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, GIT_CONFIG_LEVEL_PROGRAMDATA, (home / "nosystem").c_str());
  }
  void TearDown() override { fs::remove_all(test_home()); }
};

// Registration at static initialisation makes gtest run SetUp before the first test and TearDown
// after the last.
[[maybe_unused]] auto* const kIsolated = ::testing::AddGlobalTestEnvironment(new IsolatedGit);

}  // namespace
}  // namespace quorvex::testing
