/*
 * Runs a program with posix_spawnp, collecting its standard output and error and optionally
 * feeding it standard input. run_process creates close-on-exec pipes, wires them to the child's
 * descriptors, drives all three with one poll loop until each is closed, and only then waits for
 * the child. SIGPIPE is blocked on the calling thread during the loop so that writing to a child
 * that stopped reading fails instead of ending the caller. exited_successfully and describe_exit
 * interpret the wait status that the run returns.
 */
#include "commands/git/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "support/fs/unique_fd.h"

extern char** environ;

namespace quorvex::git {
namespace {

using fs::UniqueFd;

bool make_pipe(UniqueFd& read_end, UniqueFd& write_end) {
  int fds[2];
  // O_CLOEXEC keeps these out of the child except where dup2 places them on 0, 1 and 2.
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  read_end.reset(fds[0]);
  write_end.reset(fds[1]);
  return true;
}

// exec-style arrays must end with a null pointer; the pointers stay valid only while texts lives.
std::vector<char*> pointers(const std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (const auto& text : texts) out.push_back(const_cast<char*>(text.c_str()));
  out.push_back(nullptr);
  return out;
}

}  // namespace

Result<ProcessOutput> run_process(const ProcessRun& run) {
  if (run.argv.empty()) return fail(AppError::io_errno(EINVAL));
  UniqueFd in_read, in_write, out_read, out_write, err_read, err_write;
  if (!make_pipe(out_read, out_write) || !make_pipe(err_read, err_write))
    return fail(AppError::io_errno(errno));
  if (run.input && !make_pipe(in_read, in_write)) return fail(AppError::io_errno(errno));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (run.input) {
    posix_spawn_file_actions_adddup2(&actions, in_read.get(), STDIN_FILENO);
  } else {
    // Without input the child reads /dev/null and sees end of file at once.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, out_write.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_write.get(), STDERR_FILENO);

  // The child starts with default signal handling, whatever we ignore.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

  auto argv = pointers(run.argv);
  std::vector<char*> envp;
  if (run.env) envp = pointers(*run.env);
  pid_t pid = 0;
  // posix_spawnp searches PATH for argv[0]; without env the child inherits this process's
  // environment.
  int spawned = ::posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), run.env ? envp.data() : environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawnp returns its error number rather than setting errno.
  if (spawned != 0) return fail(AppError::io_errno(spawned));

  // The parent's copies of the child's ends are closed so reads see end of file when the child
  // exits.
  in_read.reset();
  out_write.reset();
  err_write.reset();

  // A child that ends without reading its input must not take us down with
  // SIGPIPE, whatever the process-wide disposition: block it on this thread
  // while writing and swallow the one we caused.
  sigset_t pipe_signal, previous;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);

  ProcessOutput output;
  const std::string input = run.input.value_or("");
  size_t written = 0;
  // Empty input closes the pipe at once, so the child sees end of input immediately.
  if (run.input && input.empty()) in_write.reset();
  // Non-blocking so a write never stalls the loop while the child's output pipes fill.
  if (in_write) ::fcntl(in_write.get(), F_SETFL, O_NONBLOCK);

  char buffer[65536];
  int poll_error = 0;
  while (out_read || err_read || in_write) {
    pollfd fds[3];
    int count = 0;
    auto add = [&](UniqueFd& fd, short events) {
      if (fd) fds[count++] = {fd.get(), events, 0};
    };
    add(out_read, POLLIN);
    add(err_read, POLLIN);
    add(in_write, POLLOUT);
    if (::poll(fds, static_cast<nfds_t>(count), -1) < 0) {
      if (errno == EINTR) continue;
      // Unread output would hold a child that writes more; closed, it ends.
      poll_error = errno;
      out_read.reset();
      err_read.reset();
      break;
    }
    for (int i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in_write.get()) {
        ssize_t n = ::write(in_write.get(), input.data() + written, input.size() - written);
        if (n > 0) written += static_cast<size_t>(n);
        // Partial writes advance written; a hard error such as EPIPE, or the end of the input,
        // closes the pipe.
        if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) in_write.reset();
        continue;
      }
      UniqueFd& source = fds[i].fd == out_read.get() ? out_read : err_read;
      std::string& sink = &source == &out_read ? output.out : output.err;
      ssize_t n = ::read(source.get(), buffer, sizeof buffer);
      if (n > 0) {
        sink.append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        source.reset();
      }
    }
  }
  in_write.reset();
  // Only when SIGPIPE was not already blocked are pending ones drained, with a zero timeout, so
  // none is delivered once the old mask returns.
  if (!sigismember(&previous, SIGPIPE)) {
    const timespec no_wait{0, 0};
    while (sigtimedwait(&pipe_signal, nullptr, &no_wait) > 0) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);

  int status = 0;
  // Reaped only after its output was read, so the child never waits on a full pipe; interrupted
  // waits are retried.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(AppError::io_errno(errno));
  }
  if (poll_error != 0) return fail(AppError::io_errno(poll_error));  // the output is cut short
  output.wait_status = status;
  return output;
}

bool exited_successfully(int wait_status) {
  return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0;
}

std::string describe_exit(int wait_status) {
  if (WIFSIGNALED(wait_status)) {
    int number = WTERMSIG(wait_status);
    std::string text = "signal: " + std::to_string(number);
    // The abbreviation comes without "SIG", so a name is prefixed with it, as in "signal: 15
    // (SIGTERM)".
    if (const char* name = ::sigabbrev_np(number)) text += std::string(" (SIG") + name + ")";
    if (WCOREDUMP(wait_status)) text += " (core dumped)";
    return text;
  }
  // A normal exit is reported by its code, as in "exit status: 1".
  return "exit status: " + std::to_string(WEXITSTATUS(wait_status));
}

}  // namespace quorvex::git
