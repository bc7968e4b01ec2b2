#include "services/websocket/console_writer.hpp"

#include <utility>

namespace tkm {

ConsoleWriter::ConsoleWriter(std::FILE* out, std::FILE* err, std::size_t max_queued_bytes)
    : out_(out), err_(err), max_queued_bytes_(max_queued_bytes), thread_([this] { run(); }) {}

ConsoleWriter::~ConsoleWriter() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  queued_.notify_all();
  thread_.join();
}

void ConsoleWriter::write(bool error, std::string line) {
  line.push_back('\n');
  {
    std::lock_guard lock(mutex_);
    if (queued_bytes_ + line.size() > max_queued_bytes_) {
      ++dropped_;
      return;
    }
    queued_bytes_ += line.size();
    queue_.push_back({error, std::move(line)});
  }
  queued_.notify_one();
}

void ConsoleWriter::flush() {
  std::unique_lock lock(mutex_);
  written_.wait(lock, [this] { return queue_.empty() && !writing_; });
}

std::size_t ConsoleWriter::dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

void ConsoleWriter::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    queued_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;
    std::deque<Line> batch = std::exchange(queue_, {});
    queued_bytes_ = 0;
    writing_ = true;
    lock.unlock();
    for (const auto& line : batch) {
      std::FILE* stream = line.error ? err_ : out_;
      std::fwrite(line.text.data(), 1, line.text.size(), stream);
      std::fflush(stream);  // keeps the order of lines across the two streams
    }
    lock.lock();
    writing_ = false;
    written_.notify_all();
  }
}

}  // namespace tkm
