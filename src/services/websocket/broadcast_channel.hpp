// Multi-consumer broadcast channel of shared texts (no Asio, no Beast).
//
// Every send takes one short lock, so all subscribers see the texts in one order.
// Each subscriber has its own read position over the texts the channel holds. A text is freed
// as soon as every subscriber has taken it; the channel never holds, the newest text apart,
// more than `max_bytes` bytes of texts: when a send goes over the bound the oldest texts go,
// and a subscriber that had not taken them gets `lagged` on its next receive, without ever
// slowing the sender or the other subscribers.
// Texts sent while nobody is subscribed are discarded, except the kept ones: the channel has a
// few slots, each keeping the newest text sent for it, and a new subscriber takes what the slots
// keep (in slot order) before anything sent after it subscribed: its greeting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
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
  // What the channel holds: texts some subscriber has not taken yet.
  struct Held {
    std::size_t texts = 0;
    std::size_t bytes = 0;
  };

  static std::shared_ptr<BroadcastChannel> create(std::size_t max_bytes, std::size_t greeting_slots = 0);

  // Stores the text for every current subscriber and wakes those waiting.
  // Returns the number of subscribers; 0 means the text was discarded.
  std::size_t send(SharedText text);
  // Keeps the text in the greeting slot (in place of the one it kept), then sends it as `send`.
  std::size_t send_kept(std::size_t slot, SharedText text);

  BroadcastSubscription subscribe();

  // Wakes every subscriber with `closed` once it has taken what is left.
  void close();

  std::size_t subscriber_count() const;
  Held held() const;
  std::size_t max_bytes() const { return max_bytes_; }

  BroadcastChannel(std::size_t max_bytes, std::size_t greeting_slots);

 private:
  friend class BroadcastSubscription;
  using State = BroadcastSubscription::State;

  BroadcastSubscription::Received receive(State& state);
  void set_wake(const std::shared_ptr<State>& state, std::function<void()> wake);
  void unsubscribe(const std::shared_ptr<State>& state);
  bool ready_locked(const State& state) const;
  // Frees the texts every subscriber has taken; the caller destroys them outside the lock.
  void release_taken_locked(std::vector<SharedText>& released);
  void drop_oldest_locked(std::vector<SharedText>& released);
  std::size_t send_locked(SharedText text, std::vector<std::function<void()>>& wakes,
                          std::vector<SharedText>& released);

  const std::size_t max_bytes_;
  mutable std::mutex mutex_;
  std::deque<SharedText> texts_;     // sequence numbers first_sequence_ .. next_sequence_ - 1
  std::uint64_t first_sequence_ = 0;  // sequence number of texts_.front()
  std::uint64_t next_sequence_ = 0;   // sequence number the next send gets
  std::size_t held_bytes_ = 0;
  bool closed_ = false;
  std::vector<std::shared_ptr<State>> subscribers_;
  std::vector<SharedText> greeting_;  // one per slot; empty until sent
};

struct BroadcastSubscription::State {
  std::vector<SharedText> greeting;  // what the slots kept when it subscribed, taken first
  std::size_t greeting_taken = 0;
  std::uint64_t position = 0;  // sequence number of the next text to take
  std::function<void()> wake;
};

}  // namespace tkm
