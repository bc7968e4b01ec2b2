// Console lines written by a thread of their own, so that a paused or slow terminal never
// holds up the threads that print them.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace tkm {

// Queued line text (newlines included) beyond which further lines are dropped.
inline constexpr std::size_t kConsoleQueueBytes = std::size_t{1} << 20;

class ConsoleWriter {
 public:
  ConsoleWriter(std::FILE* out, std::FILE* err, std::size_t max_queued_bytes = kConsoleQueueBytes);
  // Writes what is still queued, then ends the writing thread.
  ~ConsoleWriter();
  ConsoleWriter(const ConsoleWriter&) = delete;
  ConsoleWriter& operator=(const ConsoleWriter&) = delete;

  // Queues the line and returns at once; the writing thread adds the newline and writes it
  // whole to `err` when `error`, to `out` otherwise, in the order the lines were queued.
  // A line that would take the queue over its bound is dropped; once the lines queued before
  // it are written, a line on `err` says how many went: "Console: N lines dropped (...)".
  void write(bool error, std::string line);

  // Waits until every line queued so far has been written.
  void flush();

 private:
  struct Line {
    bool error;
    std::string text;
  };
  void run();

  std::FILE* const out_;
  std::FILE* const err_;
  const std::size_t max_queued_bytes_;
  std::mutex mutex_;
  std::condition_variable queued_;
  std::condition_variable written_;
  std::deque<Line> queue_;
  std::size_t queued_bytes_ = 0;
  std::size_t dropped_ = 0;
  bool writing_ = false;
  bool stopping_ = false;
  std::thread thread_;  // last: starts once the rest is ready
};

// The process's console: the overlay server's default console sink and the harness print
// through it. print_console_line queues the line for standard output or standard error and
// returns at once.
void print_console_line(bool error, std::string line);

// Waits until the lines printed so far have been written (before a process ends on purpose).
void flush_console();

}  // namespace tkm
