/*
 * Moves console output to one thread: write() puts lines in a bounded queue, and run() swaps that
 * queue out as a batch and prints it with the mutex released, so a stalled stream blocks run() and
 * not write(). The queue, its counts and the flags are shared under mutex_. queued_ wakes run(),
 * and written_ tells flush() that a batch is out.
 */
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
    // The newline counts too: with a bound of 10 and 6 bytes queued, a line of 3 characters fits
    // and one of 4 is dropped.
    if (queued_bytes_ + line.size() > max_queued_bytes_) {
      ++dropped_;  // told once the writing thread is free
    } else {
      queued_bytes_ += line.size();
      queue_.push_back({error, std::move(line)});
    }
  }
  queued_.notify_one();
}

void ConsoleWriter::flush() {
  std::unique_lock lock(mutex_);
  // An empty queue is not enough: run() empties it before printing, and writing_ covers the batch
  // in hand.
  written_.wait(lock, [this] { return queue_.empty() && dropped_ == 0 && !writing_; });
}

void ConsoleWriter::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    queued_.wait(lock, [this] { return stopping_ || !queue_.empty() || dropped_ > 0; });
    // True only when stopping with nothing left, so lines still queued are printed first.
    if (queue_.empty() && dropped_ == 0) return;
    std::deque<Line> batch = std::exchange(queue_, {});
    queued_bytes_ = 0;
    if (const auto dropped = std::exchange(dropped_, 0); dropped > 0) {
      batch.push_back({true, "Console: " + std::to_string(dropped) + (dropped == 1 ? " line" : " lines") +
                                 " dropped (the console did not take them fast enough)\n"});
    }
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

namespace {

// Never destroyed: the process may end while the terminal is paused, and its end must not
// wait for the terminal.
ConsoleWriter& process_console() {
  static auto* writer = new ConsoleWriter(stdout, stderr);
  return *writer;
}

}  // namespace

void print_console_line(bool error, std::string line) { process_console().write(error, std::move(line)); }

void flush_console() { process_console().flush(); }

}  // namespace tkm
