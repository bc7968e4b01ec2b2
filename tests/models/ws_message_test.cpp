// The overlay wire message: written form, reading in both key orders, and its error texts.
#include <gtest/gtest.h>

#include "models/ws_message.hpp"

namespace tkm {
namespace {

// Gives "ok" for text that is accepted, so one table can hold both refused and accepted input.
std::string read_error(std::string_view text) {
  auto r = WsMessage::from_json(text);
  return r ? std::string("ok") : r.error();
}

// Reads and writes again, so differently spelled inputs can be compared by their one written form.
// The "error: " prefix keeps a refusal from matching any expected JSON and shows its reason in the
// failure output.
std::string reread(std::string_view text) {
  auto r = WsMessage::from_json(text);
  return r ? to_json(*r) : "error: " + r.error();
}

// Pins the exact bytes, including how a missing value is written, which differs by message:
// SAVE_RESULT writes null for an absent message and keeps an empty one as "", while the track and
// candidate payloads drop the key.
TEST(WsMessage, WrittenForms) {
  EXPECT_EQ(to_json(WsMessage{WsMessage::RecordingStatus{true}}),
            R"({"type":"RECORDING_STATUS","payload":{"is_recording":true}})");
  EXPECT_EQ(to_json(WsMessage{WsMessage::SaveResult{true, std::nullopt}}),
            R"({"type":"SAVE_RESULT","payload":{"success":true,"message":null}})");
  EXPECT_EQ(to_json(WsMessage{WsMessage::SaveResult{false, ""}}),
            R"({"type":"SAVE_RESULT","payload":{"success":false,"message":""}})");
  EXPECT_EQ(to_json(WsMessage{WsMessage::CommandRefused{"TOGGLE_DECK", "16 commands waiting for the interface"}}),
            R"({"type":"COMMAND_REFUSED","payload":{"command":"TOGGLE_DECK","reason":"16 commands waiting for the interface"}})");
  // A message without fields still gets an empty payload object, so the written form has both keys
  // in this case too.
  EXPECT_EQ(to_json(WsMessage{WsMessage::GetDecksConfig{}}), R"({"type":"GET_DECKS_CONFIG","payload":{}})");
  EXPECT_EQ(to_json(WsMessage{WsMessage::DecksConfig{}}), R"({"type":"DECKS_CONFIG","payload":{"decks":[]}})");
  // The fourth value is absent and its key is missing from the text, while deckName and qrCodeUrl
  // follow in their usual order.
  EXPECT_EQ(to_json(WsMessage{WsMessage::PlayingUpdate{{PlayingTrack{"1", "T", "A", std::nullopt, "D", "q"}}}}),
            R"({"type":"PLAYING_UPDATE","payload":{"tracks":[{"id":"1","title":"T","artist":"A","deckName":"D","qrCodeUrl":"q"}]}})");
  // The inner DeckCandidates is the model and the outer one the message alternative around it. The
  // wrapper leaves no trace: the model's fields stand directly in the payload.
  EXPECT_EQ(to_json(WsMessage{WsMessage::DeckCandidates{DeckCandidates{"d", std::nullopt, std::nullopt, std::nullopt}}}),
            R"({"type":"DECK_CANDIDATES","payload":{"deckId":"d"}})");
  EXPECT_EQ(to_json(WsMessage{WsMessage::ToggleDeck{"x\"y"}}), R"({"type":"TOGGLE_DECK","payload":{"deck_id":"x\"y"}})");
  // The payload here is free JSON, and a default value is written as null rather than as an empty
  // object.
  EXPECT_EQ(to_json(WsMessage{WsMessage::ConfigUpdate{json::Value()}}), R"({"type":"CONFIG_UPDATE","payload":null})");
}

