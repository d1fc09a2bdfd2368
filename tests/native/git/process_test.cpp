#include "commands/git/process.h"

#include <csignal>

#include "git_sandbox.h"

namespace quorvex::testing {
namespace {

TEST(RunProcess, ChildThatIgnoresItsInputDoesNotKillUs) {
  // Default SIGPIPE handling, as in a process that has not ignored it.
  auto previous = std::signal(SIGPIPE, SIG_DFL);
  git::ProcessRun run{{"sh", "-c", "echo done; exit 3"}, std::string(4 << 20, 'x'), std::nullopt};
  auto ran = git::run_process(run);
  std::signal(SIGPIPE, previous);
  ASSERT_TRUE(ran.ok());
  EXPECT_EQ(ran->out, "done\n");
  EXPECT_EQ(git::describe_exit(ran->wait_status), "exit status: 3");
}

TEST(RunProcess, ReadsLargeOutputAndErrorTogether) {
  // Both pipes fill well past their buffers; reading one at a time would stall.
  git::ProcessRun run{{"sh", "-c", "head -c 1000000 /dev/zero; head -c 1000000 /dev/zero >&2; cat"},
                      std::string("tail"),
                      std::nullopt};
  auto ran = git::run_process(run);
  ASSERT_TRUE(ran.ok());
  EXPECT_EQ(ran->out.size(), 1000004u);
  EXPECT_EQ(ran->err.size(), 1000000u);
  EXPECT_TRUE(git::exited_successfully(ran->wait_status));
}

}  // namespace
}  // namespace quorvex::testing
