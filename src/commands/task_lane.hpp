// Runs tasks on an executor, at most `slots` at a time, starting them in the order they were
// posted. Waiting tasks hold no thread: they sit in the queue until a running one ends.
// One slot makes a serial lane: the overlay lane (broadcasts, on the dispatcher's overlay
// thread), the autosave and configuration lanes (on its file threads). Two bound the pictures
// held decoded; no bound at all (`unbounded`) lets the dispatcher wait for every call it
// started on a lane, the playlist and font saves among them.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>

#include "commands/dispatcher.hpp"

namespace tkm {

class TaskLane : public std::enable_shared_from_this<TaskLane> {
 public:
  static constexpr std::size_t unbounded = std::numeric_limits<std::size_t>::max();

  TaskLane(Executor executor, std::size_t slots) : executor_(std::move(executor)), slots_(slots) {}

  // Queues the task and, with a slot free, starts a drain loop on the executor. When the
  // executor throws, the exception reaches the caller and the task never runs; unless a loop
  // already running took it meanwhile, in which case it runs and nothing is thrown.
  void post(Task task) {
    std::uint64_t id = 0;
    {
      std::lock_guard guard(mutex_);
      id = next_id_++;
      queue_.push_back({id, std::move(task)});
      if (running_ == slots_) return;
      ++running_;
    }
    try {
      executor_([self = shared_from_this()] { self->drain(); });
    } catch (...) {
      Task refused;  // destroyed outside the lock: it may own anything
      std::lock_guard guard(mutex_);
      if (--running_ == 0) idle_.notify_all();
      auto queued = std::find_if(queue_.begin(), queue_.end(), [id](const Entry& entry) { return entry.id == id; });
      if (queued == queue_.end()) return;  // a running loop has it
      refused = std::move(queued->task);
      queue_.erase(queued);
      throw;
    }
  }

  // Waits until nothing is queued or running, or until `limit` has passed; true when idle.
  bool wait_idle(std::chrono::steady_clock::duration limit) {
    std::unique_lock lock(mutex_);
    return idle_.wait_for(lock, limit, [this] { return running_ == 0; });
  }

  // The tasks posted that have not ended: those waiting and those running.
  std::size_t unfinished() {
    std::lock_guard guard(mutex_);
    return queue_.size() + executing_;
  }

 private:
  struct Entry {
    std::uint64_t id;
    Task task;
  };

  void drain() {
    for (;;) {
      Task task;
      {
        std::lock_guard guard(mutex_);
        if (queue_.empty()) {
          if (--running_ == 0) idle_.notify_all();
          return;
        }
        task = std::move(queue_.front().task);
        queue_.pop_front();
        ++executing_;
      }
      // A task that throws must not end the worker thread nor leave the lane marked running
      // for ever; the dispatcher's tasks answer their call before anything can escape here.
      try {
        task();
      } catch (...) {
      }
      task = nullptr;  // what it owned goes before it counts as ended
      std::lock_guard guard(mutex_);
      --executing_;
    }
  }

  Executor executor_;
  const std::size_t slots_;
  std::mutex mutex_;
  std::condition_variable idle_;
  std::deque<Entry> queue_;
  std::uint64_t next_id_ = 0;
  std::size_t running_ = 0;    // drain loops started and not yet ended
  std::size_t executing_ = 0;  // tasks taken from the queue and not yet ended
};

}  // namespace tkm
