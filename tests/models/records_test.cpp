// Round trips, defaults and the exact written layouts of the records.
#include <gtest/gtest.h>

#include "json/read.hpp"
#include "models/models.hpp"

namespace tkm {
namespace {

// Builds a new playlist on each call, so a test may change or take apart its copy. The values are
// picked to hit edge cases of the writer, and sample_playlist_file spells out the same data: a
// change here needs the matching change there.
Playlist sample_playlist() {
  Playlist p;
  p.id = "pl-1";
  p.name = "Set";
  p.version = "0.7.1";
  p.createdAt = "2024-05-01T20:00:00.000Z";
  p.updatedAt = "2024-05-01T22:00:00.000Z";
  Track t1;
  t1.id = "t1";
  // Covers the quote, the backslash and the tab, which are written as escapes, and a non-ASCII
  // letter, which is written as it is.
  t1.title = "Tit\"le\\\t é";
  t1.artist = "Art";
  // An empty string is a present value and must be written as "", unlike imageUrl and trackUrl,
  // which stay unset on this track and get no key.
  t1.imageBase64 = "";
  t1.deckId = "deck-1";
  t1.order = 1;
  // One entry with an end and one without, so that both the written and the omitted endedAt appear
  // in a single list.
  t1.playHistory = {PlayRecord{"s", "e"}, PlayRecord{"s2", std::nullopt}};
  Track t2;
  t2.id = "t2";
  t2.artist = "A2";
  t2.imageUrl = "https://x/y.png";
  t2.trackUrl = "https://x/t";
  t2.deckId = "deck-2";
  // The largest u32. A writer that went through a signed 32-bit integer would print -1 here.
  t2.order = 4294967295u;
  t2.isPlaying = true;
  p.tracks = {t1, t2};
  p.decks = std::vector<Deck>{Deck{"deck-1", "Vinyl 1", DeckType::vinyl, 1}};
  p.recordingStartTime = -1;
  return p;
}

// In this raw string the backslashes are bytes of the file itself, so the title shows the escapes
// as written. The layout indents by two spaces, puts an empty list on one line as [] and ends at
// the closing brace without a newline.
constexpr std::string_view sample_playlist_file = R"({
  "id": "pl-1",
  "name": "Set",
  "version": "0.7.1",
  "createdAt": "2024-05-01T20:00:00.000Z",
  "updatedAt": "2024-05-01T22:00:00.000Z",
  "tracks": [
    {
      "id": "t1",
      "title": "Tit\"le\\\t é",
      "artist": "Art",
      "imageBase64": "",
      "deckId": "deck-1",
      "order": 1,
      "isPlaying": false,
      "playHistory": [
        {
          "startedAt": "s",
          "endedAt": "e"
        },
        {
          "startedAt": "s2"
        }
      ]
    },
    {
      "id": "t2",
      "title": "",
      "artist": "A2",
      "imageUrl": "https://x/y.png",
      "trackUrl": "https://x/t",
      "deckId": "deck-2",
      "order": 4294967295,
      "isPlaying": true,
      "playHistory": []
    }
  ],
  "decks": [
    {
      "id": "deck-1",
      "name": "Vinyl 1",
      "type": "vinyl",
      "order": 1
    }
  ],
  "recordingStartTime": -1
})";

// Compares text rather than records read back, because reading would accept a different key order
// or indentation and miss a changed file format.
TEST(PlaylistFile, LayoutIsByteExact) {
  EXPECT_EQ(json::write_pretty(sample_playlist()), sample_playlist_file);
}

TEST(PlaylistFile, CompactLayoutHasNoWhitespace) {
  Playlist p;
  p.id = "a";
  // The three std::nullopt members leave no key behind, while the empty title and artist are still
  // written as "".
  p.tracks.push_back(Track{"t", "", "", std::nullopt, std::nullopt, std::nullopt, "d", 0, false, {}});
  EXPECT_EQ(json::write(p),
            R"({"id":"a","name":"","createdAt":"","updatedAt":"","tracks":[{"id":"t","title":"","artist":"",)"
            R"("deckId":"d","order":0,"isPlaying":false,"playHistory":[]}]})");
  // A list that is set but empty differs from one that is absent: the compact text above has no
  // decks key, and now "decks": [] must appear.
  p.decks = std::vector<Deck>{};
  EXPECT_TRUE(json::write_pretty(p).ends_with("  \"decks\": []\n}"));
}

