// The generated playlists the benchmarks read and write: many tracks with Base64 pictures, or
// many more without.
#pragma once

#include <cstdint>
#include <string>

#include "models/playlist.hpp"

namespace tkm::bench {

// Builds playlists in memory that come out the same for the same arguments, so different
// benchmarks and runs work on equal data. make_playlist sets fixed header fields and then one
// track per index, passing that index to base64_picture as the seed so that the pictures differ
// between tracks.
inline std::string base64_picture(std::size_t length, std::uint32_t seed) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out = "data:image/jpeg;base64,";
  // A xorshift state of zero would stay zero; the added 1 gives seed 0, the first track, a state
  // of 1.
  std::uint32_t x = seed * 2654435761u + 1;
  for (std::size_t i = 0; i < length; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    out += alphabet[x & 63];
  }
  out += "==";
  return out;
}

inline Playlist make_playlist(std::size_t tracks, std::size_t picture_bytes) {
  Playlist p;
  p.id = "playlist-2024-05-01";
  p.name = "Friday set – Club Ünterwelt";
  p.version = "0.7.1";
  p.createdAt = "2024-05-01T20:00:00.000Z";
  p.updatedAt = "2024-05-02T02:30:00.000Z";
  p.decks = std::vector<Deck>{{"deck-1", "Vinyl 1", DeckType::vinyl, 1}, {"deck-2", "Vinyl 2", DeckType::vinyl, 2}};
  p.recordingStartTime = 1714593600000;
  p.recordingEndTime = 1714617000000;
  p.tracks.reserve(tracks);
  for (std::size_t i = 0; i < tracks; ++i) {
    Track t;
    const std::string n = std::to_string(i + 1);
    t.id = "track-" + n + "-7f3a9c";
    // The quotes force the writer to escape and the reader to unescape every title.
    t.title = "Title number " + n + " (Extended \"Club\" Mix)";
    t.artist = "Artist " + n + " & Friends";
    if (picture_bytes > 0) t.imageBase64 = base64_picture(picture_bytes, static_cast<std::uint32_t>(i));
    t.trackUrl = "https://music.example.com/tracks/" + n;
    t.deckId = i % 2 ? "deck-2" : "deck-1";
    t.order = static_cast<std::uint32_t>(i + 1);
    t.isPlaying = i + 1 == tracks;
    // The remainders keep the minutes within 10 to 59 and 14 to 58, two digits without padding.
    t.playHistory.push_back({"2024-05-01T21:" + std::to_string(10 + i % 50) + ":00.000Z",
                             "2024-05-01T21:" + std::to_string(14 + i % 45) + ":30.000Z"});
    p.tracks.push_back(std::move(t));
  }
  return p;
}

}  // namespace tkm::bench
