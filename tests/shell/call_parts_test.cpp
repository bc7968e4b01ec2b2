/*
 * Checks how a request body sent in pieces is put back together: the address query is parsed into
 * a place (key, first byte, total size), and the bytes at that place are added to the call waiting
 * under that key. The tests drive this through take(), which wraps the bytes in a GIO memory
 * stream and flattens the result into one comparable string. State lives in an UnfinishedCalls
 * that the caller owns, so the parts of one call must go to the same object in byte order. Both
 * endings, completion and refusal, must leave that object empty, and its limits apply to the sizes
 * calls announce.
 */
#include "call_parts.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tkm::shell {
namespace {

// The query is matched as one fixed shape, so the same fields in another order, a further field or
// a trailing ampersand make it no place at all rather than a partly read one.
TEST(PartPlace, IsReadFromTheAddressQueryOnlyInItsOwnShape) {
  struct Case {
    std::string query;
    std::optional<PartPlace> place;
  };
  // The numbers have edges of their own: at may equal size (3 and 3) but not pass it (4 and 3), a
  // sign or leading zero is refused, and 18446744073709551616 is 2^64, one more than a 64-bit
  // unsigned integer holds. A key of 65 characters or one with a percent escape is refused too.
  const Case cases[] = {
      {"call=p1.w-7_x&at=0&size=10", PartPlace{"p1.w-7_x", 0, 10}},
      {"call=k&at=1048576&size=2097152", PartPlace{"k", 1048576, 2097152}},
      {"call=k&at=3&size=3", PartPlace{"k", 3, 3}},
      {"", std::nullopt},
      {"call=&at=0&size=1", std::nullopt},
      {"call=k&size=1&at=0", std::nullopt},
      {"call=k&at=0&size=1&more=1", std::nullopt},
      {"call=k&at=0&size=1&", std::nullopt},
      {"call=k&at=01&size=2", std::nullopt},
      {"call=k&at=-1&size=2", std::nullopt},
      {"call=k&at=+1&size=2", std::nullopt},
      {"call=k&at=4&size=3", std::nullopt},
      {"call=k&at=0&size=18446744073709551616", std::nullopt},
      {"call=a%2Fb&at=0&size=1", std::nullopt},
      {"call=" + std::string(65, 'k') + "&at=0&size=1", std::nullopt},
  };
  for (const Case& c : cases) {
    auto place = part_place(c.query);
    if (!c.place) {
      // An assertion that stops the test, because error() on the next line may be read only when
      // there is no value.
      ASSERT_FALSE(place) << c.query;
      EXPECT_EQ(place.error(), "the address names no part of a call (call=KEY&at=BYTE&size=BYTES): " + c.query);
      continue;
    }
    ASSERT_TRUE(place) << c.query << ": " << place.error();
    EXPECT_EQ(place->call, c.place->call);
    EXPECT_EQ(place->at, c.place->at);
    EXPECT_EQ(place->size, c.place->size);
  }
}

// The bytes are copied and the stream frees the copy with g_free, so the view's owner may go away
// first. The length is passed explicitly, so zero bytes inside the data do not end it.
GInputStream* memory_stream(std::string_view bytes) {
  return g_memory_input_stream_new_from_data(g_memdup2(bytes.data(), bytes.size()), static_cast<gssize>(bytes.size()),
                                             g_free);
}

// One request of a call in parts and what the shell makes of it: "whole:<body>" once the call
// is complete, "more" while parts are awaited, or the error text.
struct Part {
  std::string name;
  std::string key;
  std::uint64_t at;
  std::uint64_t size;
  std::string bytes;
  std::string outcome;
  std::optional<std::uint64_t> declared = std::nullopt;  // the bytes' length unless given
  // Stands for a request without a length; it wins over declared, which is then ignored.
  bool no_length = false;
};

// Plays one request against calls and never looks at part.outcome, so a caller may leave that text
// empty and state its expectation elsewhere.
std::string take(UnfinishedCalls& calls, const Part& part) {
  GInputStream* stream = memory_stream(part.bytes);
  // Without an explicit declared value the true length is sent, so a case gives one just to make
  // the two disagree, as with 4 declared for the 2 bytes "ab".
  const std::optional<std::uint64_t> declared =
      part.no_length ? std::nullopt : std::optional<std::uint64_t>(part.declared.value_or(part.bytes.size()));
  auto taken = take_part(calls, part.name, PartPlace{part.key, part.at, part.size}, stream, declared);
  g_object_unref(stream);
  // The result has two layers: the outer one holds an error or a success, the inner one is empty
  // while more parts are due. An empty whole body would still give "whole:" and not "more".
  if (!taken) return taken.error();
  return *taken ? "whole:" + **taken : "more";
}

TEST(CallParts, AreJoinedInOrderAndAnythingOutOfPlaceEndsTheCall) {
  // One byte over the limit for a part, 1048577 bytes, which is the number the refusals below must
  // quote.
  const std::string big(max_part_bytes + 1, 'x');
  struct Case {
    std::string what;
    std::vector<Part> parts;
  };
  // In the first case 4, 2 and 2 bytes fill the announced 8, so the third part returns the body.
  // In the out-of-order case 2 bytes have come when byte 4 arrives; that refusal drops the call,
  // so even the right part at byte 2 then finds nothing to continue. Each case ends with its calls
  // complete or refused, which the emptiness checks after the loop rely on.
  const std::vector<Case> cases = {
      {"three parts in order",
       {{"save_playlist", "a", 0, 8, "{\"p\"", "more"}, {"save_playlist", "a", 4, 8, ":1", "more"},
        {"save_playlist", "a", 6, 8, "2}", "whole:{\"p\":12}"}}},
      {"one part that is the whole call", {{"log_info", "b", 0, 2, "{}", "whole:{}"}}},
      {"two calls at once, each whole",
       {{"save_playlist", "c", 0, 4, "[1", "more"}, {"save_autosave", "d", 0, 4, "[2", "more"},
        {"save_autosave", "d", 2, 4, "2]", "whole:[22]"}, {"save_playlist", "c", 2, 4, "1]", "whole:[11]"}}},
      {"a part out of order, then the call's next part",
       {{"save_playlist", "e", 0, 8, "ab", "more"},
        {"save_playlist", "e", 4, 8, "ef", "the part at byte 4 of call e (of 8 bytes) came where byte 2 of 8 bytes was awaited"},
        {"save_playlist", "e", 2, 8, "cd",
         "call e has no earlier parts (the page was replaced, or an earlier part was refused)"}}},
      {"a later part naming another size",
       {{"save_playlist", "f", 0, 8, "ab", "more"},
        {"save_playlist", "f", 2, 9, "cd", "the part at byte 2 of call f (of 9 bytes) came where byte 2 of 8 bytes was awaited"}}},
      {"a part of another command",
       {{"save_playlist", "g", 0, 4, "ab", "more"},
        {"save_autosave", "g", 2, 4, "cd", "a part of call g names save_autosave, not save_playlist"}}},
      {"a part past the declared size",
       {{"save_playlist", "h", 0, 4, "ab", "more"},
        {"save_playlist", "h", 2, 4, "cde", "the part at byte 2 of call h (3 bytes) goes past its 4 bytes"}}},
      {"a call begun twice",
       {{"save_playlist", "i", 0, 4, "ab", "more"}, {"save_playlist", "i", 0, 4, "ab", "call i was begun twice"}}},
      {"a part cut short",
       {{"save_playlist", "j", 0, 8, "ab", "the body ended after 2 of 4 bytes", std::uint64_t{4}},
        {"save_playlist", "j", 2, 8, "cd", "call j has no earlier parts (the page was replaced, or an earlier part was refused)"}}},
      {"parts of no declared length",
       {{"save_playlist", "k", 0, 4, "ab", "more", std::nullopt, true},
        {"save_playlist", "k", 2, 4, "cd", "whole:abcd", std::nullopt, true}}},
      {"a part of no declared length past the declared size",
       {{"save_playlist", "k", 0, 4, "ab", "more", std::nullopt, true},
        {"save_playlist", "k", 2, 4, "cde", "the part at byte 2 of call k (3 bytes) goes past its 4 bytes", std::nullopt, true}}},
      {"a part longer than a part may be",
       {{"save_playlist", "l", 0, big.size(), big, "a part of 1048577 bytes is longer than 1048576 bytes"}}},
      {"a part of no declared length longer than a part may be",
       {{"save_playlist", "l", 0, big.size() + 1, big, "a part of 1048577 bytes is longer than 1048576 bytes",
         std::nullopt, true}}},
  };
  for (const Case& c : cases) {
    // Fresh for each case, so keys such as k and l can be used again without meeting leftovers.
    UnfinishedCalls calls;
    for (const Part& part : c.parts) EXPECT_EQ(take(calls, part), part.outcome) << c.what;
    // Whole or refused, nothing of the call is held any more.
    EXPECT_TRUE(calls.by_key.empty()) << c.what;
    // The byte count is kept apart from the map, so it is checked too: a count left behind would
    // shrink the room for later calls.
    EXPECT_EQ(calls.held, 0u) << c.what;
  }
}

TEST(CallParts, ArePutStraightIntoRoomMadeOnceForTheWholeBody) {
  UnfinishedCalls calls;
  const std::string first(1000, 'a');
  ASSERT_EQ(take(calls, {"save_playlist", "k", 0, 3000, first, "more"}), "more");
  const UnfinishedCalls::Call& call = calls.by_key.at("k");
  // Only 1000 bytes have come, yet there is already room for the announced 3000.
  EXPECT_GE(call.body.capacity(), 3000u);
  // If the body had to grow into a new allocation, this address would change; the later comparison
  // uses that to detect a reallocation.
  const char* room = call.body.data();
  ASSERT_EQ(take(calls, {"save_playlist", "k", 1000, 3000, std::string(1000, 'b'), "more"}), "more");
  EXPECT_EQ(calls.by_key.at("k").body.data(), room);
  EXPECT_EQ(take(calls, {"save_playlist", "k", 2000, 3000, std::string(1000, 'c'), ""}),
            "whole:" + first + std::string(1000, 'b') + std::string(1000, 'c'));
}

TEST(CallParts, HoldNoMoreThanTheirBoundsAllow) {
  UnfinishedCalls calls;
  calls.max_calls = 2;
  calls.max_bytes = 100;
  // One byte arrives, but the announced 60 are counted as held.
  EXPECT_EQ(take(calls, {"save_playlist", "a", 0, 60, "x", ""}), "more");
  // 60 + 41 is 101, one past the limit; the 40 tried next makes exactly 100 and is accepted.
  EXPECT_EQ(take(calls, {"save_autosave", "b", 0, 41, "x", ""}),
            "its 41 bytes would take what calls waiting for their parts hold past 100 bytes");
  EXPECT_EQ(take(calls, {"save_autosave", "b", 0, 40, "x", ""}), "more");
  // Two more bytes would also break the byte limit, so the text shows that the number of calls is
  // checked first.
  EXPECT_EQ(take(calls, {"save_config", "c", 0, 2, "x", ""}), "2 calls are waiting for their parts already");
  EXPECT_EQ(calls.held, 100u);
  // A call that ends makes room for the next.
  EXPECT_EQ(take(calls, {"save_autosave", "b", 1, 40, std::string(39, 'y'), ""}), "whole:x" + std::string(39, 'y'));
  // A call complete in its first part still needs a free slot and room, here 60 + 2 of 100, and
  // gives both back at once.
  EXPECT_EQ(take(calls, {"save_config", "c", 0, 2, "{}", ""}), "whole:{}");
  EXPECT_EQ(calls.held, 60u);
}

}  // namespace
}  // namespace tkm::shell
