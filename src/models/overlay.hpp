/*
 * Defines the small records that carry deck and track details to overlay clients, each with the
 * table that maps it to JSON. They own their text, so a record stays valid after the playlist it
 * was filled from changes or goes away. DeckCandidates nests up to three TrackCandidate values,
 * which are described by their own table.
 */
#pragma once
// What overlay clients are told about decks and tracks: PlayingTrack, DeckInfo, TrackCandidate,
// DeckCandidates. Written compact only.

#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "json/fields.hpp"
#include "models/enums.hpp"

namespace tkm {

struct PlayingTrack {
  std::string id;
  std::string title;
  std::string artist;
  // An empty optional means no image, which differs from an image holding an empty string, also in
  // comparisons.
  std::optional<std::string> image;
  std::string deckName;
  std::optional<std::string> qrCodeUrl;

  friend bool operator==(const PlayingTrack&, const PlayingTrack&) = default;

  static constexpr std::string_view json_name = "struct PlayingTrack";
  static constexpr auto json_fields() {
    using P = PlayingTrack;
    // The key strings are what clients read, so renaming one here changes the messages even if the
    // member keeps its name.
    return std::tuple{json::required("id", &P::id),         json::required("title", &P::title),
                      json::required("artist", &P::artist), json::optional("image", &P::image),
                      json::required("deckName", &P::deckName), json::optional("qrCodeUrl", &P::qrCodeUrl)};
  }
};

struct DeckInfo {
  std::string id;
  std::string name;
  // Goes out as its lower-case name: cd has index 1 in the enum and in the name table, giving
  // "cd".
  DeckType type = DeckType::vinyl;
  std::optional<std::string> image;

  friend bool operator==(const DeckInfo&, const DeckInfo&) = default;

  static constexpr std::string_view json_name = "struct DeckInfo";
  static constexpr auto json_fields() {
    return std::tuple{json::required("id", &DeckInfo::id), json::required("name", &DeckInfo::name),
                      json::required("type", &DeckInfo::type), json::optional("image", &DeckInfo::image)};
  }
};

// Leaner than PlayingTrack: it has no deck name and no QR code address.
struct TrackCandidate {
  std::string id;
  std::string title;
  std::string artist;
  std::optional<std::string> image;

  friend bool operator==(const TrackCandidate&, const TrackCandidate&) = default;

  static constexpr std::string_view json_name = "struct TrackCandidate";
  static constexpr auto json_fields() {
    using T = TrackCandidate;
    return std::tuple{json::required("id", &T::id), json::required("title", &T::title),
                      json::required("artist", &T::artist), json::optional("image", &T::image)};
  }
};

struct DeckCandidates {
  std::string deckId;
  // The three candidates are independent of each other; any of them may be empty, and the same
  // track may fill more than one.
  std::optional<TrackCandidate> lastPlayed;
  std::optional<TrackCandidate> nextUnplayed;
  std::optional<TrackCandidate> currentlyPlaying;

  friend bool operator==(const DeckCandidates&, const DeckCandidates&) = default;

  static constexpr std::string_view json_name = "struct DeckCandidates";
  static constexpr auto json_fields() {
    using D = DeckCandidates;
    return std::tuple{json::required("deckId", &D::deckId), json::optional("lastPlayed", &D::lastPlayed),
                      json::optional("nextUnplayed", &D::nextUnplayed),
                      json::optional("currentlyPlaying", &D::currentlyPlaying)};
  }
};

}  // namespace tkm
