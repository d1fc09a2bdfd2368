// AiStreamCancel: the one piece of managed state. A lock around an optional
// shared cancel flag: each stream installs its own flag (setting the one before
// it), ai_stream_abort sets whatever is installed.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

namespace quorvex::ai {

class AiStreamCancel {
 public:
  using Flag = std::shared_ptr<std::atomic<bool>>;

  // Under the lock: set the previously installed flag, if any, and install
  // `flag` in its place.
  void replace(Flag flag) {
    std::lock_guard lock(mutex_);
    if (installed_) installed_->store(true);
    installed_ = std::move(flag);
  }

  // Remove `flag` at the end of its stream, unless a newer stream replaced it.
  void remove_if_installed(const Flag& flag) {
    std::lock_guard lock(mutex_);
    if (installed_ == flag) installed_.reset();
  }

  // Set the installed flag and leave it installed.
  void abort() {
    std::lock_guard lock(mutex_);
    if (installed_) installed_->store(true);
  }

  bool has_installed() {
    std::lock_guard lock(mutex_);
    return installed_ != nullptr;
  }

 private:
  std::mutex mutex_;
  Flag installed_;
};

}  // namespace quorvex::ai
