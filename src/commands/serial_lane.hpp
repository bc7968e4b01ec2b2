// Runs tasks on an executor one at a time, in the order they were posted.
#pragma once

#include <deque>
#include <memory>
#include <mutex>

#include "commands/dispatcher.hpp"

namespace tkm {

// Must be owned by a shared_ptr: post hands the executor a shared reference, which keeps the lane
// alive until drain returns.
class SerialLane : public std::enable_shared_from_this<SerialLane> {
 public:
  explicit SerialLane(Executor executor) : executor_(std::move(executor)) {}

  void post(Task task) {
    {
      std::lock_guard guard(mutex_);
      queue_.push_back(std::move(task));
      if (running_) return;
      running_ = true;
    }
    // Called with the mutex released, since drain takes it and an executor may run the task at
    // once.
    executor_([self = shared_from_this()] { self->drain(); });
  }

 private:
  void drain() {
    for (;;) {
      Task task;
      {
        std::lock_guard guard(mutex_);
        if (queue_.empty()) {
          // Cleared under the lock that saw the queue empty, so a task posted next starts a new
          // drain.
          running_ = false;
          return;
        }
        task = std::move(queue_.front());
        queue_.pop_front();
      }
      task();
    }
  }

  Executor executor_;
  std::mutex mutex_;
  std::deque<Task> queue_;
  bool running_ = false;
};

}  // namespace tkm
