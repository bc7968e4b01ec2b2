// Turning a client's text frame into its console line and interface event.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tkm::overlay {

struct ClientCommand {
  std::string tag;           // e.g. "TOGGLE_DECK"
  std::string console_line;  // e.g. "[WS] Toggle deck: deck-1"
  std::string event_name;    // e.g. "ws:toggle-deck"
  std::string payload_json;  // e.g. {"deck_id":"deck-1"}; {} for the field-less commands
};

// None when the text is not a WsMessage or is one of the server's own kinds.
std::optional<ClientCommand> read_client_command(std::string_view text);

// The answer to a refused command, for its client alone:
// {"type":"COMMAND_REFUSED","payload":{"command":TAG,"reason":REASON}}.
std::string command_refused_message(std::string_view tag, std::string_view reason);

// Payloads of the server's own events.
std::string server_status_payload(std::uint16_t port);  // {"connected_clients":0,"port":p}
std::string client_count_payload(std::uint32_t count);  // {"client_count":n}

}  // namespace tkm::overlay
