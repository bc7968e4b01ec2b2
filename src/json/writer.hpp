#pragma once
// Appending JSON straight into one growing text: compact, or indented by two spaces per level.

#include <cstdint>
#include <string>
#include <string_view>

namespace tkm::json {

// Reserves room for a text of about `size` bytes. A large text gets transparent huge pages where
// the system offers them: first touching a fresh 40 MB buffer page by page costs more than writing it.
void reserve_output(std::string& out, std::size_t size);

class Writer {
 public:
  Writer(std::string& out, bool pretty) noexcept : out_(out), pretty_(pretty) {}

  bool pretty() const noexcept { return pretty_; }
  int depth() const noexcept { return depth_; }
  void deeper() noexcept { ++depth_; }
  void shallower() noexcept { --depth_; }
  // In the indented layout: a line feed and the indent of `level`.
  void line(int level) {
    out_ += '\n';
    out_.append(static_cast<std::size_t>(level) * 2, ' ');
  }
  void raw(char c) { out_ += c; }
  void raw(std::string_view text) { out_.append(text); }
  // '"' key '":' plus a space when indented; the key needs no escaping.
  void key(std::string_view key) {
    out_ += '"';
    out_.append(key);
    out_.append(pretty_ ? "\": " : "\":");
  }
  void string(std::string_view text);
  void unsigned_integer(std::uint64_t value);
  void signed_integer(std::int64_t value);
  void floating(double value);
  void boolean(bool value) { out_.append(value ? "true" : "false"); }
  void null() { out_.append("null"); }

 private:
  std::string& out_;
  bool pretty_;
  int depth_ = 0;
};

}  // namespace tkm::json
