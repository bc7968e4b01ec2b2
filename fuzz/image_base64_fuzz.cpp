// The strict Base64 decoder: whatever it accepts must encode back to the same text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/base64.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto decoded = tkm::base64_decode_strict(text);
  if (decoded && tkm::base64_encode(*decoded) != text) __builtin_trap();
  return 0;
}
