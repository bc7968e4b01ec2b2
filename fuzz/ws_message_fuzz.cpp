// WsMessage::from_json on arbitrary frames: no crash, bounded nesting, and every accepted message
// writes and reads back as an equal message.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "models/ws_message.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto message = tkm::WsMessage::from_json(text);
  if (!message) {
    if (message.error().find(" at line ") == std::string::npos) __builtin_trap();
    return 0;
  }
  const std::string written = tkm::to_json(*message);
  auto again = tkm::WsMessage::from_json(written);
  if (!again || !(*again == *message) || tkm::to_json(*again) != written) __builtin_trap();
  return 0;
}
