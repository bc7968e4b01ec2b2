// The reader's error texts, one table per source: JSON text (with positions), an already parsed
// value (keys visited in ascending byte order, the last repeated key kept) and buffered content
// (document order, repeated keys refused).
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "json/read.hpp"
#include "models/models.hpp"

namespace tkm {
namespace {

using Reader = std::function<std::string(std::string_view)>;

// Makes a reader for R over raw JSON text. Wrapping the lambda in one std::function type lets a
// single table mix rows for different records. The outcome collapses to a string, "ok" or the
// error text, and an "ok" shows only that the input was accepted: the fields of the record are not
// compared here.
template <class R>
Reader from_text() {
  return [](std::string_view text) {
    auto r = json::read<R>(text);
    return r ? std::string("ok") : r.error();
  };
}

// Works in two stages: the text becomes a json::Value, and R is then read from that value. The
// record reader never sees the text, so its errors carry no line or column, and a repeated key is
// already gone: {"startedAt":"s","startedAt":"t"} is "ok" here but a duplicate field error through
// from_text.
template <class R>
Reader from_value() {
  return [](std::string_view text) {
    auto v = json::Value::parse(text);
    // The prefix sets a failure of the first stage apart from an error of the record reader. No
    // row expects it, so a mistyped input shows up as a mismatch that names its cause.
    if (!v) return "unparsable: " + v.error();
    auto r = json::read<R>(*v);
    return r ? std::string("ok") : r.error();
  };
}

// Also works in two stages, but the value in between has to preserve more than the one from_value
// uses. The rows rely on it holding both copies of a repeated key and the document's key order,
// and json::read_buffered words some of its errors differently from json::read.
template <class R>
Reader from_buffered() {
  return [](std::string_view text) {
    // The reader needs a name of its own because it holds the error: parse_value only returns
    // false, and the text is then fetched with error_text().
    json::TextReader reader(text);
    json::Value held;
    if (!json::parse_value(reader, held, true)) return "unparsable: " + reader.error_text();
    auto r = json::read_buffered<R>(held);
    return r ? std::string("ok") : r.error();
  };
}

// One table row. The reader is part of the row, so neighbouring rows can read different records.
struct Case {
  Reader read;
  std::string input;
  // The whole expected outcome, compared exactly: "ok" for input that must be accepted, otherwise
  // the full error text including any position.
  std::string error;
};

// Uses EXPECT_EQ rather than ASSERT_EQ so that one failing row does not hide the rows after it.
// All rows fail at this same source line, so the input is streamed into the message to tell them
// apart.
void run(const std::vector<Case>& cases) {
  for (const auto& c : cases) EXPECT_EQ(c.read(c.input), c.error) << c.input;
}

// A complete deck, 46 bytes long. The trailing characters row depends on that length: with " {}"
// appended, byte 47 is the space and byte 48 the stray brace, hence column 48. Changing this text
// means recounting that column.
const std::string deck_ok = R"({"id":"a","name":"b","type":"vinyl","order":1})";

// Columns count bytes from 1. In {"id":null} the null fills bytes 7 to 10, so the error is at
// column 10. A list or map where a scalar is expected is refused before it is opened: in
// {"order":[1]} the bracket is byte 10 and the error says column 9. A bad value is reported as
// soon as it is met, so {"order":-1} gives a range error although id, name and type are missing
// too. Empty input gives column 0.
TEST(ReaderErrors, FromText) {
  const auto deck = from_text<Deck>();
  const auto record = from_text<PlayRecord>();
  const auto track = from_text<Track>();
  const auto playlist = from_text<Playlist>();
  const auto config = from_text<Config>();
  const auto overlay = from_text<OverlayConfig>();
  const auto playing = from_text<PlayingTrack>();
  const auto candidates = from_text<DeckCandidates>();
  // Some numbers need tracing. 4294967296 is one more than a u32 holds, while 18446744073709551616
  // no longer fits 64 bits and is therefore reported as floating point. The array ["fr"] gives
  // length 2, not 1, because the absent theme takes its default and reading stops at the third
  // element, which has none. In the recursion row, five bytes precede the brackets, so column 132
  // is the 127th bracket, which with the outer object makes the 128th open level.
  run({
      {deck, deck_ok, "ok"},
      {deck, "\n  " + deck_ok + "\n\n", "ok"},
      // missing, reported at the closing brace
      {deck, R"({"id":"a","name":"b","type":"vinyl"})", "missing field `order` at line 1 column 36"},
      {deck, "{}", "missing field `id` at line 1 column 2"},
      {deck, R"({"id":"a","name":"b","type":"vinyl","Order":1})", "missing field `order` at line 1 column 46"},
      {playlist, R"({"id":"a","createdAt":"c","updatedAt":"u"})", "missing field `name` at line 1 column 42"},
      {track, R"({"id":"1","title":"t","artist":"a","order":1,"isPlaying":true,"playHistory":[]})",
       "missing field `deckId` at line 1 column 79"},
      // duplicates, reported at the repeated key
      {record, R"({"startedAt":"s","startedAt":"t"})", "duplicate field `startedAt` at line 1 column 28"},
      {playlist, R"({"version":null,"version":"x"})", "duplicate field `version` at line 1 column 25"},
      // wrong types and ranges, reported at the value's last byte
      {deck, R"({"id":null})", "invalid type: null, expected a string at line 1 column 10"},
      {deck, R"({"id":"a","name":"b","type":"vinyl","order":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 54"},
      {deck, R"({"id":"a","name":"b","type":"vinyl","order":4294967295})", "ok"},
      {deck, R"({"order":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 11"},
      {deck, R"({"order":1.0})", "invalid type: floating point `1.0`, expected u32 at line 1 column 12"},
      {deck, R"({"order":1e3})", "invalid type: floating point `1000.0`, expected u32 at line 1 column 12"},
      {deck, R"({"order":"1"})", "invalid type: string \"1\", expected u32 at line 1 column 12"},
      {deck, R"({"order":[1]})", "invalid type: sequence, expected u32 at line 1 column 9"},
      {deck, R"({"order":18446744073709551616})",
       "invalid type: floating point `18446744073709552000.0`, expected u32 at line 1 column 29"},
      {track, R"({"isPlaying":1})", "invalid type: integer `1`, expected a boolean at line 1 column 14"},
      {track, R"({"playHistory":{}})", "invalid type: map, expected a sequence at line 1 column 15"},
      {playlist, R"({"tracks":null})", "invalid type: null, expected a sequence at line 1 column 14"},
      {playlist, R"({"tracks":["x"]})", "invalid type: string \"x\", expected struct Track at line 1 column 14"},
      {playlist, R"({"recordingStartTime":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 41"},
      {playlist, R"({"recordingStartTime":1.5})",
       "invalid type: floating point `1.5`, expected i64 at line 1 column 25"},
      {config, R"({"websocketPort":65536})", "invalid value: integer `65536`, expected u16 at line 1 column 22"},
      {config, R"({"websocketPort":9876.0})",
       "invalid type: floating point `9876.0`, expected u16 at line 1 column 23"},
      {config, R"({"overlay":null})", "invalid type: null, expected struct OverlayConfig at line 1 column 15"},
      {config, R"({"overlay":"x"})", "invalid type: string \"x\", expected struct OverlayConfig at line 1 column 14"},
      {overlay, R"({"titleFontSize":null})", "invalid type: null, expected u32 at line 1 column 21"},
      {candidates, R"({"deckId":"d","lastPlayed":"x"})",
       "invalid type: string \"x\", expected struct TrackCandidate at line 1 column 30"},
      {deck, "5", "invalid type: integer `5`, expected struct Deck at line 1 column 1"},
      // enumerations in both forms
      {deck, R"({"type":{"vinyl":null},"id":"a","name":"b","order":1})", "ok"},
      {deck, R"({"type":"Vinyl"})",
       "unknown variant `Vinyl`, expected one of `vinyl`, `cd`, `controller`, `software` at line 1 column 15"},
      {deck, R"({"type":{"vinyl":1}})", "invalid type: integer `1`, expected unit at line 1 column 18"},
      {deck, R"({"type":{"vinyl" null}})", "expected `:` at line 1 column 18"},
      {deck, R"({"type":{"vinyl":null,"cd":null}})", "expected value at line 1 column 21"},
      {deck, R"({"type":{}})", "expected value at line 1 column 10"},
      {deck, R"({"type":{"nope":null}})", "unknown variant `nope`, expected one of `vinyl`, `cd`, `controller`, "
                                          "`software` at line 1 column 15"},
      {deck, R"({"type":1})", "expected value at line 1 column 9"},
      {deck, R"({"type":null})", "expected value at line 1 column 9"},
      {config, R"({"theme":"Dark"})",
       "unknown variant `Dark`, expected one of `dark`, `light`, `system` at line 1 column 15"},
      {overlay, R"({"textAlign":"center"})",
       "unknown variant `center`, expected `left` or `right` at line 1 column 21"},
      // array forms, short and long
      {deck, R"(["a","b","vinyl"])", "invalid length 3, expected struct Deck with 4 elements at line 1 column 17"},
      {deck, R"(["a","b","vinyl",1,2])", "trailing characters at line 1 column 20"},
      {deck, R"(["a","b","vinyl",1,])", "trailing comma at line 1 column 20"},
      {deck, R"(["a","b","vinyl",1)", "EOF while parsing a list at line 1 column 18"},
      {record, R"(["s"])", "invalid length 1, expected struct PlayRecord with 2 elements at line 1 column 5"},
      {config, R"(["fr"])", "invalid length 2, expected struct Config with 8 elements at line 1 column 6"},
      {config, "[]", "invalid length 0, expected struct Config with 8 elements at line 1 column 2"},
      {playing, R"(["1","T","A",null,"D"])",
       "invalid length 5, expected struct PlayingTrack with 6 elements at line 1 column 22"},
      {playing, R"({"title":1,"artist":2})", "invalid type: integer `1`, expected a string at line 1 column 10"},
      // syntax, also inside skipped values
      {deck, R"({"x":[1,]})", "expected value at line 1 column 9"},
      {deck, R"({"x":{"a":1,}})", "key must be a string at line 1 column 13"},
      {deck, R"({"x":01})", "invalid number at line 1 column 7"},
      {deck, R"({"x":1e999,"id":"a","name":"b","type":"vinyl","order":1})", "ok"},
      {deck, "{\"x\":\"\\q\"}", "invalid escape at line 1 column 8"},
      {deck, deck_ok + " {}", "trailing characters at line 1 column 48"},
      {deck, "{\"x\":" + std::string(200, '['), "recursion limit exceeded at line 1 column 132"},
      {deck, "", "EOF while parsing a value at line 1 column 0"},
      {deck, "{\"id\":\"a\",\n\"name\":5}", "invalid type: integer `5`, expected a string at line 2 column 8"},
  });
}

// Most inputs repeat those of FromText to pin down where the two sources differ beyond the missing
// position. The reader can look at a whole container here: an enumeration map with no key or with
// two gets one message about a single key, where the text form says "expected value". An
// enumeration given as 1 or null is likewise described by its type.
TEST(ReaderErrors, FromParsedValue) {
  const auto deck = from_value<Deck>();
  const auto record = from_value<PlayRecord>();
  const auto playlist = from_value<Playlist>();
  const auto config = from_value<Config>();
  const auto overlay = from_value<OverlayConfig>();
  const auto playing = from_value<PlayingTrack>();
  const auto candidates = from_value<DeckCandidates>();
  // An array that is too long is reported with its full length: ["a","b","vinyl",1,2] gives length
  // 5, where the text reader stops at the fifth element and calls it trailing characters. A short
  // array still counts defaults as in the text form, so ["fr"] for Config is length 2 again.
  run({
      {deck, deck_ok, "ok"},
      {deck, R"({"id":"a","name":"b","type":"vinyl"})", "missing field `order`"},
      {playlist, R"({"id":"a","createdAt":"c","updatedAt":"u"})", "missing field `name`"},
      {record, R"({"startedAt":"s","startedAt":"t"})", "ok"},
      {deck, R"({"id":null})", "invalid type: null, expected a string"},
      {deck, R"({"order":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {deck, R"({"order":-1})", "invalid value: integer `-1`, expected u32"},
      {deck, R"({"order":1.0})", "invalid type: floating point `1.0`, expected u32"},
      {deck, R"({"order":"1"})", "invalid type: string \"1\", expected u32"},
      {playlist, R"({"recordingStartTime":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {config, R"({"websocketPort":65536})", "invalid value: integer `65536`, expected u16"},
      {config, R"({"overlay":null})", "invalid type: null, expected struct OverlayConfig"},
      {overlay, R"({"titleFontSize":null})", "invalid type: null, expected u32"},
      {candidates, R"({"deckId":"d","lastPlayed":"x"})", "invalid type: string \"x\", expected struct TrackCandidate"},
      {deck, R"({"type":{"vinyl":null},"id":"a","name":"b","order":1})", "ok"},
      {deck, R"({"type":"Vinyl"})", "unknown variant `Vinyl`, expected one of `vinyl`, `cd`, `controller`, `software`"},
      {deck, R"({"type":{"vinyl":1}})", "invalid type: integer `1`, expected unit"},
      {deck, R"({"type":{"vinyl":null,"cd":null}})", "invalid value: map, expected map with a single key"},
      {deck, R"({"type":{}})", "invalid value: map, expected map with a single key"},
      {deck, R"({"type":1})", "invalid type: integer `1`, expected string or map"},
      {deck, R"({"type":null})", "invalid type: null, expected string or map"},
      {config, R"({"theme":"Dark"})", "unknown variant `Dark`, expected one of `dark`, `light`, `system`"},
      {overlay, R"({"textAlign":"center"})", "unknown variant `center`, expected `left` or `right`"},
      {deck, R"(["a","b","vinyl"])", "invalid length 3, expected struct Deck with 4 elements"},
      {deck, R"(["a","b","vinyl",1,2])", "invalid length 5, expected fewer elements in array"},
      {record, R"(["s",null,1])", "invalid length 3, expected fewer elements in array"},
      {config, R"(["fr"])", "invalid length 2, expected struct Config with 8 elements"},
      {playing, R"(["1","T","A",null,"D"])", "invalid length 5, expected struct PlayingTrack with 6 elements"},
      // keys are visited in ascending byte order: "artist" before "title"
      {playing, R"({"title":1,"artist":2})", "invalid type: integer `2`, expected a string"},
      {deck, "\"x\"", "invalid type: string \"x\", expected struct Deck"},
  });
}

// A smaller table for what sets buffered content apart. The same five-element deck array has a
// third wording here, "expected 4 elements in sequence", which names the size of the record. The
// enumeration messages match those of a parsed value, and no error has a position.
TEST(ReaderErrors, FromBufferedContent) {
  const auto deck = from_buffered<Deck>();
  const auto record = from_buffered<PlayRecord>();
  const auto playing = from_buffered<PlayingTrack>();
  const auto candidates = from_buffered<DeckCandidates>();
  // An optional element of the array form may be null but may not be left off:
  // ["d",null,null,null] reads as DeckCandidates, while ["s"] is too short for PlayRecord even
  // though the object form accepts a missing endedAt.
  run({
      {deck, deck_ok, "ok"},
      {deck, R"({"id":"a","name":"b","type":"vinyl"})", "missing field `order`"},
      {record, R"({"startedAt":"s","startedAt":"t"})", "duplicate field `startedAt`"},
      {deck, R"({"order":1.5})", "invalid type: floating point `1.5`, expected u32"},
      {deck, R"({"type":{"vinyl":null,"cd":null}})", "invalid value: map, expected map with a single key"},
      {deck, R"({"type":true})", "invalid type: boolean `true`, expected string or map"},
      {deck, R"(["a","b","vinyl",1,2])", "invalid length 5, expected 4 elements in sequence"},
      {record, R"(["s",null,1])", "invalid length 3, expected 2 elements in sequence"},
      {record, R"(["s"])", "invalid length 1, expected struct PlayRecord with 2 elements"},
      {candidates, R"(["d",null,null,null])", "ok"},
      // document order: "title" comes first
      {playing, R"({"title":1,"artist":2})", "invalid type: integer `1`, expected a string"},
  });
}

}  // namespace
}  // namespace tkm
