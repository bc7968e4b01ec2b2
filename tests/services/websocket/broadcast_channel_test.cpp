#include "services/websocket/broadcast_channel.hpp"

#include <thread>

#include <gtest/gtest.h>

namespace tkm {
namespace {

using Status = BroadcastSubscription::Status;

SharedText text(std::string s) { return std::make_shared<const std::string>(std::move(s)); }

std::vector<std::string> drain(BroadcastSubscription& subscription) {
  std::vector<std::string> out;
  for (auto r = subscription.try_receive(); r.status == Status::text; r = subscription.try_receive()) {
    out.push_back(*r.text);
  }
  return out;
}

TEST(BroadcastChannel, RingIsNextPowerOfTwoOfTheCapacity) {
  EXPECT_EQ(BroadcastChannel::create(100)->ring_size(), 128u);
  EXPECT_EQ(BroadcastChannel::create(128)->ring_size(), 128u);
}

TEST(BroadcastChannel, TextsSentWithoutSubscriberAreDiscarded) {
  auto channel = BroadcastChannel::create(100);
  EXPECT_EQ(channel->send(text("early")), 0u);
  auto subscription = channel->subscribe();
  EXPECT_EQ(subscription.try_receive().status, Status::empty);
  EXPECT_EQ(channel->send(text("late")), 1u);
  EXPECT_EQ(drain(subscription), std::vector<std::string>{"late"});
}

TEST(BroadcastChannel, SubscribersGetTheSameTextsInSendOrderOnce) {
  auto channel = BroadcastChannel::create(100);
  auto a = channel->subscribe();
  auto b = channel->subscribe();
  auto shared = text("one");
  channel->send(shared);
  channel->send(text("two"));
  auto first = a.try_receive();
  ASSERT_EQ(first.status, Status::text);
  EXPECT_EQ(first.text.get(), shared.get());  // written once, shared
  EXPECT_EQ(drain(a), std::vector<std::string>{"two"});
  EXPECT_EQ(drain(b), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(a.try_receive().status, Status::empty);
}

TEST(BroadcastChannel, LagsOnlyTheSubscriberMoreThanTheRingBehind) {
  auto channel = BroadcastChannel::create(100);
  auto slow = channel->subscribe();
  auto exact = channel->subscribe();
  auto fast = channel->subscribe();
  for (int i = 0; i < 128; ++i) {
    channel->send(text(std::to_string(i)));
    ASSERT_EQ(fast.try_receive().status, Status::text);
  }
  EXPECT_EQ(drain(exact).size(), 128u);  // 128 behind is still fine
  channel->send(text("128"));  // slow is now 129 behind
  EXPECT_EQ(slow.try_receive().status, Status::lagged);
  auto r = fast.try_receive();
  ASSERT_EQ(r.status, Status::text);
  EXPECT_EQ(*r.text, "128");
  EXPECT_EQ(drain(exact), std::vector<std::string>{"128"});
}

TEST(BroadcastChannel, WakeFiresOnceWhenATextArrivesOrAtOnceWhenOneIsWaiting) {
  auto channel = BroadcastChannel::create(100);
  auto subscription = channel->subscribe();
  int wakes = 0;
  subscription.on_ready([&] { ++wakes; });
  EXPECT_EQ(wakes, 0);
  channel->send(text("a"));
  channel->send(text("b"));
  EXPECT_EQ(wakes, 1);
  subscription.on_ready([&] { ++wakes; });
  EXPECT_EQ(wakes, 2);
}

TEST(BroadcastChannel, ClosedAfterTheRestIsTaken) {
  auto channel = BroadcastChannel::create(100);
  auto subscription = channel->subscribe();
  channel->send(text("last"));
  bool woken = false;
  channel->close();
  subscription.on_ready([&] { woken = true; });
  EXPECT_TRUE(woken);
  EXPECT_EQ(drain(subscription), std::vector<std::string>{"last"});
  EXPECT_EQ(subscription.try_receive().status, Status::closed);
}

TEST(BroadcastChannel, DroppingASubscriptionUnsubscribes) {
  auto channel = BroadcastChannel::create(100);
  {
    auto subscription = channel->subscribe();
    subscription.on_ready([] {});
    EXPECT_EQ(channel->subscriber_count(), 1u);
  }
  EXPECT_EQ(channel->subscriber_count(), 0u);
  EXPECT_EQ(channel->send(text("nobody")), 0u);
}

TEST(BroadcastChannel, ConcurrentSendersGiveEverySubscriberOneOrder) {
  auto channel = BroadcastChannel::create(100);
  auto a = channel->subscribe();
  auto b = channel->subscribe();
  std::vector<std::thread> senders;
  for (int s = 0; s < 4; ++s) {  // 4 x 32 texts: exactly one ring, nobody lags
    senders.emplace_back([&, s] {
      for (int i = 0; i < 32; ++i) channel->send(text(std::to_string(s) + ":" + std::to_string(i)));
    });
  }
  for (auto& t : senders) t.join();
  auto seen_a = drain(a);
  ASSERT_EQ(seen_a.size(), 128u);
  EXPECT_EQ(seen_a, drain(b));
}

}  // namespace
}  // namespace tkm
