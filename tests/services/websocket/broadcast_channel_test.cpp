/*
 * Drives a channel that hands each sent text to its current subscribers, who take it by polling or
 * after a wake callback. Subscribers read at their own pace from texts that are shared, not
 * copied, and a text is held until the last one waiting for it has taken it or gone. What is held
 * is bounded in bytes; whoever falls further behind is told that it lagged. Kept texts sit in
 * numbered slots and are given to later subscribers as a greeting. Two tests add threads to check
 * order and completeness.
 */
#include "services/websocket/broadcast_channel.hpp"

#include <thread>

#include <gtest/gtest.h>

namespace tkm {
namespace {

using Status = BroadcastSubscription::Status;

// The text is constant behind a shared pointer, so one copy can serve several subscribers.
SharedText text(std::string s) { return std::make_shared<const std::string>(std::move(s)); }

// Takes texts until another status comes. That status is not returned, so a test that cares
// whether it was empty, lagged or closed has to ask again.
std::vector<std::string> drain(BroadcastSubscription& subscription) {
  std::vector<std::string> out;
  for (auto r = subscription.try_receive(); r.status == Status::text; r = subscription.try_receive()) {
    out.push_back(*r.text);
  }
  return out;
}

// The application's bound.
std::shared_ptr<BroadcastChannel> application_channel() { return BroadcastChannel::create(std::size_t{64} << 20); }

// send() returns how many subscribers the text went to: 0 for "early", which is gone for good, and
// 1 for "late".
TEST(BroadcastChannel, TextsSentWithoutSubscriberAreDiscarded) {
  auto channel = application_channel();
  EXPECT_EQ(channel->send(text("early")), 0u);
  auto subscription = channel->subscribe();
  EXPECT_EQ(subscription.try_receive().status, Status::empty);
  EXPECT_EQ(channel->send(text("late")), 1u);
  EXPECT_EQ(drain(subscription), std::vector<std::string>{"late"});
}

TEST(BroadcastChannel, SubscribersGetTheSameTextsInSendOrderOnce) {
  auto channel = application_channel();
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

TEST(BroadcastChannel, LagsOnlyTheSubscriberMoreThanTheBoundBehind) {
  // The bound counts bytes, not texts; "t-" with eight digits makes the 10 bytes.
  auto channel = BroadcastChannel::create(1280);  // 128 texts of 10 bytes
  auto slow = channel->subscribe();
  auto exact = channel->subscribe();
  auto fast = channel->subscribe();
  for (int i = 0; i < 128; ++i) {
    channel->send(text("t-" + std::to_string(10000000 + i)));
    // Takes each text at once, so this subscriber stays level while the other two fall 1280 bytes
    // behind.
    ASSERT_EQ(fast.try_receive().status, Status::text);
  }
  EXPECT_EQ(drain(exact).size(), 128u);  // exactly the bound behind is still fine
  // Ten more bytes put slow 1290 behind a bound of 1280, while exact has just caught up and is 10
  // behind.
  channel->send(text("text-after"));      // slow is now past it
  EXPECT_EQ(slow.try_receive().status, Status::lagged);
  auto r = fast.try_receive();
  ASSERT_EQ(r.status, Status::text);
  EXPECT_EQ(*r.text, "text-after");
  EXPECT_EQ(drain(exact), std::vector<std::string>{"text-after"});
}

TEST(BroadcastChannel, ManySmallTextsAreNoLagWithinTheBound) {
  auto channel = application_channel();
  auto slow = channel->subscribe();
  // 10000 texts add up to 38890 bytes, far below the 64 MiB bound, so their number alone must not
  // cause a lag.
  for (int i = 0; i < 10000; ++i) channel->send(text(std::to_string(i)));
  auto taken = drain(slow);
  ASSERT_EQ(taken.size(), 10000u);
  EXPECT_EQ(taken.back(), "9999");
}

TEST(BroadcastChannel, WakeFiresOnceWhenATextArrivesOrAtOnceWhenOneIsWaiting) {
  auto channel = application_channel();
  auto subscription = channel->subscribe();
  int wakes = 0;
  // A callback serves for one wake: "a" uses it up and "b" fires nothing. Registering again fires
  // at once because both texts are still waiting.
  subscription.on_ready([&] { ++wakes; });
  EXPECT_EQ(wakes, 0);
  channel->send(text("a"));
  channel->send(text("b"));
  EXPECT_EQ(wakes, 1);
  subscription.on_ready([&] { ++wakes; });
  EXPECT_EQ(wakes, 2);
}

TEST(BroadcastChannel, ClosedAfterTheRestIsTaken) {
  auto channel = application_channel();
  auto subscription = channel->subscribe();
  channel->send(text("last"));
  bool woken = false;
  channel->close();
  // Registered after closing, the callback still fires at once; otherwise a waiting reader would
  // never learn of the last text or the end.
  subscription.on_ready([&] { woken = true; });
  EXPECT_TRUE(woken);
  EXPECT_EQ(drain(subscription), std::vector<std::string>{"last"});
  EXPECT_EQ(subscription.try_receive().status, Status::closed);
}

TEST(BroadcastChannel, DroppingASubscriptionUnsubscribes) {
  auto channel = application_channel();
  {
    auto subscription = channel->subscribe();
    // A callback still pending must not keep the subscription counted after it is dropped.
    subscription.on_ready([] {});
    EXPECT_EQ(channel->subscriber_count(), 1u);
  }
  EXPECT_EQ(channel->subscriber_count(), 0u);
  EXPECT_EQ(channel->send(text("nobody")), 0u);
}

TEST(BroadcastChannel, ConcurrentSendersGiveEverySubscriberOneOrder) {
  auto channel = application_channel();
  auto a = channel->subscribe();
  auto b = channel->subscribe();
  std::vector<std::thread> senders;
  for (int s = 0; s < 4; ++s) {
    senders.emplace_back([&, s] {
      // The order between the four senders is left open; what counts is that both subscribers see
      // the same one, with all 4 x 32 = 128 texts.
      for (int i = 0; i < 32; ++i) channel->send(text(std::to_string(s) + ":" + std::to_string(i)));
    });
  }
  for (auto& t : senders) t.join();
  auto seen_a = drain(a);
  ASSERT_EQ(seen_a.size(), 128u);
  EXPECT_EQ(seen_a, drain(b));
}

TEST(BroadcastChannel, KeptTextsGreetEachNewSubscriberInSlotOrderBeforeWhatFollows) {
  // The second argument is the number of slots, here 0 to 2.
  auto channel = BroadcastChannel::create(std::size_t{64} << 20, 3);
  EXPECT_EQ(channel->send_kept(2, text("c1")), 0u);  // kept although nobody listens
  channel->send(text("not kept"));
  channel->send_kept(0, text("a1"));
  // Replaces "a1" in slot 0, so a greeting holds the latest text of a slot. Its order follows slot
  // numbers, not sending: "c1" was sent first and comes last.
  channel->send_kept(0, text("a2"));
  auto first = channel->subscribe();
  EXPECT_EQ(drain(first), (std::vector<std::string>{"a2", "c1"})) << "slot 1 was never sent";
  channel->send_kept(1, text("b1"));
  channel->send(text("plain"));
  // Subscribes after "plain", which was not kept and so does not reach it, while "b1" arrives in
  // the greeting. The first subscriber got both as ordinary texts.
  auto second = channel->subscribe();
  EXPECT_EQ(drain(first), (std::vector<std::string>{"b1", "plain"}));
  EXPECT_EQ(drain(second), (std::vector<std::string>{"a2", "b1", "c1"}));
  bool woken = false;
  auto third = channel->subscribe();
  third.on_ready([&] { woken = true; });
  EXPECT_TRUE(woken) << "a greeting waiting is something to take";
  // Closing does not discard a greeting that has not been taken yet.
  channel->close();
  EXPECT_EQ(drain(third), (std::vector<std::string>{"a2", "b1", "c1"}));
  EXPECT_EQ(third.try_receive().status, Status::closed);
}

// A subscriber arriving while kept texts are sent takes each of them once: in its greeting or
// after it, never both and never neither.
TEST(BroadcastChannel, SubscribingWhileKeptTextsAreSentMissesNoneAndRepeatsNone) {
  auto channel = BroadcastChannel::create(std::size_t{64} << 20, 1);
  constexpr int kSends = 2000;
  std::thread sender([&] {
    for (int i = 0; i < kSends; ++i) channel->send_kept(0, text(std::to_string(i)));
  });
  std::vector<BroadcastSubscription> subscriptions;
  for (int i = 0; i < 50; ++i) {
    subscriptions.push_back(channel->subscribe());
    // Gives the sender a chance to run, so that the subscriptions start at different points of the
    // sequence.
    std::this_thread::yield();
  }
  sender.join();
  for (auto& subscription : subscriptions) {
    auto seen = drain(subscription);
    // Holds at whatever moment it subscribed: before the first send it gets all 2000 texts, after
    // the last one the greeting "1999".
    ASSERT_FALSE(seen.empty());
    // Steps of exactly one prove both halves: a gap would be a missed text, and an equal number
    // one that came in the greeting and again after it.
    for (std::size_t i = 1; i < seen.size(); ++i) ASSERT_EQ(std::stoi(seen[i]), std::stoi(seen[i - 1]) + 1);
    EXPECT_EQ(seen.back(), std::to_string(kSends - 1));
  }
}

TEST(BroadcastChannel, ATextIsFreedOnceEverySubscriberHasTakenIt) {
  auto channel = application_channel();
  auto a = channel->subscribe();
  auto b = channel->subscribe();
  // Watches the first text without keeping it alive; the block below ends so that the test holds
  // no reference of its own.
  std::weak_ptr<const std::string> first;
  {
    auto shared = text(std::string(1000, 'x'));
    first = shared;
    channel->send(std::move(shared));
  }
  channel->send(text("two"));
  EXPECT_EQ(drain(a).size(), 2u);
  EXPECT_EQ(channel->held().texts, 2u) << "b has taken nothing yet";
  // 1000 bytes for the first text and 3 for "two", both still counted because of b.
  EXPECT_EQ(channel->held().bytes, 1003u);
  EXPECT_FALSE(first.expired());
  ASSERT_EQ(b.try_receive().status, Status::text);  // the copy it returned is dropped at once
  EXPECT_TRUE(first.expired());
  EXPECT_EQ(channel->held().texts, 1u);
  EXPECT_EQ(channel->held().bytes, 3u);
  // A subscriber that goes releases what only it was waiting for.
  b = BroadcastSubscription();
  EXPECT_EQ(channel->held().texts, 0u);
  EXPECT_EQ(channel->held().bytes, 0u);
}

// With 40 bytes each, the third text would make 120, so the oldest is dropped and 80 remain. The
// fast subscriber had taken it already and notices nothing.
TEST(BroadcastChannel, ByteBoundDropsTheOldestAndLagsOnlyTheSubscriberThatHadNotTakenThem) {
  auto channel = BroadcastChannel::create(100);
  auto slow = channel->subscribe();
  auto fast = channel->subscribe();
  for (int i = 0; i < 3; ++i) {  // 3 x 40 bytes: the third goes over the bound
    channel->send(text(std::string(39, 'a') + std::to_string(i)));
    EXPECT_LE(channel->held().bytes, 100u);
    auto r = fast.try_receive();
    ASSERT_EQ(r.status, Status::text);
    EXPECT_EQ(r.text->back(), '0' + i);
  }
  EXPECT_EQ(channel->held().texts, 2u) << "the two newest, which slow has not taken";
  EXPECT_EQ(slow.try_receive().status, Status::lagged);
  // The lagged subscriber is cut off; once it goes, nothing is held for anybody.
  slow = BroadcastSubscription();
  EXPECT_EQ(channel->held().texts, 0u);
  EXPECT_EQ(channel->held().bytes, 0u);
}

// The bound is 100, yet a text of 1000 bytes is held: older texts give way, but the newest is not
// dropped. The subscriber that lost "small" lags, while a fresh one receives 500 bytes whole.
TEST(BroadcastChannel, TheNewestTextStaysWhateverItsSize) {
  auto channel = BroadcastChannel::create(100);
  auto subscription = channel->subscribe();
  channel->send(text("small"));
  channel->send(text(std::string(1000, 'L')));
  EXPECT_EQ(channel->held().texts, 1u);
  EXPECT_EQ(subscription.try_receive().status, Status::lagged);
  auto fresh = channel->subscribe();
  channel->send(text(std::string(500, 'M')));
  auto r = fresh.try_receive();
  ASSERT_EQ(r.status, Status::text);
  EXPECT_EQ(r.text->size(), 500u);
}

}  // namespace
}  // namespace tkm
