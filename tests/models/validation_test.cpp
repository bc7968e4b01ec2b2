// validate_playlist: errors and warnings with their fields and messages, in order.
#include <gtest/gtest.h>

#include "json/read.hpp"
#include "models/stored.hpp"
#include "models/validation.hpp"

namespace tkm {
namespace {

// The default title and artist keep a track free of the title warning, so a case that passes just
// an id and a deck gets findings from those two alone.
Track track(std::string id, std::string deck_id, std::string title = "T", std::string artist = "A") {
  Track t;
  t.id = std::move(id);
  t.deckId = std::move(deck_id);
  t.title = std::move(title);
  t.artist = std::move(artist);
  return t;
}

// Fills the three identity fields that would otherwise give one error and two warnings, so
// whatever a case reports comes from its tracks or its recording times.
Playlist named(std::vector<Track> tracks) {
  Playlist p;
  p.id = "p";
  p.name = "n";
  p.createdAt = "c";
  p.tracks = std::move(tracks);
  return p;
}

using E = ValidationError;
using T = ValidationErrorType;

// Errors and warnings are held apart because they are compared apart. The order inside each list
// counts, and the name labels a failed comparison.
struct Case {
  const char* name;
  Playlist playlist;
  std::vector<E> errors;
  std::vector<E> warnings;
};

TEST(ValidatePlaylist, FindingsInOrder) {
  Playlist empty_fields;
  // Starts at 1000 and ends at 999, one below the smallest accepted end. The two copies below
  // change just the end: to 1000 for zero length, and to no value for a recording that has not
  // ended.
  Playlist recording_backwards = named({});
  recording_backwards.recordingStartTime = 1000;
  recording_backwards.recordingEndTime = 999;
  Playlist recording_equal = recording_backwards;
  recording_equal.recordingEndTime = 1000;
  Playlist recording_open = recording_backwards;
  recording_open.recordingEndTime.reset();
  Track with_history = track("a", "d");
  // The first record has a start and the second an empty one, so the finding must carry index 1 in
  // its field and number 2 in its message.
  with_history.playHistory = {PlayRecord{"s", std::nullopt}, PlayRecord{"", std::nullopt}};

  // Fields count from 0 and messages from 1, so tracks[0].id goes with "Track 1". Of three tracks
  // with id a, the first is accepted and indexes 1 and 2 are both reported. An empty id is
  // reported as missing and not compared for duplicates, while a single space is an ordinary id,
  // hence the two spaces that end that message.
  const Case cases[] = {
      {"clean", named({}), {}, {}},
      {"empty identity",
       empty_fields,
       {{T::missingField, "id", "Playlist ID is missing"}},
       {{T::warning, "name", "Playlist has no name"}, {T::warning, "createdAt", "Creation date is missing"}}},
      {"three tracks share an id",
       named({track("a", "d"), track("a", "d"), track("a", "d")}),
       {{T::invalidValue, "tracks[1].id", "Duplicate track ID: a"},
        {T::invalidValue, "tracks[2].id", "Duplicate track ID: a"}},
       {}},
      {"empty ids are not duplicates",
       named({track("", "d"), track("", "d")}),
       {{T::missingField, "tracks[0].id", "Track 1 has no ID"}, {T::missingField, "tracks[1].id", "Track 2 has no ID"}},
       {}},
      {"spaces count", named({track(" ", "d"), track(" ", "d")}),
       {{T::invalidValue, "tracks[1].id", "Duplicate track ID:  "}}, {}},
      {"no id, no deck, no title or artist",
       named({track("", "", "", "")}),
       {{T::missingField, "tracks[0].id", "Track 1 has no ID"},
        {T::missingField, "tracks[0].deckId", "Track 1 has no deck assigned"}},
       {{T::warning, "tracks[0].title", "Track 1 has no title or artist"}}},
      {"an artist is enough", named({track("a", "d", "", "A")}), {}, {}},
      {"play record without start",
       named({with_history}),
       {},
       {{T::warning, "tracks[0].playHistory[1].startedAt", "Track 1 play record 2 has no start time"}}},
      {"recording ends before it starts",
       recording_backwards,
       {{T::invalidValue, "recordingEndTime", "Recording end time is before start time"}},
       {}},
      {"recording of zero length", recording_equal, {}, {}},
      {"recording still open", recording_open, {}, {}},
  };
  for (const auto& c : cases) {
    const ValidationResult r = validate_playlist(c.playlist);
    EXPECT_EQ(r.errors, c.errors) << c.name;
    EXPECT_EQ(r.warnings, c.warnings) << c.name;
    // Validity follows from the errors alone: the play record case has a warning and must still be
    // valid.
    EXPECT_EQ(r.isValid, c.errors.empty()) << c.name;
  }
}

TEST(ValidatePlaylist, ResultIsWrittenWithEveryKey) {
  EXPECT_EQ(json::write(validate_playlist(named({}))), R"({"isValid":true,"errors":[],"warnings":[]})");
  EXPECT_EQ(json::write(validate_playlist(Playlist{})),
            R"({"isValid":false,"errors":[{"errorType":"missingField","field":"id","message":"Playlist ID is missing"}],)"
            R"("warnings":[{"errorType":"warning","field":"name","message":"Playlist has no name"},)"
            R"({"errorType":"warning","field":"createdAt","message":"Creation date is missing"}]})");
  // updatedAt is left unset by named() and still written as an empty string, whereas the recording
  // times without a value are left out.
  LoadPlaylistResult loaded{named({}), validate_playlist(named({}))};
  EXPECT_EQ(json::write(loaded),
            R"({"playlist":{"id":"p","name":"n","createdAt":"c","updatedAt":"","tracks":[]},)"
            R"("validation":{"isValid":true,"errors":[],"warnings":[]}})");
}

}  // namespace
}  // namespace tkm
