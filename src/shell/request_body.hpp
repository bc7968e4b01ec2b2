// Reading a command call's body whole, or failing: a body cut short is never taken for the
// whole arguments.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <optional>
#include <string>

#include "base/result.hpp"

namespace tkm::shell {

// Appends at most `most` bytes of `stream` (null: no body) to `body`, read straight into room
// made for them once, and reads the rest to its end: answers how many bytes the stream held in
// all, more than `most` when it held more (those are left out). Fails with "the body could not
// be read: <reason>" when the stream reports an error.
Result<std::uint64_t> append_request_body_up_to(GInputStream* stream, std::uint64_t most, std::string& body);

// Appends the bytes of `stream` (null: no body) up to its end to `body`. With a
// `declared_length` (the Content-Length) they are read straight into room made for them once,
// so a body read into reserved room is copied once and never regrown. Fails with "the body
// could not be read: <reason>" when the stream reports an error, and with "the body ended after
// N of M bytes" when it holds fewer or more bytes than declared; `body` then holds what was read.
Result<void> append_request_body(GInputStream* stream, std::optional<std::uint64_t> declared_length, std::string& body);

// The same into a body of its own.
Result<std::string> read_request_body(GInputStream* stream, std::optional<std::uint64_t> declared_length);

}  // namespace tkm::shell