// Sends a record through compact text, a parsed value and, where possible, pretty text, and
// expects an equal record each time. The rewritten text is compared as well, so that formatting
// and key order are covered and not just equality. A failed ASSERT leaves only this helper, before
// the failed result is dereferenced; the calling test goes on with its next record.
template <class R>
void expect_round_trip(const R& record, bool pretty_too) {
  const std::string compact = json::write(record);
  auto from_compact = json::read<R>(compact);
  ASSERT_TRUE(from_compact) << from_compact.error();
  EXPECT_EQ(*from_compact, record);
  EXPECT_EQ(json::write(*from_compact), compact);
  auto parsed = json::Value::parse(compact);
  ASSERT_TRUE(parsed);
  auto from_value = json::read<R>(*parsed);
  ASSERT_TRUE(from_value) << from_value.error();
  EXPECT_EQ(*from_value, record);
  // For a record that json::write_pretty does not accept, this block is dropped at compile time
  // and the template still builds. pretty_too then decides at run time for those it does accept.
  if constexpr (requires { json::write_pretty(record); }) {
    if (pretty_too) {
      const std::string pretty = json::write_pretty(record);
      auto from_pretty = json::read<R>(pretty);
      ASSERT_TRUE(from_pretty) << from_pretty.error();
      EXPECT_EQ(*from_pretty, record);
      EXPECT_EQ(json::write_pretty(*from_pretty), pretty);
    }
  }
}

TEST(RoundTrip, EveryReadableRecordReadsBackEqualAndWritesTheSameBytes) {
  expect_round_trip(sample_playlist(), true);
  // The temporary playlist lives until the end of the full expression, so the reference to its
  // track stays valid during the call. The same holds for the next line.
  expect_round_trip(sample_playlist().tracks[0], true);
  expect_round_trip(sample_playlist().tracks[0].playHistory[1], true);
  expect_round_trip(Deck{"d", "n\n", DeckType::software, 7}, true);
  // Moves fields away from their defaults, since a reader that lost a key and filled in the
  // default would otherwise go unnoticed. autoSaveInterval is 0 for that reason: it must come back
  // as 0, not as the default 30.
  Config config = Config::make_default();
  config.recentPlaylists = {"/home/dj/set \"1\".json"};
  config.overlay.textAlign = TextAlign::right;
  config.overlay.animation = AnimationType::none;
  config.language = Language::ja;
  config.theme = Theme::light;
  config.websocketPort = 65535;
  config.autoSaveInterval = 0;
  expect_round_trip(config, true);
  expect_round_trip(Config::make_default(), true);
  // Without a path the file holds "originalPath": null, and that null has to read back as an unset
  // value.
  expect_round_trip(AutosaveData{sample_playlist(), std::nullopt, "2024-05-01T22:00:00.123+00:00"}, true);
  expect_round_trip(AutosaveData{sample_playlist(), "/tmp/a.json", "2024-05-01T22:00:00+00:00"}, true);
  // This record and the next differ in having the image unset or empty, two states that must not
  // merge on the way through.
  expect_round_trip(PlayingTrack{"t", "T", "A", std::nullopt, "Deck", "https://q"}, false);
  expect_round_trip(PlayingTrack{"t", "T", "A", "", "Deck", std::nullopt}, false);
  expect_round_trip(DeckInfo{"d", "n", DeckType::cd, "data:image/png;base64,AA=="}, false);
  expect_round_trip(DeckCandidates{"d", TrackCandidate{"t", "T", "A", std::nullopt}, std::nullopt,
                                   TrackCandidate{"u", "", "", "img"}},
                    false);
}

TEST(Config, DefaultIsWrittenWithEveryKey) {
  const std::string text = json::write_pretty(Config::make_default());
  // The first 40 characters end just before the closing quote of "system".
  EXPECT_EQ(text.substr(0, 40), "{\n  \"language\": \"fr\",\n  \"theme\": \"system");
  EXPECT_NE(text.find("  \"decks\": [\n    {\n      \"id\": \"deck-1\",\n      \"name\": \"Vinyl 1\",\n"
                      "      \"type\": \"vinyl\",\n      \"order\": 1\n    },\n    {\n      \"id\": \"deck-2\""),
            std::string::npos);
  EXPECT_NE(text.find("  \"overlay\": {\n    \"backgroundColor\": \"#000000\",\n    \"backgroundOpacity\": 70,"),
            std::string::npos);
  EXPECT_NE(text.find("\"recentPlaylists\": [],\n  \"sidebarCollapsed\": false,\n  \"autoSaveInterval\": 30\n}"),
            std::string::npos);
  auto overlay = json::Value::parse(json::write(Config::make_default().overlay));
  ASSERT_TRUE(overlay);
  // Counts the distinct keys of a written default overlay. Adding or removing an overlay key means
  // updating this number.
  EXPECT_EQ(overlay->as_object()->size(), 34u);
  EXPECT_EQ(text.back(), '}');
}

