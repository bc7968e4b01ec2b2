/*
 * Models the overlay protocol as one variant with a payload struct per kind of message. The active
 * alternative alone says which kind it is, and its index looks up the tag in a parallel array.
 * Payloads with a json_fields function are read and written from that declaration; two wrappers
 * without one hand their inner value to the JSON code directly. Reading text gives a message or an
 * error, and a message can be compared or turned back into text.
 */
#pragma once
// The overlay wire message: {"type": TAG, "payload": ...}, one per WebSocket text frame.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "json/fields.hpp"
#include "json/value.hpp"
#include "models/overlay.hpp"

namespace tkm {

// A new kind needs its struct, an entry in Payload and a tag at the same position in
// ws_message_tags. A default-constructed message is a PlayingUpdate without tracks, the first
// alternative.
struct WsMessage {
  // Payloads, in tag order. Their keys are snake_case; the records inside keep camelCase.
  struct PlayingUpdate {
    // An empty list is still written under "tracks", but a payload that lacks the key is refused,
    // since the field is required.
    std::vector<PlayingTrack> tracks;
    friend bool operator==(const PlayingUpdate&, const PlayingUpdate&) = default;
    static constexpr std::string_view json_name = "struct variant WsMessage::PlayingUpdate";
    static constexpr bool json_object_only = true;
    static constexpr auto json_fields() { return std::tuple{json::required("tracks", &PlayingUpdate::tracks)}; }
  };
  struct DeckCandidates {  // the record itself is the payload
    // The tkm:: prefix is needed: inside WsMessage the plain name means this nested struct. The
    // wrapper leaves no trace in the JSON, so there is no "candidates" key.
    tkm::DeckCandidates candidates;
    friend bool operator==(const DeckCandidates&, const DeckCandidates&) = default;
  };
  // The list sits under a "decks" key instead of being the payload itself, unlike the record in
  // DeckCandidates.
  struct DecksConfig {
    std::vector<DeckInfo> decks;
    friend bool operator==(const DecksConfig&, const DecksConfig&) = default;
    static constexpr std::string_view json_name = "struct variant WsMessage::DecksConfig";
    static constexpr bool json_object_only = true;
    static constexpr auto json_fields() { return std::tuple{json::required("decks", &DecksConfig::decks)}; }
  };
  struct ConfigUpdate {  // any JSON value, object members in key order
    // Lacking json_fields, this kind does not count as field-less: leaving "payload" out is an
    // error, while an explicit null is a value like others.
    json::Value value;
    friend bool operator==(const ConfigUpdate&, const ConfigUpdate&) = default;
  };
  // On the wire: {"type":"TOGGLE_DECK","payload":{"deck_id":"deck-1"}}. Nothing here checks that
  // such a deck exists; reading only needs the key and a string.
  struct ToggleDeck {
    std::string deck_id;
    friend bool operator==(const ToggleDeck&, const ToggleDeck&) = default;
    static constexpr std::string_view json_name = "struct variant WsMessage::ToggleDeck";
    static constexpr bool json_object_only = true;
    static constexpr auto json_fields() { return std::tuple{json::required("deck_id", &ToggleDeck::deck_id)}; }
  };
  // Same shape as ToggleDeck but a type of its own, so that code visiting the variant can tell the
  // requests apart by type. The reply kind is DeckCandidates, whose name differs only by the
  // prefix.
  struct GetDeckCandidates {
    std::string deck_id;
    friend bool operator==(const GetDeckCandidates&, const GetDeckCandidates&) = default;
    static constexpr std::string_view json_name = "struct variant WsMessage::GetDeckCandidates";
    static constexpr bool json_object_only = true;
    static constexpr auto json_fields() {
      return std::tuple{json::required("deck_id", &GetDeckCandidates::deck_id)};
    }
  };
  // Carries a track id and no deck, so a receiver has to find the deck from the track.
  struct PlayTrack {
    std::string track_id;
    friend bool operator==(const PlayTrack&, const PlayTrack&) = default;
    static constexpr std::string_view json_name = "struct variant WsMessage::PlayTrack";
    static constexpr bool json_object_only = true;
    static constexpr auto json_fields() { return std::tuple{json::required("track_id", &PlayTrack::track_id)}; }
  };
  // Holds the same member as ToggleDeck, yet a StopDeck and a ToggleDeck message for one deck
  // compare unequal, because the variants differ in index.
  struct StopDeck {
    std::string deck_id;
    friend bool operator==(const StopDeck&, const StopDeck&) = default;
    static constexpr std::string_view json_name = "struct variant WsMessage::StopDeck";
    static constexpr bool json_object_only = true;
    static constexpr auto json_fields() { return std::tuple{json::required("deck_id", &StopDeck::deck_id)}; }
  };
  // The empty tuple is what marks a kind as field-less: {"type":"GET_DECKS_CONFIG"} reads the same
  // as one with "payload":{}. Adding a required field would make the payload mandatory.
  struct GetDecksConfig {
    friend bool operator==(const GetDecksConfig&, const GetDecksConfig&) = default;
    static constexpr std::string_view json_name = "struct variant WsMessage::GetDecksConfig";
    static constexpr bool json_object_only = true;
    static constexpr auto json_fields() { return std::tuple{}; }
  };
  // With no members, two values are equal whenever both messages hold this kind.
  struct ResetSession {
    friend bool operator==(const ResetSession&, const ResetSession&) = default;
    static constexpr std::string_view json_name = "struct variant WsMessage::ResetSession";
    static constexpr bool json_object_only = true;
    static constexpr auto json_fields() { return std::tuple{}; }
  };
  struct StartRecording {
    friend bool operator==(const StartRecording&, const StartRecording&) = default;
    static constexpr std::string_view json_name = "struct variant WsMessage::StartRecording";
    static constexpr bool json_object_only = true;
    static constexpr auto json_fields() { return std::tuple{}; }
  };
  struct StopRecording {
    friend bool operator==(const StopRecording&, const StopRecording&) = default;
    static constexpr std::string_view json_name = "struct variant WsMessage::StopRecording";
    static constexpr bool json_object_only = true;
    static constexpr auto json_fields() { return std::tuple{}; }
  };
  // The last of the five kinds without fields; it names no file or playlist.
  struct SavePlaylist {
    friend bool operator==(const SavePlaylist&, const SavePlaylist&) = default;
    static constexpr std::string_view json_name = "struct variant WsMessage::SavePlaylist";
    static constexpr bool json_object_only = true;
    static constexpr auto json_fields() { return std::tuple{}; }
  };
  struct RecordingStatus {
    // The default serves only messages built in code; in a message read from text the key must be
    // present.
    bool is_recording = false;
    friend bool operator==(const RecordingStatus&, const RecordingStatus&) = default;
    static constexpr std::string_view json_name = "struct variant WsMessage::RecordingStatus";
    static constexpr bool json_object_only = true;
    static constexpr auto json_fields() {
      return std::tuple{json::required("is_recording", &RecordingStatus::is_recording)};
    }
  };
  struct SaveResult {
    bool success = false;
    // A save without a message gives {"success":true,"message":null}, so the key is there in both
    // cases.
    std::optional<std::string> message;  // written as null when absent
    friend bool operator==(const SaveResult&, const SaveResult&) = default;
    static constexpr std::string_view json_name = "struct variant WsMessage::SaveResult";
    static constexpr bool json_object_only = true;
    static constexpr auto json_fields() {
      return std::tuple{json::required("success", &SaveResult::success),
                        json::nullable("message", &SaveResult::message)};
    }
  };
  // Sent by the server to one client alone, on its own socket: the command it sent (its tag)
  // was refused, and why.
  struct CommandRefused {
    // A plain string, not an enumeration, so reading does not compare it with the known tags.
    std::string command;
    std::string reason;
    friend bool operator==(const CommandRefused&, const CommandRefused&) = default;
    static constexpr std::string_view json_name = "struct variant WsMessage::CommandRefused";
    static constexpr bool json_object_only = true;
    static constexpr auto json_fields() {
      return std::tuple{json::required("command", &CommandRefused::command),
                        json::required("reason", &CommandRefused::reason)};
    }
  };

