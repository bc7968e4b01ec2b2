// Lanes: order, the slot bound, waiting without holding threads, throwing tasks, bounded waits.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <condition_variable>
#include <future>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "commands/task_lane.hpp"

namespace tkm {
namespace {

using namespace std::chrono_literals;

struct Pool {
  explicit Pool(std::size_t threads) : pool(threads) {}
  ~Pool() { pool.join(); }
  Executor executor() {
    return [this](Task task) { boost::asio::post(pool, std::move(task)); };
  }
  boost::asio::thread_pool pool;
};

TEST(TaskLane, StartsTasksInOrderWithAtMostItsSlotsRunning) {
  constexpr int kTasks = 12;
  for (std::size_t slots : {1u, 2u}) {
    Pool pool(6);
    auto lane = std::make_shared<TaskLane>(pool.executor(), slots);
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> started;
    std::size_t running = 0, most = 0;
    bool gave_up = false;
    for (int i = 0; i < kTasks; ++i) {
      lane->post([&, i] {
        std::unique_lock lock(mutex);
        started.push_back(i);
        most = std::max(most, ++running);
        changed.notify_all();
        // Each task ends only once the lane runs as many as its slots allow (the last one may be
        // alone): a lane that runs fewer at once gives up here, one that runs more is seen.
        if (!changed.wait_for(lock, 20s, [&] { return running >= slots || started.size() == kTasks; })) gave_up = true;
        --running;
      });
    }
    ASSERT_TRUE(lane->wait_idle(30s));
    std::lock_guard lock(mutex);
    EXPECT_FALSE(gave_up) << slots << " slots: tasks waited for a task that never ran beside them";
    EXPECT_EQ(most, slots);
    ASSERT_EQ(started.size(), std::size_t{kTasks});
    if (slots == 1) {
      for (int i = 0; i < kTasks; ++i) EXPECT_EQ(started[i], i);
    }
  }
}

TEST(TaskLane, WaitingTasksLeaveThePoolFreeForOtherWork) {
  Pool pool(3);
  auto lane = std::make_shared<TaskLane>(pool.executor(), 2);
  std::latch release(1);
  for (int i = 0; i < 8; ++i) lane->post([&] { release.wait(); });
  // Two pool threads are held by the lane's running tasks; the six others wait in its queue.
  std::promise<void> other;
  boost::asio::post(pool.pool, [&] { other.set_value(); });
  EXPECT_EQ(other.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(lane->wait_idle(50ms)) << "a bounded wait gives up while tasks still run";
  EXPECT_EQ(lane->unfinished(), 8u) << "the running tasks and those waiting";
  release.count_down();
  EXPECT_TRUE(lane->wait_idle(20s));
  EXPECT_EQ(lane->unfinished(), 0u);
}

TEST(TaskLane, ATaskThatThrowsDoesNotStopTheLane) {
  Pool pool(2);
  auto lane = std::make_shared<TaskLane>(pool.executor(), 1);
  std::atomic<int> ran = 0;
  lane->post([] { throw std::runtime_error("broken"); });
  lane->post([] { throw 42; });
  lane->post([&] { ++ran; });
  ASSERT_TRUE(lane->wait_idle(20s));
  EXPECT_EQ(ran.load(), 1);
  EXPECT_EQ(lane->unfinished(), 0u) << "a task that threw has ended";
  lane->post([&] { ++ran; });
  ASSERT_TRUE(lane->wait_idle(20s));
  EXPECT_EQ(ran.load(), 2);
}

// An executor that cannot start the lane's loop (no thread to be had) makes post throw: the
// caller answers the call with that error, so the task must never run afterwards.
TEST(TaskLane, ATaskWhoseStartFailedNeverRunsLater) {
  Pool pool(2);
  bool refuse = true;
  auto lane = std::make_shared<TaskLane>(
      [&](Task task) {
        if (refuse) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        boost::asio::post(pool.pool, std::move(task));
      },
      1);
  std::atomic<int> refused_runs = 0, later_runs = 0;
  EXPECT_THROW(lane->post([&] { ++refused_runs; }), std::system_error);
  refuse = false;
  lane->post([&] { ++later_runs; });
  ASSERT_TRUE(lane->wait_idle(20s));
  EXPECT_EQ(refused_runs.load(), 0) << "a task reported as failed ran later";
  EXPECT_EQ(later_runs.load(), 1);
}

// With two slots, a loop already running may take the task before the failed start is known:
// the task then runs once and post reports no failure.
TEST(TaskLane, ATaskTakenByARunningLoopIsNotReportedAsFailed) {
  Pool pool(2);
  std::latch release(1);
  std::promise<void> taken;
  std::atomic<int> starts = 0, runs = 0;
  auto lane = std::make_shared<TaskLane>(
      [&](Task task) {
        if (++starts == 1) return boost::asio::post(pool.pool, std::move(task));
        release.count_down();  // the first loop ends its task and takes the queued one
        taken.get_future().wait();
        throw std::runtime_error("no thread");
      },
      2);
  lane->post([&] { release.wait(); });
  EXPECT_NO_THROW(lane->post([&] {
    ++runs;
    taken.set_value();
  }));
  ASSERT_TRUE(lane->wait_idle(20s));
  EXPECT_EQ(runs.load(), 1);
}

}  // namespace
}  // namespace tkm
