// The file threads' pool: every task at once, idle threads reused, ended after the idle limit,
// and a destructor that waits for the tasks handed out.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "commands/growing_pool.hpp"

namespace tkm {
namespace {

using namespace std::chrono_literals;

// The threads of this process that carry `name`, as the system lists them.
std::size_t threads_named(const std::string& name) {
  std::size_t count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string comm;
    std::getline(std::ifstream(task.path() / "comm"), comm);
    count += comm == name;
  }
  return count;
}

// Waits until `done` holds, for at most `limit`.
bool eventually(const std::function<bool()>& done, std::chrono::steady_clock::duration limit = 20s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Tasks that end only once `count` of them run at the same time.
class Meeting {
 public:
  explicit Meeting(int count) : count_(count) {}
  // false when the others did not come
  bool attend() {
    std::unique_lock lock(mutex_);
    ++arrived_;
    all_came_.notify_all();
    return all_came_.wait_for(lock, 20s, [&] { return arrived_ >= count_; });
  }

 private:
  const int count_;
  std::mutex mutex_;
  std::condition_variable all_came_;
  int arrived_ = 0;
};

TEST(GrowingPool, RunsEveryTaskAtOnce) {
  GrowingPool pool("gp-at-once");
  constexpr int kTasks = 12;
  Meeting meeting(kTasks);
  std::vector<std::future<bool>> met;
  for (int i = 0; i < kTasks; ++i) {
    auto promise = std::make_shared<std::promise<bool>>();
    met.push_back(promise->get_future());
    pool.post([&meeting, promise] { promise->set_value(meeting.attend()); });
  }
  for (auto& one : met) EXPECT_TRUE(one.get()) << "a task waited for another that did not start";
}

TEST(GrowingPool, ReusesIdleThreadsAndEndsThemAfterTheIdleLimit) {
  const std::string name = "gp-reuse";
  std::optional<GrowingPool> pool(std::in_place, name, 300ms);
  // One task after another: a thread that ended its task serves the next one. (A task may be
  // posted in the moment before its predecessor's thread is idle again, which starts a second
  // thread; from then on one of the two is always idle.)
  std::set<std::thread::id> threads;
  for (int i = 0; i < 20; ++i) {
    std::promise<std::thread::id> ran;
    pool->post([&ran] { ran.set_value(std::this_thread::get_id()); });
    threads.insert(ran.get_future().get());
  }
  EXPECT_LE(threads.size(), 2u);
  EXPECT_LE(threads_named(name), 2u);
  EXPECT_TRUE(eventually([&] { return threads_named(name) == 0; })) << "idle threads outlived the idle limit";
  // And the pool starts threads again after that.
  std::promise<void> ran;
  pool->post([&ran] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(20s), std::future_status::ready);
}

TEST(GrowingPool, TheDestructorWaitsForTheTasksAndEndsIdleThreads) {
  const std::string name = "gp-ending";
  auto pool = std::make_unique<GrowingPool>(name, 1h);  // idle threads would stay an hour
  // Two threads, one of which is idle while the pool ends.
  Meeting meeting(2);
  for (int i = 0; i < 2; ++i) pool->post([&meeting] { meeting.attend(); });
  std::promise<void> started;
  std::promise<void> release;
  bool finished = false;
  pool->post([&] {
    started.set_value();
    release.get_future().wait();
    finished = true;
  });
  started.get_future().wait();
  auto destroyed = std::async(std::launch::async, [&] {
    pool.reset();
    return finished;
  });
  EXPECT_EQ(destroyed.wait_for(100ms), std::future_status::timeout) << "the destructor did not wait for a running task";
  release.set_value();
  EXPECT_TRUE(destroyed.get()) << "the destructor returned before the task had ended";
  EXPECT_TRUE(eventually([&] { return threads_named(name) == 0; })) << "threads outlived the pool";
}

}  // namespace
}  // namespace tkm