  using Payload = std::variant<PlayingUpdate, DeckCandidates, DecksConfig, ConfigUpdate, ToggleDeck,
                               GetDeckCandidates, PlayTrack, StopDeck, GetDecksConfig, ResetSession,
                               StartRecording, StopRecording, SavePlaylist, RecordingStatus, SaveResult,
                               CommandRefused>;
  // No tag is stored beside the payload, so the two cannot disagree; assigning another alternative
  // changes the message's type on the wire.
  Payload payload;

  // The "type" tag of this message ("PLAYING_UPDATE", ...).
  std::string_view tag() const;

  // Reads one text frame; errors end with " at line {l} column {c}".
  static Result<WsMessage> from_json(std::string_view text);
  // Compares the kind first and then the members of the payload.
  friend bool operator==(const WsMessage&, const WsMessage&) = default;
};

// The 16 tags in variant order.
inline constexpr std::array<std::string_view, 16> ws_message_tags{
    "PLAYING_UPDATE",   "DECK_CANDIDATES", "DECKS_CONFIG",     "CONFIG_UPDATE", "TOGGLE_DECK",
    "GET_DECK_CANDIDATES", "PLAY_TRACK",   "STOP_DECK",        "GET_DECKS_CONFIG", "RESET_SESSION",
    "START_RECORDING",  "STOP_RECORDING",  "SAVE_PLAYLIST",    "RECORDING_STATUS", "SAVE_RESULT",
    "COMMAND_REFUSED"};

// Compact text, "type" first; written once per broadcast.
std::string to_json(const WsMessage& message);

}  // namespace tkm
