/*
 * Hands each text to many receivers at their own pace by numbering the texts. A send appends at
 * next_sequence_, drops from the front what exceeds the bound and collects the pending wakes; a
 * receive gives out the greeting first, then the text at the subscriber's position. mutex_ guards
 * this state, and the _locked methods need it held by their caller. Wakes are called after it is
 * released. A receiver calls try_receive until it gets empty, then on_ready, and starts again when
 * woken.
 */
#include "broadcast_channel.hpp"

#include <algorithm>
#include <utility>

namespace tkm {

BroadcastSubscription::BroadcastSubscription(std::shared_ptr<BroadcastChannel> channel,
                                             std::shared_ptr<State> state)
    : core_(std::move(channel)), state_(std::move(state)) {}

BroadcastSubscription& BroadcastSubscription::operator=(BroadcastSubscription&& other) noexcept {
  if (this != &other) {
    // Leaves the old channel first; otherwise its subscriber list would keep the old state, whose
    // position would hold texts back.
    reset();
    core_ = std::move(other.core_);
    state_ = std::move(other.state_);
  }
  return *this;
}

BroadcastSubscription::~BroadcastSubscription() { reset(); }

void BroadcastSubscription::reset() {
  // Both pointers are null after a move or a reset, so a second call does nothing. core_ keeps the
  // channel alive during the call.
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
    // try_receive would answer closed here, which counts as ready, so the wake is due at once.
    if (wake) wake();
    return;
  }
  core_->set_wake(state_, std::move(wake));
}

BroadcastChannel::BroadcastChannel(std::size_t max_bytes, std::size_t greeting_slots)
    : max_bytes_(max_bytes), greeting_(greeting_slots) {}

std::shared_ptr<BroadcastChannel> BroadcastChannel::create(std::size_t max_bytes, std::size_t greeting_slots) {
  // Shared ownership is required: subscribe calls shared_from_this, which throws on a channel no
  // shared_ptr owns.
  return std::make_shared<BroadcastChannel>(max_bytes, greeting_slots);
}

std::size_t BroadcastChannel::send_locked(SharedText text, std::vector<std::function<void()>>& wakes,
                                          std::vector<SharedText>& released) {
  const std::size_t receivers = subscribers_.size();
  if (receivers == 0 || closed_) return 0;
  // The size is read before the move below empties the pointer; text must not be null.
  held_bytes_ += text->size();
  texts_.push_back(std::move(text));
  ++next_sequence_;
  drop_oldest_locked(released);
  for (auto& subscriber : subscribers_) {
    // Taking the wake out makes it one-shot: the subscriber must call on_ready again for the next
    // one.
    if (subscriber->wake) wakes.push_back(std::exchange(subscriber->wake, nullptr));
  }
  return receivers;
}

std::size_t BroadcastChannel::send(SharedText text) {
  std::vector<std::function<void()>> wakes;
  std::vector<SharedText> released;  // destroyed after the lock is let go
  std::size_t receivers = 0;
  {
    std::lock_guard lock(mutex_);
    receivers = send_locked(std::move(text), wakes, released);
  }
  // Called without the lock because a wake may call try_receive or on_ready, which take it. One
  // can still fire just after its subscriber has left on another thread.
  for (auto& wake : wakes) wake();
  return receivers;
}

std::size_t BroadcastChannel::send_kept(std::size_t slot, SharedText text) {
  std::vector<std::function<void()>> wakes;
  std::vector<SharedText> released;
  std::size_t receivers = 0;
  {
    std::lock_guard lock(mutex_);
    // Under the one lock with the send: a subscriber takes either this text in its greeting
    // or the text that it replaces followed by this one, never both nor neither.
    released.push_back(std::exchange(greeting_.at(slot), text));
    receivers = send_locked(std::move(text), wakes, released);
  }
  for (auto& wake : wakes) wake();
  return receivers;
}

