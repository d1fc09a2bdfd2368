// The asynchronous runtime: a pool with one worker per core, created at the
// first asynchronous command (never at start-up) and never shut down.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

namespace asio {
class thread_pool;
}

namespace quorvex {

class AsyncRuntime {
 public:
  AsyncRuntime();
  ~AsyncRuntime();
  AsyncRuntime(const AsyncRuntime&) = delete;
  AsyncRuntime& operator=(const AsyncRuntime&) = delete;

  // Runs `task` on a worker, detached: nobody waits for it or cancels it.
  void spawn(std::function<void()> task);
  bool started() const;

 private:
  mutable std::mutex mutex_;
  std::unique_ptr<asio::thread_pool> pool_;
};

}  // namespace quorvex
