// Every record's readers and writers come from its field declaration through json::Codec.
#include "json/read.hpp"
#include "models/config.hpp"
#include "models/overlay.hpp"
#include "models/playlist.hpp"
#include "models/server_status.hpp"
#include "models/stored.hpp"
#include "models/validation.hpp"

namespace tkm {

#define TKM_RECORD_READERS(R)                                                         \
  Result<R> R::from_json(std::string_view text) { return json::read<R>(text); }       \
  Result<R> R::from_json(const json::Value& value) { return json::read<R>(value); }
#define TKM_RECORD_WRITER(R) \
  std::string to_json(const R& record) { return json::write(record); }
#define TKM_RECORD_PRETTY_WRITER(R) \
  std::string to_json_pretty(const R& record) { return json::write_pretty(record); }

TKM_RECORD_READERS(Deck)
TKM_RECORD_READERS(PlayRecord)
TKM_RECORD_READERS(Track)
TKM_RECORD_READERS(Playlist)
TKM_RECORD_READERS(OverlayConfig)
TKM_RECORD_READERS(Config)
TKM_RECORD_READERS(PlayingTrack)
TKM_RECORD_READERS(DeckInfo)
TKM_RECORD_READERS(TrackCandidate)
TKM_RECORD_READERS(DeckCandidates)
TKM_RECORD_READERS(AutosaveData)

TKM_RECORD_WRITER(Deck)
TKM_RECORD_WRITER(PlayRecord)
TKM_RECORD_WRITER(Track)
TKM_RECORD_WRITER(Playlist)
TKM_RECORD_WRITER(OverlayConfig)
TKM_RECORD_WRITER(Config)
TKM_RECORD_WRITER(PlayingTrack)
TKM_RECORD_WRITER(DeckInfo)
TKM_RECORD_WRITER(TrackCandidate)
TKM_RECORD_WRITER(DeckCandidates)
TKM_RECORD_WRITER(AutosaveData)
TKM_RECORD_WRITER(LoadPlaylistResult)
TKM_RECORD_WRITER(ValidationError)
TKM_RECORD_WRITER(ValidationResult)
TKM_RECORD_WRITER(WsServerStatus)
TKM_RECORD_WRITER(WsStatusEvent)
TKM_RECORD_WRITER(WsClientEvent)
TKM_RECORD_WRITER(DeckIdEvent)
TKM_RECORD_WRITER(PlayTrackEvent)

TKM_RECORD_PRETTY_WRITER(Deck)
TKM_RECORD_PRETTY_WRITER(PlayRecord)
TKM_RECORD_PRETTY_WRITER(Track)
TKM_RECORD_PRETTY_WRITER(Playlist)
TKM_RECORD_PRETTY_WRITER(OverlayConfig)
TKM_RECORD_PRETTY_WRITER(Config)
TKM_RECORD_PRETTY_WRITER(AutosaveData)

Config Config::make_default() {
  Config config;
  config.decks = {Deck{"deck-1", "Vinyl 1", DeckType::vinyl, 1}, Deck{"deck-2", "Vinyl 2", DeckType::vinyl, 2}};
  return config;  // the other members' initializers are the defaults
}

}  // namespace tkm
