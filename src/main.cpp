// Process entry: prepare the process, assemble the application and hand the
// main thread to the GTK event loop for the rest of the process's life.
#include <fcntl.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "app/app_state.h"
#include "foundation/settings.h"
#include "shell/protocol/app_context.h"
#include "shell/protocol/invoke_key.h"
#include "shell/shell.h"
#include "support/fs/unique_fd.h"

namespace {

[[noreturn]] void die(const char* what, const char* detail) {
  std::fprintf(stderr, "%s: %s\n", what, detail);
  std::abort();
}

// The three standard descriptors are always valid: a closed one points at the null device.
void prepare_process() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    quorvex::fs::UniqueFd opened(open("/dev/null", O_RDWR));
    if (!opened) std::abort();
    if (opened.get() == fd) {
      opened.release();  // it took the free slot itself
      continue;
    }
    if (dup2(opened.get(), fd) < 0) std::abort();
  }
  // Writing to a closed pipe fails with an error instead of ending the process.
  if (std::signal(SIGPIPE, SIG_IGN) == SIG_ERR) std::abort();
  prctl(PR_SET_NAME, "main", 0, 0, 0);
}

// build_app_context on its own thread with an 8 MiB stack; the caller waits.
quorvex::shell::AppContext build_on_configuration_thread() {
  struct Job {
    std::unique_ptr<quorvex::shell::AppContext> result;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  pthread_t thread;
  if (rc == 0)
    rc = pthread_create(
        &thread, &attr,
        [](void* p) -> void* {
          static_cast<Job*>(p)->result =
              std::make_unique<quorvex::shell::AppContext>(quorvex::shell::build_app_context());
          return nullptr;
        },
        &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) die("unable to create thread with 8MiB stack", std::strerror(rc));
  pthread_join(thread, nullptr);
  return *job.result;
}

[[noreturn]] void run() {
  std::string key = quorvex::shell::draw_invoke_key();
  // Owned by the application for the life of the process; never released.
  auto* state = new quorvex::AppState(quorvex::default_github_hosts());
  quorvex::shell::AppContext context = build_on_configuration_thread();
  g_set_prgname("quorvex");
  if (!gtk_init_check(nullptr, nullptr)) die("error while running quorvex", "cannot open the display");
  auto* shell = new quorvex::shell::Shell(context, std::move(key), *state);
  shell->run();
}

int begin_main(void (*routine)()) {
  routine();
  return 0;
}

}  // namespace

int main() {
  prepare_process();
  return begin_main(run);
}
