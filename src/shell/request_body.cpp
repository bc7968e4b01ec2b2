#include "request_body.hpp"

namespace tkm::shell {

Result<std::string> read_request_body(GInputStream* stream, std::optional<std::uint64_t> declared_length) {
  std::string body;
  if (stream != nullptr) {
    char buffer[16384];
    for (;;) {
      GError* error = nullptr;
      gssize n = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, &error);
      if (n < 0) {
        std::string reason = error != nullptr ? error->message : "unknown error";
        g_clear_error(&error);
        return failure("the body could not be read: " + reason);
      }
      if (n == 0) break;
      body.append(buffer, static_cast<std::size_t>(n));
    }
  }
  if (declared_length && body.size() != *declared_length) {
    return failure("the body ended after " + std::to_string(body.size()) + " of " + std::to_string(*declared_length) +
                   " bytes");
  }
  return body;
}

}  // namespace tkm::shell
