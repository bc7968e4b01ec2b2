/*
 * Opens and writes the log of one session and echoes it on standard output. create reads the clock
 * once; that start time names the file, appears in the header and is the zero from which log
 * counts elapsed time. The free functions turn times and texts into the pieces of a line and keep
 * no state. A session owns its file descriptor from construction until its destructor closes it,
 * and log holds file_mutex_ across the file write and the echo.
 */
#include "services/logging/log_session.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include <tkm/identity.hpp>

#include "base/errors.hpp"
#include "base/files.hpp"
#include "base/utf8.hpp"

namespace tkm {

namespace {

const std::string kRule(80, '=');

}  // namespace

std::string format_local_time(LogSession::TimePoint time, const char* strftime_format, bool with_millis) {
  auto since_epoch = time.time_since_epoch();
  // Rounds down, not towards zero, so the remainder is 0 to 999 ms even before 1970: -0.25 s
  // becomes -1 s and 750 ms.
  auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch - seconds).count();
  std::time_t whole = static_cast<std::time_t>(seconds.count());
  std::tm local{};
  localtime_r(&whole, &local);
  char buffer[64];
  std::size_t length = std::strftime(buffer, sizeof buffer, strftime_format, &local);
  // strftime returns 0 when the result does not fit, and the buffer is then unspecified; going by
  // the length gives an empty text instead.
  std::string text(buffer, length);
  if (with_millis) {
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%03d", static_cast<int>(millis));
    text += fraction;
  }
  return text;
}

std::string format_elapsed(std::chrono::nanoseconds elapsed) {
  // A clock set back before the session start gives a negative time: shown as "-" and its size.
  const char* sign = elapsed < std::chrono::nanoseconds::zero() ? "-" : "";
  if (*sign) elapsed = -elapsed;
  // Both are totals, reduced by the divisions below: 3,725,042 ms gives s = 3725, so 1 h, 62 % 60
  // = 2 min, 5 s and 42 ms, shown as 01:02:05.042.
  long long s = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
  long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%s%02lld:%02lld:%02lld.%03lld", sign, s / 3600, (s / 60) % 60, s % 60,
                ms % 1000);
  return buffer;
}

std::string escape_log_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += c;
    }
  }
  return out;
}

Result<std::unique_ptr<LogSession>> LogSession::create(const AppPaths& paths, Clock clock) {
  if (!clock) clock = [] { return std::chrono::system_clock::now(); };
  TimePoint start = clock();
  std::string file_name = "tkm_log_" + format_local_time(start, "%Y%m%d%H%M%S", false) + ".log";

  auto directory = app_log_dir(paths);
  if (!directory) return failure("Failed to get log directory: " + directory.error());
  if (auto made = create_dir_all(*directory); !made) return failure("Failed to create log directory: " + made.error());
  std::filesystem::path log_path = *directory / file_name;

  int fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return failure("Failed to create log file: " + os_error_text(errno));
  // The session owns fd from here, so a failed header write below closes it through the
  // destructor. The private constructor rules out make_unique.
  std::unique_ptr<LogSession> session(new LogSession(fd, log_path, start, std::move(clock)));

  std::string header;
  header += kRule + "\n";
  header += std::string(identity::product_name) + " - Session Log\n";
  header += kRule + "\n";
  header += "Session started: " + format_local_time(start, "%Y-%m-%d %H:%M:%S", true) + "\n";
  header += "Log file: " + path_text(log_path) + "\n";
  header += kRule + "\n";
  header += "\n";
  {
    std::lock_guard guard(session->file_mutex_);
    if (auto written = write_all(session->fd_, header); !written) {
      return failure("Failed to write log header: " + written.error());
    }
  }
  std::string started = "Log session started: " + path_text(log_path) + "\n";
  std::fwrite(started.data(), 1, started.size(), stdout);
  std::fflush(stdout);
  return session;
}

LogSession::LogSession(int fd, std::filesystem::path log_path, TimePoint session_start, Clock clock)
    : fd_(fd), log_path_(std::move(log_path)), session_start_(session_start), clock_(std::move(clock)) {}

LogSession::~LogSession() { ::close(fd_); }

Result<void> LogSession::log(std::string_view level, std::string_view category, std::string_view message,
                             std::optional<std::string_view> details) {
  // Read before the lock is taken, so clock_ may run on several threads at once and entries can
  // land slightly out of time order.
  TimePoint now = clock_();
  std::string line = "[" + format_local_time(now, "%H:%M:%S", true) + "] [+" + format_elapsed(now - session_start_) +
                     "] [" + std::string(level) + "] [" + escape_log_text(category) + "] " + escape_log_text(message);
  // Absent details add nothing; empty ones still add the separator.
  if (details) line += " - " + escape_log_text(*details);
  line += "\n";

  // One lock over both outputs gives them the same order of entries. A failed file write returns
  // before the echo.
  std::lock_guard guard(file_mutex_);
  if (auto written = write_all(fd_, line); !written) return failure("Failed to write log entry: " + written.error());
  // Flushed per line so that a viewer of the console sees each entry at once.
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  return {};
}

std::string LogSession::get_log_path() const { return path_text(log_path_); }

}  // namespace tkm
