// Every record's readers and writers come from its field declaration through json::Codec.
#include "json/read.hpp"
#include "models/config.hpp"
#include "models/overlay.hpp"
#include "models/playlist.hpp"
#include "models/server_status.hpp"
#include "models/stored.hpp"
#include "models/validation.hpp"

namespace tkm {

// A use such as TKM_RECORD_READER(Playlist) defines the static member Playlist::from_json, so the
// record must already declare it in its class; the macro adds no declaration.
#define TKM_RECORD_READER(R) \
  Result<R> R::from_json(std::string_view text) { return json::read<R>(text); }
#define TKM_RECORD_WRITER(R) \
  std::string to_json(const R& record) { return json::write(record); }
// The pretty writer has its own name, so a record can have both writers without the two overloads
// clashing; AutosaveData takes only this one.
#define TKM_RECORD_PRETTY_WRITER(R) \
  std::string to_json_pretty(const R& record) { return json::write_pretty(record); }

TKM_RECORD_READER(Playlist)
TKM_RECORD_READER(Config)
TKM_RECORD_READER(AutosaveData)

TKM_RECORD_WRITER(WsStatusEvent)
TKM_RECORD_WRITER(WsClientEvent)
TKM_RECORD_WRITER(DeckIdEvent)
TKM_RECORD_WRITER(PlayTrackEvent)

TKM_RECORD_PRETTY_WRITER(Playlist)
TKM_RECORD_PRETTY_WRITER(OverlayConfig)
TKM_RECORD_PRETTY_WRITER(Config)
TKM_RECORD_PRETTY_WRITER(AutosaveData)

Config Config::make_default() {
  Config config;
  // The assignment replaces the whole list, and the two decks get distinct ids.
  config.decks = {Deck{"deck-1", "Vinyl 1", DeckType::vinyl, 1}, Deck{"deck-2", "Vinyl 2", DeckType::vinyl, 2}};
  return config;  // the other members' initializers are the defaults
}

}  // namespace tkm
