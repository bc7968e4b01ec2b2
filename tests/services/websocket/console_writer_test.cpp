// The console writer: callers never wait for a stream that does not take its lines.
#include "services/websocket/console_writer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace tkm {
namespace {

// A pipe nobody reads until the test says so: a terminal paused by the user.
class PausedStream {
 public:
  PausedStream() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    read_fd_ = fds[0];
    stream_ = ::fdopen(fds[1], "w");
  }
  ~PausedStream() {
    if (stream_) std::fclose(stream_);
    ::close(read_fd_);
  }
  std::FILE* stream() { return stream_; }
  // Reads everything written so far once the writer has stopped.
  std::string read_after(ConsoleWriter& writer) {
    std::string out;
    std::thread reader([&] {
      char buffer[65536];
      for (ssize_t n; (n = ::read(read_fd_, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
    });
    writer.flush();
    std::fclose(stream_);
    stream_ = nullptr;
    reader.join();
    return out;
  }

 private:
  int read_fd_ = -1;
  std::FILE* stream_ = nullptr;
};

TEST(ConsoleWriter, LinesGoWholeToTheirStreamInOrder) {
  PausedStream out, err;
  ConsoleWriter writer(out.stream(), err.stream());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 100; ++i) writer.write(t == 3, "[WS] line " + std::to_string(t) + "-" + std::to_string(i));
    });
  }
  for (auto& thread : threads) thread.join();
  std::string out_text = out.read_after(writer);
  std::string err_text = err.read_after(writer);
  std::size_t out_lines = 0;
  for (std::size_t at = 0; (at = out_text.find("[WS] line ", at)) != std::string::npos; ++at) ++out_lines;
  EXPECT_EQ(out_lines, 300u);
  EXPECT_EQ(out_text.find("[WS] line 3-"), std::string::npos);
  EXPECT_NE(err_text.find("[WS] line 3-0\n[WS] line 3-1\n"), std::string::npos);
  EXPECT_TRUE(err_text.ends_with("[WS] line 3-99\n"));
}

TEST(ConsoleWriter, AStreamThatTakesNothingNeverHoldsTheCallers) {
  PausedStream out, err;
  ConsoleWriter writer(out.stream(), err.stream(), 64 * 1024);
  // Far more than the pipe and the queue take: the writing thread is stuck in a write long
  // before the callers are done, and they go on regardless.
  const std::string line(1000, 'x');
  for (int i = 0; i < 2000; ++i) writer.write(false, "[HTTP] " + std::to_string(i) + " " + line);
  writer.write(true, "[WS] Error: still here");
  // Once the stream is read again, what was kept comes out whole and in order.
  std::string text = out.read_after(writer);
  ASSERT_TRUE(text.starts_with("[HTTP] 0 x"));
  EXPECT_EQ(text.back(), '\n');
  std::size_t lines = 0;
  long previous = -1;
  for (std::size_t at = 0; at < text.size();) {
    auto end = text.find('\n', at);
    ASSERT_NE(end, std::string::npos);
    std::string one = text.substr(at, end - at);
    ASSERT_TRUE(one.starts_with("[HTTP] ")) << one.substr(0, 20);
    long number = std::stol(one.substr(7));
    EXPECT_GT(number, previous);
    previous = number;
    EXPECT_EQ(one.size(), 7 + std::to_string(number).size() + 1 + line.size());
    ++lines;
    at = end + 1;
  }
  // Standard error tells how many lines went, after the lines written before they were dropped.
  std::size_t kept_errors = 0;
  std::size_t dropped = 0;
  const std::string errors = err.read_after(writer);
  for (std::size_t at = 0; at < errors.size();) {
    auto end = errors.find('\n', at);
    ASSERT_NE(end, std::string::npos);
    std::string one = errors.substr(at, end - at);
    if (one == "[WS] Error: still here") {
      ++kept_errors;
    } else {
      ASSERT_TRUE(one.starts_with("Console: ") && one.ends_with(" dropped (the console did not take them fast enough)"))
          << one;
      dropped += std::stoul(one.substr(9));
    }
    at = end + 1;
  }
  EXPECT_GT(dropped, 0u);
  EXPECT_EQ(lines + kept_errors + dropped, 2001u);
}

}  // namespace
}  // namespace tkm
