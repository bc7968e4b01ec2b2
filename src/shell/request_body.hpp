// Reading a command call's body whole, or failing: a body cut short is never taken for the
// whole arguments.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <optional>
#include <string>

#include "base/result.hpp"

namespace tkm::shell {

// The bytes of `stream` (null: no body) up to its end. Fails with "the body could not be
// read: <reason>" when the stream reports an error, and with "the body ended after N of M
// bytes" when it holds fewer or more bytes than `declared_length` (the Content-Length).
Result<std::string> read_request_body(GInputStream* stream, std::optional<std::uint64_t> declared_length);

}  // namespace tkm::shell
