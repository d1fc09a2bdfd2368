#include "app/async_runtime.h"

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <thread>

namespace quorvex {

AsyncRuntime::AsyncRuntime() = default;

AsyncRuntime::~AsyncRuntime() {
  // The application never gets here; short-lived owners (tests, the invoke
  // tool) wait for the tasks they started.
  if (pool_) pool_->join();
}

void AsyncRuntime::spawn(std::function<void()> task) {
  asio::thread_pool* pool;
  {
    std::lock_guard lock(mutex_);
    if (!pool_) {
      unsigned workers = std::thread::hardware_concurrency();
      pool_ = std::make_unique<asio::thread_pool>(workers == 0 ? 1 : workers);
    }
    pool = pool_.get();
  }
  asio::post(*pool, std::move(task));
}

bool AsyncRuntime::started() const {
  std::lock_guard lock(mutex_);
  return pool_ != nullptr;
}

}  // namespace quorvex