void BroadcastChannel::drop_oldest_locked(std::vector<SharedText>& released) {
  // The newest text stays whatever its size: a single large message still goes out.
  while (held_bytes_ > max_bytes_ && texts_.size() > 1) {
    // With a bound of 10, texts of 4 and 2 bytes (numbers 0 and 1) and a new one of 5 make 11:
    // number 0 goes, 7 bytes stay and first_sequence_ is 1. A subscriber still at position 0 has
    // lagged.
    held_bytes_ -= texts_.front()->size();
    released.push_back(std::move(texts_.front()));
    texts_.pop_front();
    ++first_sequence_;
  }
}

void BroadcastChannel::release_taken_locked(std::vector<SharedText>& released) {
  // Starting from next_sequence_ frees everything when nobody is subscribed. A lagged subscriber's
  // position lies below first_sequence_, so nothing is freed here until it unsubscribes.
  std::uint64_t oldest_wanted = next_sequence_;
  for (const auto& subscriber : subscribers_) oldest_wanted = std::min(oldest_wanted, subscriber->position);
  while (first_sequence_ < oldest_wanted) {
    held_bytes_ -= texts_.front()->size();
    released.push_back(std::move(texts_.front()));
    texts_.pop_front();
    ++first_sequence_;
  }
}

BroadcastSubscription BroadcastChannel::subscribe() {
  auto state = std::make_shared<State>();
  state->greeting.reserve(greeting_.size());
  {
    std::lock_guard lock(mutex_);
    for (const auto& kept : greeting_) {
      if (kept) state->greeting.push_back(kept);
    }
    // Set under the same lock as the greeting copy, so no send can fall between the two and be
    // missed or taken twice.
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

BroadcastChannel::Held BroadcastChannel::held() const {
  std::lock_guard lock(mutex_);
  return {texts_.size(), held_bytes_};
}

bool BroadcastChannel::ready_locked(const State& state) const {
  // Must match receive: true exactly when that would return something other than empty, lagged
  // included.
  return closed_ || state.greeting_taken < state.greeting.size() || state.position != next_sequence_;
}

BroadcastSubscription::Received BroadcastChannel::receive(State& state) {
  using Status = BroadcastSubscription::Status;
  std::vector<SharedText> released;  // declared before the lock: freed after it is let go
  std::lock_guard lock(mutex_);
  if (state.greeting_taken < state.greeting.size()) {
    SharedText text = std::move(state.greeting[state.greeting_taken++]);
    if (state.greeting_taken == state.greeting.size()) {
      // Only moved-out pointers are left; the swap frees their storage after the lock and leaves
      // an empty greeting, so later calls go on to the texts.
      released.swap(state.greeting);
      state.greeting_taken = 0;
    }
    return {Status::text, std::move(text)};
  }
  if (state.position == next_sequence_) {
    return {closed_ ? Status::closed : Status::empty, nullptr};
  }
  // The oldest text it has not taken went over a bound.
  if (state.position < first_sequence_) return {Status::lagged, nullptr};
  // With first_sequence_ 5 and position 7 this is texts_[2]. The lagged return above leaves the
  // position alone, so such a subscriber gets lagged every time.
  SharedText text = texts_[state.position - first_sequence_];
  const bool was_oldest = state.position == first_sequence_;
  ++state.position;
  // Only taking the front text can free anything: while it is held, some subscriber has yet to
  // take it.
  if (was_oldest) release_taken_locked(released);
  return {Status::text, std::move(text)};
}

void BroadcastChannel::set_wake(const std::shared_ptr<State>& state, std::function<void()> wake) {
  {
    std::lock_guard lock(mutex_);
    // Checked under the lock that sends take, so a text arriving between an empty receive and this
    // call fires the wake at once instead of being missed.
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
  std::vector<SharedText> released;
  {
    std::lock_guard lock(mutex_);
    std::erase(subscribers_, state);
    dropped = std::exchange(state->wake, nullptr);
    // The one leaving may have been the last to want the oldest texts.
    release_taken_locked(released);
  }
  // `dropped` and `released` are destroyed here, outside the lock: the wake may own objects
  // whose destructors lock.
}

}  // namespace tkm
