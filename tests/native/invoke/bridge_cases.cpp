/*
 * Drives the quorvex-invoke program through run_invoke and checks its exact standard output and
 * exit status. A well-formed call prints one final line, beginning "ok " with status 0 or "err "
 * with status 1. Errors here come from unknown command names, arguments that do not decode, a
 * bytes payload and a malformed channel value. A command line the tool cannot use at all prints
 * nothing and exits 2.
 */
#include <gtest/gtest.h>

#include "invoke/invoke_runner.h"

namespace quorvex {
namespace {

using testing::run_invoke;

// Command names are matched by exact case, so Read_note is reported as not found just like an
// unknown name.
TEST(InvokeTool, PrintsOneFinalLineWithTheAnswer) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
  } cases[] = {
      {{"open_directory"}, 1, "err \"Command open_directory not found\"\n"},
      {{"Read_note", "{}"}, 1, "err \"Command Read_note not found\"\n"},
      {{"read_note", R"({"repoPath":"/x","relPath":null})"},
       1,
       "err \"invalid args `relPath` for command `read_note`: invalid type: unit value, expected a "
       "string\"\n"},
      {{"--bytes", "list_notes", "raw"},
       1,
       "err \"invalid args `repoPath` for command `list_notes`: command list_notes expected a value for key "
       "repoPath but the IPC call used a bytes payload\"\n"},
      {{"poll_device_flow", R"({"clientId":"c","deviceCode":"d","lastIntervalSecs":-1})"},
       1,
       "err \"invalid args `lastIntervalSecs` for command `poll_device_flow`: invalid value: integer `-1`, "
       "expected u64\"\n"},
      {{"ai_stream_chat", R"({"onEvent":"abc"})"},
       1,
       "err \"invalid channel value `abc`, expected a string in the `__CHANNEL__:ID` format\"\n"},
      {{"ai_stream_abort"}, 0, "ok null\n"},
  };
  for (const auto& c : cases) {
    auto run = run_invoke(c.args);
    // Each case has at least one argument, so args[0] exists and names the failing case in the
    // message.
    EXPECT_EQ(run.status, c.status) << c.args[0];
    EXPECT_EQ(run.out, c.out) << c.args[0];
  }
}

// The four command lines are: no arguments, JSON that does not parse, a non-numeric --abort-after
// value and an unknown flag.
TEST(InvokeTool, RejectsUnusableCommandLines) {
  for (std::vector<std::string> args : {std::vector<std::string>{},
                                        {"read_note", "{not json"},
                                        {"--abort-after", "x", "ai_stream_abort"},
                                        {"--nope", "a"}}) {
    auto run = run_invoke(args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
  }
}

}  // namespace
}  // namespace quorvex