// Reads a config without theme, sidebarCollapsed and autoSaveInterval, whose overlay gives ten
// keys, and checks what fills the gaps. The second half does the same for arrays, where a value is
// known only by its position.
TEST(Config, AbsentKeysTakeTheirDefaults) {
  const std::string overlay_required =
      R"({"backgroundColor":"#111111","textColor":"#222222","fontFamily":"Inter","fontSize":20,)"
      R"("animation":"slide","animationDuration":300,"elementSize":40,"showDeckBadge":false,)"
      R"("showQrCode":false,"showImage":false})";
  auto config = json::read<Config>(R"({"language":"en","decks":[],"overlay":)" + overlay_required +
                                  R"(,"websocketPort":1,"recentPlaylists":[]})");
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->theme, Theme::system);
  EXPECT_FALSE(config->sidebarCollapsed);
  EXPECT_EQ(config->autoSaveInterval, 30u);
  const OverlayConfig& o = config->overlay;
  EXPECT_EQ(o.elementsPosition, ElementsPosition::right);
  EXPECT_EQ(o.textAlign, TextAlign::left);
  EXPECT_EQ(o.stackDirection, StackDirection::down);
  EXPECT_EQ(o.backgroundOpacity, 70u);
  // The defaults are fixed values and do not follow the general settings: fontSize is 20 in the
  // input, yet the title gets 18 and the artist 15. In the same way fontFamily "Inter" leaves both
  // specific families at "sans-serif", and textColor does not reach titleColor.
  EXPECT_EQ(o.titleFontSize, 18u);
  EXPECT_EQ(o.artistFontSize, 15u);
  EXPECT_EQ(o.paddingTop + o.paddingBottom + o.paddingLeft + o.paddingRight, 8u + 8u + 12u + 12u);
  EXPECT_EQ(o.borderTopLeftRadius + o.borderTopRightRadius + o.borderBottomLeftRadius + o.borderBottomRightRadius,
            16u);
  EXPECT_EQ(o.titleFontFamily, "sans-serif");
  EXPECT_EQ(o.artistFontFamily, "sans-serif");
  EXPECT_EQ(o.titleColor, "#ffffff");
  EXPECT_EQ(o.artistColor, "#cccccc");
  EXPECT_EQ(o.titleStrokeColor, "#000000");
  EXPECT_EQ(o.artistStrokeColor, "#000000");
  EXPECT_EQ(o.deckBadgeIconColor, "#ffffff");
  EXPECT_EQ(o.deckBadgeTextColor, "#ffffff");
  EXPECT_EQ(o.fontFamily, "Inter");
  // Keys that were absent from the input are written out with their defaults, so saving a config
  // that was read makes it complete.
  EXPECT_TRUE(json::write(*config).ends_with(",\"sidebarCollapsed\":false,\"autoSaveInterval\":30}"));

  // The array forms: six values take the two trailing defaults; a nested overlay array works too.
  auto short_array = json::read<Config>(R"(["fr","dark",[],)" + overlay_required + R"(,9876,["/a"]])");
  ASSERT_TRUE(short_array) << short_array.error();
  EXPECT_EQ(short_array->autoSaveInterval, 30u);
  Config full = Config::make_default();
  std::string overlay_array = "[";
  auto overlay_value = json::Value::parse(json::write(full.overlay));
  bool first = true;
  // Walks the codec's own key list because array elements must come in that order; the parsed
  // value serves only to look up each key. Dereferencing find relies on the default overlay
  // writing every key of the list.
  for (const auto& key : json::Codec<OverlayConfig>::keys) {
    if (!first) overlay_array += ",";
    first = false;
    overlay_array += json::to_json(*overlay_value->find(key));
  }
  overlay_array += "]";
  // The values typed in here, from "fr" to 30, have to equal those of Config::make_default(), or
  // the final comparison fails. The parsed temporary lasts until the end of the statement, long
  // enough for to_json to copy the decks into text.
  auto from_arrays = json::read<Config>(R"(["fr","system",)" + json::to_json(*json::Value::parse(json::write(full))->find("decks")) + "," +
                                       overlay_array + R"(,9876,[],false,30])");
  ASSERT_TRUE(from_arrays) << from_arrays.error();
  EXPECT_EQ(*from_arrays, full);
}

TEST(Records, AbsentOptionalValuesAreLeftOutExceptTheTwoWrittenAsNull) {
  EXPECT_EQ(json::write(PlayRecord{"s", std::nullopt}), R"({"startedAt":"s"})");
  EXPECT_EQ(json::write(DeckInfo{"d", "n", DeckType::controller, std::nullopt}),
            R"({"id":"d","name":"n","type":"controller"})");
  EXPECT_EQ(json::write(DeckCandidates{"d", std::nullopt, std::nullopt, std::nullopt}), R"({"deckId":"d"})");
  AutosaveData autosave{Playlist{}, std::nullopt, "now"};
  // Matches only the tail of the text, so the playlist in front need not be spelled out. The null
  // is checked in the compact and in the pretty layout.
  EXPECT_NE(json::write(autosave).find(R"(,"originalPath":null,"savedAt":"now"})"), std::string::npos);
  EXPECT_NE(json::write_pretty(autosave).find("\n  \"originalPath\": null,\n  \"savedAt\": \"now\"\n}"),
            std::string::npos);
}

