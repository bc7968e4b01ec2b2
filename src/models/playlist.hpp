/*
 * Defines the records of a set and their JSON form. A Playlist owns its tracks, each Track owns
 * its play history, and a copy of the decks may travel along. Parsing and writing start at
 * Playlist, and the nested records are described by their own json_fields() tables. Members,
 * tables and existing files depend on each other, so a changed key affects sets already saved.
 */
#pragma once
// Playlist records and the playlist file format: Deck, PlayRecord, Track, Playlist.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/result.hpp"
#include "json/fields.hpp"
#include "models/enums.hpp"

namespace tkm {

// One of the DJ's decks (also the element of Config::decks).
struct Deck {
  std::string id;
  std::string name;
  DeckType type = DeckType::vinyl;
  // Separate from the position in the vector that holds the deck; moving an element does not
  // update it.
  std::uint32_t order = 0;

  friend bool operator==(const Deck&, const Deck&) = default;

  static constexpr std::string_view json_name = "struct Deck";
  static constexpr auto json_fields() {
    // Serves both config.json and playlist files, so a change to these keys alters both formats.
    return std::tuple{json::required("id", &Deck::id), json::required("name", &Deck::name),
                      json::required("type", &Deck::type), json::required("order", &Deck::order)};
  }
};

// One playing of a track.
struct PlayRecord {
  std::string startedAt;
  // Stays empty while no end is recorded. An empty optional and an empty string compare as
  // different.
  std::optional<std::string> endedAt;

  friend bool operator==(const PlayRecord&, const PlayRecord&) = default;

  static constexpr std::string_view json_name = "struct PlayRecord";
  static constexpr auto json_fields() {
    return std::tuple{json::required("startedAt", &PlayRecord::startedAt),
                      json::optional("endedAt", &PlayRecord::endedAt)};
  }
};

// One entry of the set.
struct Track {
  std::string id;
  std::string title;
  std::string artist;
  std::optional<std::string> imageUrl;
  std::optional<std::string> imageBase64;
  std::optional<std::string> trackUrl;
  // Plain text rather than a pointer, so copying or reordering decks cannot leave it dangling; the
  // type does not check that such a deck exists.
  std::string deckId;
  std::uint32_t order = 0;
  bool isPlaying = false;
  // A vector, so a track without any playing holds an empty list rather than a missing value.
  std::vector<PlayRecord> playHistory;

  friend bool operator==(const Track&, const Track&) = default;

  static constexpr std::string_view json_name = "struct Track";
  static constexpr auto json_fields() {
    return std::tuple{json::required("id", &Track::id),
                      json::required("title", &Track::title),
                      json::required("artist", &Track::artist),
                      json::optional("imageUrl", &Track::imageUrl),
                      json::optional("imageBase64", &Track::imageBase64),
                      json::optional("trackUrl", &Track::trackUrl),
                      json::required("deckId", &Track::deckId),
                      json::required("order", &Track::order),
                      json::required("isPlaying", &Track::isPlaying),
                      json::required("playHistory", &Track::playHistory)};
  }
};

// The DJ set; a playlist file holds exactly one, written with to_json_pretty.
struct Playlist {
  std::string id;
  std::string name;
  std::optional<std::string> version;
  // Kept as text and compared character by character: two spellings of the same instant make two
  // playlists unequal.
  std::string createdAt;
  std::string updatedAt;
  std::vector<Track> tracks;
  // Distinguishes a set that carries no deck list (empty optional) from one whose deck list has no
  // entries.
  std::optional<std::vector<Deck>> decks;
  // A signed 64-bit number, unlike the textual createdAt and updatedAt, so the two kinds cannot be
  // compared directly.
  std::optional<std::int64_t> recordingStartTime;
  std::optional<std::int64_t> recordingEndTime;

  // Yields a whole Playlist or an error; check which before reading the value.
  static Result<Playlist> from_json(std::string_view text);
  // Covers nested records and their sequence, so the same tracks in another vector order count as
  // a different playlist.
  friend bool operator==(const Playlist&, const Playlist&) = default;

  static constexpr std::string_view json_name = "struct Playlist";
  static constexpr auto json_fields() {
    return std::tuple{json::required("id", &Playlist::id),
                      json::required("name", &Playlist::name),
                      json::optional("version", &Playlist::version),
                      json::required("createdAt", &Playlist::createdAt),
                      json::required("updatedAt", &Playlist::updatedAt),
                      json::required("tracks", &Playlist::tracks),
                      json::optional("decks", &Playlist::decks),
                      json::optional("recordingStartTime", &Playlist::recordingStartTime),
                      json::optional("recordingEndTime", &Playlist::recordingEndTime)};
  }
};

std::string to_json_pretty(const Playlist& playlist);

}  // namespace tkm
