// A pool that runs every task at once: on one of its idle threads, or on a new thread when none
// is idle. File work runs here: a call hung on a file (a network share that stopped answering)
// holds its own thread only, never the threads that other calls need. A thread idle for
// `idle_limit` ends.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "commands/dispatcher.hpp"

namespace tkm {

class GrowingPool {
 public:
  // `name` names the threads (at most 15 bytes are kept).
  explicit GrowingPool(std::string name, std::chrono::steady_clock::duration idle_limit = std::chrono::seconds(30));
  // Waits for the tasks handed out to end.
  ~GrowingPool();
  GrowingPool(const GrowingPool&) = delete;
  GrowingPool& operator=(const GrowingPool&) = delete;

  // Throws (and the task does not run) when no thread was idle and none could be started.
  void post(Task task);

  // post() as an Executor; the pool must outlive it.
  Executor executor();

 private:
  struct Idle;
  void serve(Task first);

  const std::string name_;
  const std::chrono::steady_clock::duration idle_limit_;
  std::mutex mutex_;
  std::condition_variable ended_;
  std::vector<Idle*> idle_;  // the most recently idle last: it is handed the next task
  std::size_t threads_ = 0;
  bool stopping_ = false;
};

}  // namespace tkm
