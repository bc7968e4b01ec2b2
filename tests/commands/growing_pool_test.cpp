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

// Whether the thread `id` of this process is asleep (waiting), as the system shows it.
bool asleep(pid_t id) {
  std::string stat;
  std::getline(std::ifstream("/proc/self/task/" + std::to_string(id) + "/stat"), stat);
  // The state follows the thread's name, which is in parentheses.
  const auto name_end = stat.rfind(") ");
  return name_end != std::string::npos && stat.size() > name_end + 2 && stat[name_end + 2] == 'S';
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
  // One task after another, each posted once the thread of the one before waits for work: that
  // thread serves it. (Posted sooner, while a busy machine has not yet run that thread back to
  // its wait, a task rightly starts a thread of its own.) Idle threads stay an hour here, longer
  // than any pause of the machine between two tasks.
  const std::string reused = "gp-reuse";
  {
    GrowingPool pool(reused, 1h);
    std::set<pid_t> threads;
    for (int i = 0; i < 20; ++i) {
      std::promise<pid_t> ran;
      pool.post([&ran] { ran.set_value(gettid()); });
      const pid_t thread = ran.get_future().get();
      threads.insert(thread);
      ASSERT_TRUE(eventually([&] { return asleep(thread); })) << "the thread did not go back to waiting";
    }
    EXPECT_EQ(threads.size(), 1u);
    EXPECT_EQ(threads_named(reused), 1u);
  }
  // A thread idle past the limit ends, and the pool starts threads again after that.
  const std::string ending = "gp-idle-limit";
  GrowingPool pool(ending, 300ms);
  for (int round = 0; round < 2; ++round) {
    std::promise<void> ran;
    pool.post([&ran] { ran.set_value(); });
    EXPECT_EQ(ran.get_future().wait_for(20s), std::future_status::ready) << "round " << round;
    EXPECT_TRUE(eventually([&] { return threads_named(ending) == 0; })) << "an idle thread outlived the idle limit";
  }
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
