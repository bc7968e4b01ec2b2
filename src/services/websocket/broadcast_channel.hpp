// Multi-consumer broadcast channel of shared texts (no Asio, no Beast).
//
// Every send takes one short lock, so all subscribers see the texts in one order.
// Each subscriber has its own read position over a ring of the last texts;
// a subscriber that falls more than ring-size texts behind gets `lagged` on its next
// receive, without ever slowing the sender or the other subscribers.
// Texts sent while nobody is subscribed are discarded.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tkm {

using SharedText = std::shared_ptr<const std::string>;

class BroadcastChannel;

// One receiver. Move-only; destroying it unsubscribes.
class BroadcastSubscription {
 public:
  enum class Status { text, empty, lagged, closed };
  struct Received {
    Status status = Status::empty;
    SharedText text;  // set only for Status::text
  };

  BroadcastSubscription() = default;
  BroadcastSubscription(BroadcastSubscription&&) noexcept = default;
  BroadcastSubscription& operator=(BroadcastSubscription&&) noexcept;
  BroadcastSubscription(const BroadcastSubscription&) = delete;
  BroadcastSubscription& operator=(const BroadcastSubscription&) = delete;
  ~BroadcastSubscription();

  // Takes the next text without waiting.
  Received try_receive();

  // One-shot: `wake` is called (on the sender's thread, outside the lock, or at once on
  // this thread) as soon as try_receive would return something other than `empty`.
  // A later call replaces a wake that has not fired yet.
  void on_ready(std::function<void()> wake);

  explicit operator bool() const { return core_ != nullptr; }

 private:
  friend class BroadcastChannel;
  struct State;
  BroadcastSubscription(std::shared_ptr<BroadcastChannel> channel, std::shared_ptr<State> state);
  void reset();

  std::shared_ptr<BroadcastChannel> core_;
  std::shared_ptr<State> state_;
};

class BroadcastChannel : public std::enable_shared_from_this<BroadcastChannel> {
 public:
  // `capacity` is raised to the next power of two: the ring size (100 gives 128).
  static std::shared_ptr<BroadcastChannel> create(std::size_t capacity);
  std::size_t ring_size() const { return ring_.size(); }

  // Stores the text for every current subscriber and wakes those waiting.
  // Returns the number of subscribers; 0 means the text was discarded.
  std::size_t send(SharedText text);

  BroadcastSubscription subscribe();

  // Wakes every subscriber with `closed` once it has taken what is left.
  void close();

  std::size_t subscriber_count() const;

  explicit BroadcastChannel(std::size_t ring_size);

 private:
  friend class BroadcastSubscription;
  using State = BroadcastSubscription::State;

  BroadcastSubscription::Received receive(State& state);
  void set_wake(const std::shared_ptr<State>& state, std::function<void()> wake);
  void unsubscribe(const std::shared_ptr<State>& state);
  bool ready_locked(const State& state) const;

  mutable std::mutex mutex_;
  std::vector<SharedText> ring_;
  std::uint64_t next_sequence_ = 0;  // sequence number the next send gets
  bool closed_ = false;
  std::vector<std::shared_ptr<State>> subscribers_;
};

struct BroadcastSubscription::State {
  std::uint64_t position = 0;  // sequence number of the next text to take
  std::function<void()> wake;
};

}  // namespace tkm
