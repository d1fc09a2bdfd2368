// Work handed to the GTK main thread from any thread, run there in the order
// posted. Answers and channel messages from workers all go through one queue,
// so a stream's last message always reaches the page before its answer.
#pragma once

#include <glib.h>

#include <deque>
#include <functional>
#include <mutex>
#include <utility>

namespace quorvex::shell {

class MainQueue {
 public:
  // Never runs `work` inline, even on the main thread: a later post must not
  // overtake work already queued.
  void post(std::function<void()> work) {
    bool schedule = false;
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(work));
      schedule = !std::exchange(scheduled_, true);
    }
    if (schedule) g_idle_add_full(G_PRIORITY_DEFAULT, &MainQueue::drain, this, nullptr);
  }

 private:
  static gboolean drain(gpointer self) {
    auto* q = static_cast<MainQueue*>(self);
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard lock(q->mutex_);
      batch.swap(q->queue_);
      q->scheduled_ = false;
    }
    for (auto& work : batch) work();
    return G_SOURCE_REMOVE;
  }

  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  bool scheduled_ = false;
};

}  // namespace quorvex::shell