// Reading and writing again gives one normal form: the unknown trackUrl is dropped, null optionals
// lose their keys, and the shuffled keys return to the record's order. The array form of the same
// data must produce an equal record.
TEST(Records, UnknownKeysNullOptionalsAndArraysAreNormalisedOnTheWayThrough) {
  auto track = json::read<PlayingTrack>(
      R"({"qrCodeUrl":null,"deckName":"D","trackUrl":"x","artist":"A","title":"T","id":"1","image":null})");
  ASSERT_TRUE(track) << track.error();
  EXPECT_EQ(json::write(*track), R"({"id":"1","title":"T","artist":"A","deckName":"D"})");
  auto from_array = json::read<PlayingTrack>(R"(["1","T","A",null,"D",null])");
  ASSERT_TRUE(from_array) << from_array.error();
  EXPECT_EQ(*from_array, *track);
  auto record = json::read<PlayRecord>(R"(["s",null])");
  ASSERT_TRUE(record);
  EXPECT_EQ(json::write(*record), R"({"startedAt":"s"})");
  auto playlist = json::read<Playlist>(R"(["i","n",null,"c","u",[],null,null,null])");
  ASSERT_TRUE(playlist) << playlist.error();
  EXPECT_EQ(json::write(*playlist), R"({"id":"i","name":"n","createdAt":"c","updatedAt":"u","tracks":[]})");
}

// The repetition is resolved while parsing, before the record reader runs, so "second" wins and no
// duplicate error is raised.
TEST(Records, ParsedValueKeepsTheLastOfARepeatedKey) {
  auto args = json::Value::parse(R"({"id":"1","title":"first","title":"second","artist":"A","deckName":"D"})");
  ASSERT_TRUE(args);
  auto track = json::read<PlayingTrack>(*args);
  ASSERT_TRUE(track) << track.error();
  EXPECT_EQ(track->title, "second");
}

TEST(ServerRecords, StatusAndEventPayloadsUseSnakeCaseKeys) {
  EXPECT_EQ(json::write(WsServerStatus{}), R"({"ready":false,"port":9876,"connected_clients":0})");
  // The count is the largest unsigned 64-bit value and must be printed digit for digit, which a
  // detour through a double would not manage.
  EXPECT_EQ(json::write(WsServerStatus{true, 9877, 18446744073709551615u}),
            R"({"ready":true,"port":9877,"connected_clients":18446744073709551615})");
  // The order of the keys is part of the expected text: connected_clients comes before port here,
  // the reverse of WsServerStatus.
  EXPECT_EQ(json::write(WsStatusEvent{0, 9876}), R"({"connected_clients":0,"port":9876})");
  EXPECT_EQ(json::write(WsClientEvent{2}), R"({"client_count":2})");
  EXPECT_EQ(json::write(DeckIdEvent{"deck-\"1"}), R"({"deck_id":"deck-\"1"})");
  EXPECT_EQ(json::write(PlayTrackEvent{"t"}), R"({"track_id":"t"})");
  EXPECT_EQ(empty_event_payload, "{}");
}

// Single values can be read without a record around them, as can lists and optionals. A wrong type
// gives the same wording as for a record's field in a parsed value, without a position.
TEST(Primitives, CommandArgumentsReadFromAParsedValue) {
  auto args = json::Value::parse(R"({"path":"/a","flag":true,"none":null,"list":[{"id":"d","name":"n","type":"cd"}]})");
  ASSERT_TRUE(args);
  EXPECT_EQ(*json::read<std::string>(*args->find("path")), "/a");
  EXPECT_TRUE(*json::read<bool>(*args->find("flag")));
  // The star unwraps only the read result. What is compared is the optional inside, so this checks
  // that null was read successfully as "no value".
  EXPECT_EQ(*json::read<std::optional<std::string>>(*args->find("none")), std::nullopt);
  auto decks = json::read<std::vector<DeckInfo>>(*args->find("list"));
  ASSERT_TRUE(decks);
  EXPECT_EQ(decks->at(0).type, DeckType::cd);
  EXPECT_EQ(json::read<std::string>(*args->find("flag")).error(), "invalid type: boolean `true`, expected a string");
  EXPECT_EQ(json::read<bool>(*args->find("path")).error(), "invalid type: string \"/a\", expected a boolean");
}

}  // namespace
}  // namespace tkm
