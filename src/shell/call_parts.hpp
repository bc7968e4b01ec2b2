// Calls whose argument text comes in parts. The page sends a body larger than one part (a
// playlist with its pictures, tens of megabytes) as several requests to the same address, in
// order, each naming its place: ipc://localhost/<name>?call=<key>&at=<first byte>&size=<whole
// length>. The first part makes room for the whole body once; each part is read straight into
// it, so the UI thread copies at most one part at a time and nothing twice; the last part hands
// the whole text on as one call. What is held for unfinished calls is bounded, and forgotten
// when the page is replaced. No display needed.
#pragma once

#include <gio/gio.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tkm::shell {

// The largest part, and what unfinished calls may hold together (their whole declared sizes).
inline constexpr std::uint64_t max_part_bytes = std::uint64_t{1} << 20;
inline constexpr std::uint64_t max_unfinished_bytes = std::uint64_t{1} << 30;
inline constexpr std::size_t max_unfinished_calls = 16;

// Where a part belongs.
struct PartPlace {
  std::string call;  // the sender's key for the call: 1 to 64 letters, digits, '.', '_' or '-'
  std::uint64_t at = 0;  // the part's first byte in the call's body
  std::uint64_t size = 0;  // the whole body's length
};

// The place an address's query names: "call=K&at=N&size=M", in that order and nothing else;
// fails for any other query.
Result<PartPlace> part_place(std::string_view query);

// The calls whose last part has not come yet, by key, within their bounds. UI thread only.
struct UnfinishedCalls {
  struct Call {
    std::string name;
    std::string body;  // room for `size` bytes, filled up to the next part's place
    std::uint64_t size = 0;
  };
  std::map<std::string, Call, std::less<>> by_key;
  std::uint64_t held = 0;  // the declared sizes of every call in `by_key`
  std::uint64_t max_bytes = max_unfinished_bytes;
  std::size_t max_calls = max_unfinished_calls;
};

// Takes one part of command `name`, read from `stream` (whose Content-Length is `declared`,
// when the request has one): the whole body once this part completes it, nothing while parts
// are still to come. A part that does not fit what came before (no such call, another
// command, out of order, past the declared size, longer than max_part_bytes), a call beyond
// the bounds, or a body that cannot be read whole fails with the reason, and the call is
// forgotten: its later parts fail too.
Result<std::optional<std::string>> take_part(UnfinishedCalls& calls, std::string_view name, const PartPlace& place,
                                             GInputStream* stream, std::optional<std::uint64_t> declared);

}  // namespace tkm::shell
