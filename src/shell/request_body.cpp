/*
 * Reads a request body from a GIO stream with blocking reads and turns a broken or wrongly sized
 * one into a Failure. read_request_body wraps append_request_body, which hands a declared length
 * to append_request_body_up_to and compares the counts, or else grows the body block by block
 * until the stream ends.
 */
#include "request_body.hpp"

#include <array>

namespace tkm::shell {
namespace {

// Takes over `error`: the message is copied before the error is freed, so the caller must not
// touch it afterwards.
Failure read_failure(GError* error) {
  std::string reason = error != nullptr ? error->message : "unknown error";
  g_clear_error(&error);
  return failure("the body could not be read: " + reason);
}

Failure length_failure(std::uint64_t read, std::uint64_t declared) {
  return failure("the body ended after " + std::to_string(read) + " of " + std::to_string(declared) + " bytes");
}

// Reads `stream` to its end; the number of bytes there were.
Result<std::uint64_t> count_rest(GInputStream* stream) {
  // The surplus is only counted, so this one buffer is overwritten on each pass and memory stays
  // constant.
  std::array<char, 4096> scratch;
  std::uint64_t count = 0;
  for (;;) {
    GError* error = nullptr;
    const gssize n = g_input_stream_read(stream, scratch.data(), scratch.size(), nullptr, &error);
    if (n < 0) return read_failure(error);
    if (n == 0) return count;
    count += static_cast<std::uint64_t>(n);
  }
}

}  // namespace

Result<std::uint64_t> append_request_body_up_to(GInputStream* stream, std::uint64_t most, std::string& body) {
  if (stream == nullptr) return std::uint64_t{0};
  const std::size_t start = body.size();
  body.resize(start + static_cast<std::size_t>(most));
  gsize got = 0;
  GError* error = nullptr;
  const bool read = g_input_stream_read_all(stream, body.data() + start, static_cast<gsize>(most), &got, nullptr, &error);
  // `got` is also set when the read fails, so trimming before the check keeps the bytes that
  // arrived and drops the unused filler.
  body.resize(start + got);
  if (!read) return read_failure(error);
  // A successful read stops short only at the end of the stream; a full one says nothing about
  // what follows, so the rest is counted.
  if (got < most) return std::uint64_t{got};
  auto rest = count_rest(stream);
  if (!rest) return std::move(rest).failure();
  // With `most` 10 and a stream of 13 bytes, the body gains 10 and the answer is 13.
  return got + *rest;
}

Result<void> append_request_body(GInputStream* stream, std::optional<std::uint64_t> declared_length, std::string& body) {
  // A declared length of 0 takes this branch too: a null stream passes, while a single byte fails
  // as "1 of 0 bytes".
  if (declared_length) {
    auto held = append_request_body_up_to(stream, *declared_length, body);
    if (!held) return std::move(held).failure();
    if (*held != *declared_length) return length_failure(*held, *declared_length);
    return {};
  }
  if (stream == nullptr) return {};
  // No length declared: read in blocks straight into the body, which grows as it must.
  constexpr std::size_t block = 64 * 1024;
  for (;;) {
    const std::size_t filled = body.size();
    body.resize(filled + block);
    GError* error = nullptr;
    const gssize n = g_input_stream_read(stream, body.data() + filled, block, nullptr, &error);
    // Cuts the block back to what was read; the -1 of an error counts as 0, so no filler is left
    // in the body on any exit.
    body.resize(filled + static_cast<std::size_t>(n > 0 ? n : 0));
    if (n < 0) return read_failure(error);
    if (n == 0) return {};
  }
}

Result<std::string> read_request_body(GInputStream* stream, std::optional<std::uint64_t> declared_length) {
  std::string body;
  auto read = append_request_body(stream, declared_length, body);
  if (!read) return std::move(read).failure();
  return body;
}

}  // namespace tkm::shell
