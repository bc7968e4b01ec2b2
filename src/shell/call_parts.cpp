/*
 * Reads a part's place from the query of its address and gathers the parts of each call in one
 * buffer per key. part_place comes first and checks the key and both numbers on their own;
 * take_part then holds them against the stored call, appends the stream to its body and hands the
 * text out once it is full. by_key and held change together: take_part adds a call's whole size
 * when it stores the call, and erase_call takes it off again.
 */
#include "call_parts.hpp"

#include <algorithm>
#include <charconv>

#include "request_body.hpp"

namespace tkm::shell {
namespace {

bool is_key_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

// Takes "name=" and what follows up to the next '&' (or the end) off the front of `query`.
std::optional<std::string_view> take_field(std::string_view& query, std::string_view name) {
  // A query shorter than the name already fails the first comparison, so the second substr, which
  // throws when it starts past the end, is not reached then.
  if (query.substr(0, name.size()) != name || query.substr(name.size(), 1) != "=") return std::nullopt;
  query.remove_prefix(name.size() + 1);
  const std::size_t end = query.find('&');
  std::string_view value = query.substr(0, end);
  // The '&' goes with the field: "call=a&at=0&size=5" gives "a" and leaves "at=0&size=5". After
  // the last field nothing is left.
  query.remove_prefix(end == std::string_view::npos ? query.size() : end + 1);
  return value;
}

// Gives each number a single spelling: "0" and "12" pass, while "", "007", "+5", "12x" and a value
// above 64 bits are refused.
std::optional<std::uint64_t> decimal(std::string_view text) {
  std::uint64_t value = 0;
  if (text.empty() || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

void erase_call(UnfinishedCalls& calls, std::string_view key) {
  if (auto found = calls.by_key.find(key); found != calls.by_key.end()) {
    // The size is read through the iterator, so this must come before the erase that invalidates
    // it.
    calls.held -= found->second.size;
    calls.by_key.erase(found);
  }
}

// A refused part: its call is forgotten, so that none of its later parts is taken either.
Failure forget(UnfinishedCalls& calls, std::string_view key, std::string reason) {
  erase_call(calls, key);
  return failure(std::move(reason));
}

std::string bytes(std::uint64_t count) { return std::to_string(count) + " bytes"; }

}  // namespace

Result<PartPlace> part_place(std::string_view query) {
  const auto refused = [&] {
    return failure("the address names no part of a call (call=KEY&at=BYTE&size=BYTES): " + std::string(query));
  };
  std::string_view rest = query;
  // Each field is looked for only after the one before it was found, which fixes their order.
  const auto key = take_field(rest, "call");
  const auto at = key ? take_field(rest, "at") : std::nullopt;
  const auto size = at ? take_field(rest, "size") : std::nullopt;
  // A found size means the query is not empty, so back() is valid. "call=a&at=0&size=5&" also
  // leaves rest empty, and only the test of the last character refuses it.
  if (!size || !rest.empty() || query.back() == '&') return refused();
  if (key->empty() || key->size() > 64) return refused();
  for (char c : *key) {
    if (!is_key_character(c)) return refused();
  }
  const auto first = decimal(*at);
  const auto whole = decimal(*size);
  // A place equal to the size is let through because an empty body needs it: at=0&size=0.
  if (!first || !whole || *first > *whole) return refused();
  return PartPlace{std::string(*key), *first, *whole};
}

Result<std::optional<std::string>> take_part(UnfinishedCalls& calls, std::string_view name, const PartPlace& place,
                                             GInputStream* stream, std::optional<std::uint64_t> declared) {
  const std::string& key = place.call;
  const auto too_long = [&](std::uint64_t length) {
    return forget(calls, key, "a part of " + bytes(length) + " is longer than " + bytes(max_part_bytes));
  };
  // Refused before anything is read or room is made; a call already stored under this key is
  // dropped too.
  if (declared && *declared > max_part_bytes) return too_long(*declared);
  auto found = calls.by_key.find(key);
  if (place.at == 0) {
    if (found != calls.by_key.end()) return forget(calls, key, "call " + key + " was begun twice");
    if (calls.by_key.size() >= calls.max_calls) {
      return failure(std::to_string(calls.max_calls) + " calls are waiting for their parts already");
    }
    // Written as a subtraction because held plus a size near the 64-bit limit could wrap round and
    // pass. held stays within max_bytes, so the difference cannot wrap. With 1000 MiB held of
    // 1024, a call of 24 MiB fits and one of 25 does not.
    if (place.size > calls.max_bytes - calls.held) {
      return failure("its " + bytes(place.size) + " would take what calls waiting for their parts hold past " +
                     bytes(calls.max_bytes));
    }
    UnfinishedCalls::Call call{std::string(name), {}, place.size};
    // Room is made before the call is stored: if the allocation throws, by_key and held are still
    // as they were.
    call.body.reserve(static_cast<std::size_t>(place.size));
    found = calls.by_key.emplace(key, std::move(call)).first;
    calls.held += place.size;
  } else if (found == calls.by_key.end()) {
    return failure("call " + key + " has no earlier parts (the page was replaced, or an earlier part was refused)");
  }
  UnfinishedCalls::Call& call = found->second;
  // The reason is built in full before forget runs, so it may read call.name although the erase
  // then destroys the call.
  if (call.name != name) return forget(calls, key, "a part of call " + key + " names " + std::string(name) + ", not " + call.name);
  // The bytes held so far are the one place accepted next: after 1048576 bytes the part must say
  // at=1048576. A repeated or skipped part ends the call, and so does a changed size.
  if (place.size != call.size || place.at != call.body.size()) {
    return forget(calls, key, "the part at byte " + std::to_string(place.at) + " of call " + key + " (of " +
                                  bytes(place.size) + ") came where byte " + std::to_string(call.body.size()) +
                                  " of " + bytes(call.size) + " was awaited");
  }
  const auto past_the_end = [&](std::uint64_t length) {
    return forget(calls, key, "the part at byte " + std::to_string(place.at) + " of call " + key + " (" +
                                  bytes(length) + ") goes past its " + bytes(call.size));
  };
  // Cannot wrap, since at is no larger than the size. A call of 2500000 bytes with a part at
  // 2097152 has room for 402848.
  const std::uint64_t room = call.size - place.at;
  if (declared) {
    if (*declared > room) return past_the_end(*declared);
    if (auto read = append_request_body(stream, declared, call.body); !read) {
      return forget(calls, key, std::move(read).error());
    }
  } else {
    // WebKit's requests to a custom scheme declare no length: the part is read into the room it
    // may take, and one that holds more is refused.
    auto length = append_request_body_up_to(stream, std::min(room, max_part_bytes), call.body);
    if (!length) return forget(calls, key, std::move(length).error());
    // A length above the limit given to the read marks an oversized part, and the order picks the
    // reason: over max_part_bytes first, then over the room left. With room for 402848, a length
    // of 402849 fails only the second test.
    if (*length > max_part_bytes) return too_long(*length);
    if (*length > room) return past_the_end(*length);
  }
  if (call.body.size() < call.size) return std::optional<std::string>();
  // The text is moved out first, because erase_call destroys the call that `call` refers to. An
  // empty body gets here with its first part and returns an empty string, which is not the empty
  // optional of a call still waiting.
  std::string whole = std::move(call.body);
  erase_call(calls, key);
  return std::optional<std::string>(std::move(whole));
}

}  // namespace tkm::shell
