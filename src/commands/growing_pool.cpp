#include "commands/growing_pool.hpp"

#include <pthread.h>

#include <algorithm>
#include <thread>

namespace tkm {

// A thread waiting for work; post() hands it a task under the pool's lock.
struct GrowingPool::Idle {
  std::condition_variable wake;
  Task task;
};

GrowingPool::GrowingPool(std::string name, std::chrono::steady_clock::duration idle_limit)
    : name_(name.substr(0, 15)), idle_limit_(idle_limit) {}

GrowingPool::~GrowingPool() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  for (Idle* idle : idle_) idle->wake.notify_one();
  ended_.wait(lock, [this] { return threads_ == 0; });
}

void GrowingPool::post(Task task) {
  {
    std::lock_guard guard(mutex_);
    if (!idle_.empty()) {
      Idle* idle = idle_.back();
      idle_.pop_back();
      idle->task = std::move(task);
      idle->wake.notify_one();
      return;
    }
    ++threads_;
  }
  try {
    std::thread([this, task = std::move(task)]() mutable { serve(std::move(task)); }).detach();
  } catch (...) {
    std::lock_guard guard(mutex_);
    if (--threads_ == 0) ended_.notify_all();
    throw;
  }
}

Executor GrowingPool::executor() {
  return [this](Task task) { post(std::move(task)); };
}

void GrowingPool::serve(Task task) {
  pthread_setname_np(pthread_self(), name_.c_str());
  Idle self;
  std::unique_lock lock(mutex_, std::defer_lock);
  for (;;) {
    // Whatever escapes a task is dropped: the thread serves the next one.
    try {
      task();
    } catch (...) {
    }
    task = nullptr;  // what the task owned goes before the lock is taken
    lock.lock();
    if (stopping_) break;
    idle_.push_back(&self);
    self.wake.wait_for(lock, idle_limit_, [&] { return self.task != nullptr || stopping_; });
    if (self.task == nullptr) {  // idle too long, or the pool is ending
      idle_.erase(std::find(idle_.begin(), idle_.end(), &self));
      break;
    }
    task = std::move(self.task);
    self.task = nullptr;
    lock.unlock();
  }
  if (--threads_ == 0) ended_.notify_all();
}

}  // namespace tkm
