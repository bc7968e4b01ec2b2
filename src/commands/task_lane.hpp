// Runs tasks on an executor, at most `slots` at a time, starting them in the order they were
// posted. Waiting tasks hold no thread: they sit in the queue until a running one ends.
// One slot makes a serial lane (autosave, configuration); two bound the pictures held decoded.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

#include "commands/dispatcher.hpp"

namespace tkm {

class TaskLane : public std::enable_shared_from_this<TaskLane> {
 public:
  TaskLane(Executor executor, std::size_t slots) : executor_(std::move(executor)), slots_(slots) {}

  void post(Task task) {
    {
      std::lock_guard guard(mutex_);
      queue_.push_back(std::move(task));
      if (running_ == slots_) return;
      ++running_;
    }
    try {
      executor_([self = shared_from_this()] { self->drain(); });
    } catch (...) {
      std::lock_guard guard(mutex_);
      if (--running_ == 0) idle_.notify_all();
      throw;
    }
  }

  // Waits until nothing is queued or running, or until `limit` has passed; true when idle.
  bool wait_idle(std::chrono::steady_clock::duration limit) {
    std::unique_lock lock(mutex_);
    return idle_.wait_for(lock, limit, [this] { return running_ == 0; });
  }

 private:
  void drain() {
    for (;;) {
      Task task;
      {
        std::lock_guard guard(mutex_);
        if (queue_.empty()) {
          if (--running_ == 0) idle_.notify_all();
          return;
        }
        task = std::move(queue_.front());
        queue_.pop_front();
      }
      // A task that throws must not end the worker thread nor leave the lane marked running
      // for ever; the dispatcher's tasks answer their call before anything can escape here.
      try {
        task();
      } catch (...) {
      }
    }
  }

  Executor executor_;
  const std::size_t slots_;
  std::mutex mutex_;
  std::condition_variable idle_;
  std::deque<Task> queue_;
  std::size_t running_ = 0;  // drain loops started and not yet ended
};

}  // namespace tkm