TEST(WsMessage, ReadsBothKeyOrdersAndSkipsOtherMembers) {
  const std::string expected = R"({"type":"TOGGLE_DECK","payload":{"deck_id":"deck-1"}})";
  EXPECT_EQ(reread(R"({"payload":{"deck_id":"deck-1"},"type":"TOGGLE_DECK"})"), expected);
  // Unknown members are skipped before, between and after the two known keys and inside the
  // payload, whatever their shape.
  EXPECT_EQ(reread(R"({"x":[1,{"y":2}],"type":"TOGGLE_DECK","z":null,"payload":{"deck_id":"deck-1","q":1},"w":"v"})"),
            expected);
  // A message may also come as an array, with the tag first and the payload second.
  EXPECT_EQ(reread(R"( ["TOGGLE_DECK", {"deck_id":"deck-1"}] )"), expected);
  // The tag may be spelled as an object with the name as its key and null as its value. It reads
  // the same as the plain string.
  EXPECT_EQ(reread(R"({"type":{"STOP_RECORDING":null},"payload":{}})"), R"({"type":"STOP_RECORDING","payload":{}})");
  EXPECT_EQ(reread(R"(["STOP_RECORDING",{}])"), R"({"type":"STOP_RECORDING","payload":{}})");
  // The payload of a message without fields may hold members. They are ignored and do not come
  // back when it is written.
  EXPECT_EQ(reread(R"({"type":"GET_DECKS_CONFIG","payload":{"deck_id":"deck-1"}})"),
            R"({"type":"GET_DECKS_CONFIG","payload":{}})");
  // These five have no payload fields, so the payload key may be missing altogether. For a message
  // with fields that is an error, as the TOGGLE_DECK case in ErrorTexts shows.
  for (const char* tag : {"GET_DECKS_CONFIG", "RESET_SESSION", "START_RECORDING", "STOP_RECORDING", "SAVE_PLAYLIST"}) {
    EXPECT_EQ(reread(std::string(R"({"type":")") + tag + "\"}"),
              std::string(R"({"type":")") + tag + R"(","payload":{}})");
  }
  EXPECT_EQ(reread(R"({"type":"SAVE_RESULT","payload":{"success":false}})"),
            R"({"type":"SAVE_RESULT","payload":{"success":false,"message":null}})");
  // Config objects are written with sorted keys, and the last of two equal keys wins: a is 1, then
  // 2, and comes back as 2. Message payloads with fixed fields refuse a repeated key instead.
  EXPECT_EQ(reread(R"({"type":"CONFIG_UPDATE","payload":{"textColor":"#ffffff","animation":"fade","a":1,"a":2}})"),
            R"({"type":"CONFIG_UPDATE","payload":{"a":2,"animation":"fade","textColor":"#ffffff"}})");
  // With the payload first, it has to be kept until the type is known. Sorting reaches nested
  // objects, so d, c becomes c, d, but the order of array elements stays.
  EXPECT_EQ(reread(R"({"payload":{"b":{"d":1,"c":2},"a":[1.5,-2]},"type":"CONFIG_UPDATE"})"),
            R"({"type":"CONFIG_UPDATE","payload":{"a":[1.5,-2],"b":{"c":2,"d":1}}})");
  // Structs are read from arrays by position. The third place is nextUnplayed, the null places
  // around it are dropped on writing, and the inner track is read by position too.
  EXPECT_EQ(reread(R"({"type":"DECK_CANDIDATES","payload":["d",null,["t","T","A",null],null]})"),
            R"({"type":"DECK_CANDIDATES","payload":{"deckId":"d","nextUnplayed":{"id":"t","title":"T","artist":"A"}}})");
  EXPECT_EQ(reread(R"({"type":"PLAYING_UPDATE","payload":{"tracks":[]}})"),
            R"({"type":"PLAYING_UPDATE","payload":{"tracks":[]}})");
}

// The texts are compared whole, position included, so a change in when the reader notices a
// problem shows up here even if the wording stays.
TEST(WsMessage, ErrorTexts) {
  // Unknown tags are answered with the full list in this order; a new message type has to be added
  // here as well.
  const std::string tags =
      "`PLAYING_UPDATE`, `DECK_CANDIDATES`, `DECKS_CONFIG`, `CONFIG_UPDATE`, `TOGGLE_DECK`, "
      "`GET_DECK_CANDIDATES`, `PLAY_TRACK`, `STOP_DECK`, `GET_DECKS_CONFIG`, `RESET_SESSION`, "
      "`START_RECORDING`, `STOP_RECORDING`, `SAVE_PLAYLIST`, `RECORDING_STATUS`, `SAVE_RESULT`, `COMMAND_REFUSED`";
  // The column is the number of characters read on that line when the problem was noticed. A
  // repeated track_id is reported at 57, right after the second key, when the type came first, but
  // at 62, after the type's value, when the payload came first and had to wait. Nesting is
  // bounded: with the 28 characters before the first bracket, column 155 is bracket 127, which
  // together with the outer object would be level 128.
  const std::pair<std::string, std::string> cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n ", "EOF while parsing a value at line 2 column 1"},
      {"null", "invalid type: null, expected adjacently tagged enum WsMessage at line 1 column 4"},
      {"\"PLAY_TRACK\"", "invalid type: string \"PLAY_TRACK\", expected adjacently tagged enum WsMessage at line 1 column 12"},
      {"{}", "missing field `type` at line 1 column 2"},
      {R"({"payload":{}})", "missing field `type` at line 1 column 14"},
      {R"({"type":"TOGGLE_DECK"})", "missing field `payload` at line 1 column 22"},
      {R"({"type":"PLAY_TRACK","type":"STOP_DECK","payload":{"deck_id":"x"}})",
       "duplicate field `type` at line 1 column 27"},
      {R"({"type":"PLAY_TRACK","payload":{"track_id":"a"},"payload":{}})",
       "duplicate field `payload` at line 1 column 57"},
      {R"({"payload":{},"payload":{},"type":"X"})", "duplicate field `payload` at line 1 column 23"},
      {R"({"type":"play_track","payload":{"track_id":"a"}})",
       "unknown variant `play_track`, expected one of " + tags + " at line 1 column 20"},
      {R"({"payload":{"track_id":"a"},"type":"nope"})",
       "unknown variant `nope`, expected one of " + tags + " at line 1 column 41"},
      {R"({"type":1,"payload":{}})", "expected value at line 1 column 9"},
      {R"({"type":"PLAY_TRACK","payload":{"track_id":"a","track_id":"b"}})",
       "duplicate field `track_id` at line 1 column 57"},
      {R"({"payload":{"track_id":"a","track_id":"b"},"type":"PLAY_TRACK"})",
       "duplicate field `track_id` at line 1 column 62"},
      {R"({"type":"GET_DECKS_CONFIG","payload":null})",
       "invalid type: null, expected struct variant WsMessage::GetDecksConfig at line 1 column 41"},
      {R"({"type":"GET_DECKS_CONFIG","payload":[]})",
       "invalid type: sequence, expected struct variant WsMessage::GetDecksConfig at line 1 column 37"},
      {R"({"payload":[],"type":"TOGGLE_DECK"})",
       "invalid type: sequence, expected struct variant WsMessage::ToggleDeck at line 1 column 34"},
      {R"({"type":"TOGGLE_DECK","payload":{}})", "missing field `deck_id` at line 1 column 34"},
      {R"({"type":"TOGGLE_DECK","payload":{"deck_id":""}})", "ok"},
      {R"({"type":"RECORDING_STATUS","payload":{"is_recording":1}})",
       "invalid type: integer `1`, expected a boolean at line 1 column 54"},
      {R"({"type":"PLAYING_UPDATE","payload":{"tracks":[{"id":"1"}]}})",
       "missing field `title` at line 1 column 56"},
      {R"({"type":"DECKS_CONFIG","payload":{"decks":{}}})",
       "invalid type: map, expected a sequence at line 1 column 42"},
      {"[]", "invalid length 0, expected adjacently tagged enum WsMessage at line 1 column 2"},
      {R"(["GET_DECKS_CONFIG"])", "invalid length 1, expected adjacently tagged enum WsMessage at line 1 column 20"},
      {R"([{"STOP_RECORDING":null},{}])", "invalid type: map, expected variant identifier at line 1 column 1"},
      {R"(["PLAY_TRACK",{"track_id":"a"},1])", "trailing characters at line 1 column 32"},
      {R"(["PLAY_TRACK",{"track_id":"a"},])", "trailing comma at line 1 column 32"},
      {R"({"type":"RESET_SESSION"} x)", "trailing characters at line 1 column 26"},
      {"{\"type\":\"RESET_SESSION\",\"x\":" + std::string(1'000'000, '[') + "}",
       "recursion limit exceeded at line 1 column 155"},
      {"{\"type\":\"CONFIG_UPDATE\",\"payload\":" + std::string(1'000'000, '{'),
       "key must be a string at line 1 column 36"},
      {"{\"payload\":" + std::string(1'000'000, '['), "recursion limit exceeded at line 1 column 138"},
  };
  // The text is cut to 80 characters for the failure output because some inputs are a million
  // characters long.
  for (const auto& [text, error] : cases) EXPECT_EQ(read_error(text), error) << text.substr(0, 80);
}

TEST(WsMessage, EveryWrittenMessageReadsBackEqual) {
  // Holds one message for each of the 16 tags. Optional values are set the other way round from
  // WrittenForms: here the fourth track value is present and the last one absent.
  const WsMessage messages[] = {
      {WsMessage::PlayingUpdate{{PlayingTrack{"1", "T", "A", "img", "D", std::nullopt}}}},
      {WsMessage::DeckCandidates{DeckCandidates{"d", TrackCandidate{"t", "T", "A", std::nullopt}, std::nullopt,
                                                std::nullopt}}},
      {WsMessage::DecksConfig{{DeckInfo{"d", "n", DeckType::software, std::nullopt}}}},
      {WsMessage::ConfigUpdate{*json::Value::parse(R"({"b":[1,-2,0.5,"x",null,true],"a":{}})")}},
      {WsMessage::ToggleDeck{"a"}},
      {WsMessage::GetDeckCandidates{"b"}},
      {WsMessage::PlayTrack{"c"}},
      {WsMessage::StopDeck{"d"}},
      {WsMessage::GetDecksConfig{}},
      {WsMessage::ResetSession{}},
      {WsMessage::StartRecording{}},
      {WsMessage::StopRecording{}},
      {WsMessage::SavePlaylist{}},
      {WsMessage::RecordingStatus{false}},
      {WsMessage::SaveResult{false, "disk full"}},
      {WsMessage::CommandRefused{"PLAY_TRACK", "why"}},
  };
  for (const WsMessage& m : messages) {
    auto back = WsMessage::from_json(to_json(m));
    // Stops the test on a refused message, since the lines below dereference the result.
    ASSERT_TRUE(back) << to_json(m) << ": " << back.error();
    EXPECT_EQ(*back, m) << to_json(m);
    // The tag table is indexed by the position of the payload's alternative, so both must be kept
    // in the same order.
    EXPECT_EQ(back->tag(), ws_message_tags[m.payload.index()]);
  }
}

}  // namespace
}  // namespace tkm
