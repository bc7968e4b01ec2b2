#pragma once
// Reading records from a value already held in memory: a parsed json::Value (object members in
// ascending key order, each key once) or buffered content (members in document order, repeated keys
// kept). Errors carry no position.

#include <string>
#include <string_view>

namespace tkm::json {

class Value;

class TreeReader {
 public:
  explicit TreeReader(bool buffered) noexcept : buffered_(buffered) {}

  bool buffered() const noexcept { return buffered_; }
  bool fail(std::string message) {
    if (!failed_) {
      failed_ = true;
      message_ = std::move(message);
    }
    return false;
  }
  // "invalid type: {found}, expected {expected}"
  bool invalid_type(const Value& found, std::string_view expected);
  const std::string& error_text() const noexcept { return message_; }

 private:
  bool buffered_;
  bool failed_ = false;
  std::string message_;
};

}  // namespace tkm::json
