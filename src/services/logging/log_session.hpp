// The session log: one file per run in the per-user log directory, one line per entry,
// every entry also printed (and flushed) on standard output.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/paths.hpp"
#include "base/result.hpp"

namespace tkm {

class LogSession {
 public:
  using TimePoint = std::chrono::system_clock::time_point;
  using Clock = std::function<TimePoint()>;  // system_clock::now unless a test sets the time

  // Creates the log directory and the file "tkm_log_<YYYYmmddHHMMSS>.log" (emptied if it
  // exists), writes the header and prints "Log session started: <path>".
  static Result<std::unique_ptr<LogSession>> create(const AppPaths& paths, Clock clock = {});

  ~LogSession();
  LogSession(const LogSession&) = delete;
  LogSession& operator=(const LogSession&) = delete;

  // Appends one entry; details absent and details empty are different. Any thread.
  Result<void> log(std::string_view level, std::string_view category, std::string_view message,
                   std::optional<std::string_view> details);

  // The log path as text (invalid UTF-8 replaced by U+FFFD).
  std::string get_log_path() const;
  const std::filesystem::path& log_path() const { return log_path_; }

 private:
  LogSession(int fd, std::filesystem::path log_path, TimePoint session_start, Clock clock);

  std::mutex file_mutex_;
  int fd_;
  const std::filesystem::path log_path_;
  const TimePoint session_start_;
  const Clock clock_;
};

// Pieces of an entry, exposed for tests.
// "HH:MM:SS.mmm" (at least two digits for hours; hours do not wrap at 24); "-" before a
// negative time (a clock set back before the session start).
std::string format_elapsed(std::chrono::nanoseconds elapsed);
// Line feed -> "\n", carriage return -> "\r"; nothing else is touched.
std::string escape_log_text(std::string_view text);
// Local time with a strftime format followed by ".mmm" (milliseconds, truncated).
std::string format_local_time(LogSession::TimePoint time, const char* strftime_format, bool with_millis);

}  // namespace tkm
