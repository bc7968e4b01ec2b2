#include "broadcast_channel.hpp"

#include <algorithm>
#include <utility>

namespace tkm {

BroadcastSubscription::BroadcastSubscription(std::shared_ptr<BroadcastChannel> channel,
                                             std::shared_ptr<State> state)
    : core_(std::move(channel)), state_(std::move(state)) {}

BroadcastSubscription& BroadcastSubscription::operator=(BroadcastSubscription&& other) noexcept {
  if (this != &other) {
    reset();
    core_ = std::move(other.core_);
    state_ = std::move(other.state_);
  }
  return *this;
}

BroadcastSubscription::~BroadcastSubscription() { reset(); }

void BroadcastSubscription::reset() {
  if (core_ && state_) core_->unsubscribe(state_);
  core_.reset();
  state_.reset();
}

BroadcastSubscription::Received BroadcastSubscription::try_receive() {
  if (!core_) return {Status::closed, nullptr};
  return core_->receive(*state_);
}

void BroadcastSubscription::on_ready(std::function<void()> wake) {
  if (!core_) {
    if (wake) wake();
    return;
  }
  core_->set_wake(state_, std::move(wake));
}

BroadcastChannel::BroadcastChannel(std::size_t ring_size) : ring_(ring_size) {}

std::shared_ptr<BroadcastChannel> BroadcastChannel::create(std::size_t capacity) {
  return std::make_shared<BroadcastChannel>(std::bit_ceil(std::max<std::size_t>(capacity, 1)));
}

std::size_t BroadcastChannel::send(SharedText text) {
  std::vector<std::function<void()>> wakes;
  std::size_t receivers = 0;
  {
    std::lock_guard lock(mutex_);
    receivers = subscribers_.size();
    if (receivers == 0 || closed_) return 0;
    ring_[next_sequence_ % ring_.size()] = std::move(text);
    ++next_sequence_;
    for (auto& subscriber : subscribers_) {
      if (subscriber->wake) wakes.push_back(std::exchange(subscriber->wake, nullptr));
    }
  }
  for (auto& wake : wakes) wake();
  return receivers;
}

BroadcastSubscription BroadcastChannel::subscribe() {
  auto state = std::make_shared<State>();
  {
    std::lock_guard lock(mutex_);
    state->position = next_sequence_;
    subscribers_.push_back(state);
  }
  return BroadcastSubscription(shared_from_this(), std::move(state));
}

void BroadcastChannel::close() {
  std::vector<std::function<void()>> wakes;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    for (auto& subscriber : subscribers_) {
      if (subscriber->wake) wakes.push_back(std::exchange(subscriber->wake, nullptr));
    }
  }
  for (auto& wake : wakes) wake();
}

std::size_t BroadcastChannel::subscriber_count() const {
  std::lock_guard lock(mutex_);
  return subscribers_.size();
}

bool BroadcastChannel::ready_locked(const State& state) const {
  return closed_ || state.position != next_sequence_;
}

BroadcastSubscription::Received BroadcastChannel::receive(State& state) {
  using Status = BroadcastSubscription::Status;
  std::lock_guard lock(mutex_);
  if (state.position == next_sequence_) {
    return {closed_ ? Status::closed : Status::empty, nullptr};
  }
  // More than a ring behind: the oldest text it has not taken was overwritten.
  if (next_sequence_ - state.position > ring_.size()) return {Status::lagged, nullptr};
  SharedText text = ring_[state.position % ring_.size()];
  ++state.position;
  return {Status::text, std::move(text)};
}

void BroadcastChannel::set_wake(const std::shared_ptr<State>& state, std::function<void()> wake) {
  {
    std::lock_guard lock(mutex_);
    if (!ready_locked(*state)) {
      state->wake = std::move(wake);
      return;
    }
    state->wake = nullptr;
  }
  if (wake) wake();
}

void BroadcastChannel::unsubscribe(const std::shared_ptr<State>& state) {
  std::function<void()> dropped;
  {
    std::lock_guard lock(mutex_);
    std::erase(subscribers_, state);
    dropped = std::exchange(state->wake, nullptr);
  }
  // `dropped` is destroyed here, outside the lock: it may own objects whose destructors lock.
}

}  // namespace tkm
