// Running a child program with its standard streams as pipes: used for the
// git program fallback and for credential helpers. Blocks until the child
// ends; there is no time-out.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "foundation/result.h"

namespace quorvex::git {

struct ProcessRun {
  std::vector<std::string> argv;  // argv[0] is found through PATH
  // Written to the child's input, which is then closed; without it the
  // input is the null device.
  std::optional<std::string> input;
  // The whole environment of the child ("KEY=value"); without it the
  // child inherits ours.
  std::optional<std::vector<std::string>> env;
};

struct ProcessOutput {
  int wait_status = 0;  // as waitpid reports it
  std::string out;
  std::string err;
};

// Runs to the end, reading output and error together so that neither pipe
// can fill up and stall the child. Failure: the io error of the start or
// wait.
Result<ProcessOutput> run_process(const ProcessRun& run);

bool exited_successfully(int wait_status);
// "exit status: 1", or "signal: 9 (SIGKILL)".
std::string describe_exit(int wait_status);

}  // namespace quorvex::git
