// Runs the built quorvex-invoke with arguments and captures its standard
// output and exit status.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/fs/unique_fd.h"

namespace quorvex::testing {

struct InvokeRun {
  int status = -1;  // exit code, or -1 when it did not exit normally
  std::string out;
  // The lines printed, without their line feeds.
  std::vector<std::string> lines() const {
    std::vector<std::string> result;
    size_t start = 0;
    while (start < out.size()) {
      size_t end = out.find('\n', start);
      if (end == std::string::npos) end = out.size();
      result.push_back(out.substr(start, end - start));
      start = end + 1;
    }
    return result;
  }
};

inline InvokeRun run_invoke(const std::vector<std::string>& args) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return {};
  quorvex::fs::UniqueFd read_end(pipe_fds[0]), write_end(pipe_fds[1]);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(write_end.get(), 1);
    read_end.reset();
    write_end.reset();
    std::vector<char*> argv;
    std::string program = QUORVEX_INVOKE;
    argv.push_back(program.data());
    std::vector<std::string> copies = args;
    for (auto& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  write_end.reset();
  InvokeRun run;
  char buf[4096];
  ssize_t n;
  while ((n = read(read_end.get(), buf, sizeof buf)) > 0) run.out.append(buf, static_cast<size_t>(n));
  read_end.reset();
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  return run;
}

}  // namespace quorvex::testing
