// tkm-overlay-harness: the real overlay server without the window, for browser tests and people.
//
// Usage: tkm-overlay-harness [--admission-timeout-ms N] [--ping-interval-ms N] [--max-held-bytes N]
//                            PORT [PORT...]
//   Serves on the first port of the list that can be bound on 127.0.0.1 (0 = any free port;
//   without ports, 9876 9877 9878). Runs until standard input ends.
//
// Standard output: the server's own console lines as the application prints them, and every
// interface event as one JSON line:
//   {"event":"ws:server-status","payload":{"connected_clients":0,"port":9876}}
// (payload is the event's JSON payload). Errors and rejections go to standard error. Wait for
// "ws:server-status" before connecting: it carries the bound port (useful with port 0).
//
// Standard input: one JSON object per line naming a broadcast command and its arguments, as the
// interface calls it, sent straight to the broadcaster (no dispatcher, no lane):
//   {"call":"broadcast_playing_update","tracks":[PlayingTrack...]}
//   {"call":"broadcast_deck_candidates","candidates":DeckCandidates}
//   {"call":"broadcast_decks_config","decks":[DeckInfo...]}
//   {"call":"broadcast_recording_status","isRecording":true}
//   {"call":"broadcast_save_result","success":true,"message":"text"}   ("message" null or absent: none)
//   {"call":"broadcast_overlay_config","payload":<any JSON value>}
//   {"call":"status"}   answers {"status":{"ready":true,"port":9876,"connected_clients":0}}
//   {"call":"held"}     answers {"held":{"texts":2,"bytes":1024}}: what the broadcast channel holds
//   {"call":"hold_deliveries"}     from now on the events are printed but not taken (a busy
//                                  interface), so that the remote commands stay in flight
//   {"call":"release_deliveries"}  takes those held, and the later ones at once
// Each handled line is answered with {"done":"<call>"} (after the broadcast was queued for every
// connected client), a line that cannot be handled with {"error":"<text>"}.
//
// A line naming a broadcast command instead runs it through the application's dispatcher, on a
// worker pool as in the application, with the interface's argument object:
//   {"command":"broadcast_playing_update","args":{"tracks":[...]},"id":7}
// and is answered, once the command has run, with {"answer":7,"ok":true,"body":"null"}.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include "commands/dispatcher.hpp"
#include "json/read.hpp"
#include "json/value.hpp"
#include "models/server_status.hpp"
#include "services/websocket/server.hpp"

namespace {

using namespace tkm;

void print_line(std::string line) { print_console_line(false, std::move(line)); }

// The interface's deliveries, taken at once unless held.
class Deliveries {
 public:
  void deliver(EventDelivered delivered) {
    if (!delivered) return;
    {
      std::lock_guard lock(mutex_);
      if (holding_) {
        held_.push_back(std::move(delivered));
        return;
      }
    }
    delivered();
  }
  void hold() {
    std::lock_guard lock(mutex_);
    holding_ = true;
  }
  void release() {
    std::vector<EventDelivered> held;
    {
      std::lock_guard lock(mutex_);
      holding_ = false;
      held.swap(held_);
    }
    for (auto& delivered : held) delivered();
  }

 private:
  std::mutex mutex_;
  bool holding_ = false;
  std::vector<EventDelivered> held_;
};

std::string json_string(std::string_view text) { return json::to_json(json::Value(text)); }

template <class R>
Result<std::vector<R>> read_list(const json::Value* value, std::string_view key) {
  if (!value || !value->as_array()) return failure("\"" + std::string(key) + "\" must be an array");
  std::vector<R> out;
  for (const auto& element : *value->as_array()) {
    auto record = json::read<R>(element);
    if (!record) return failure(record.error());
    out.push_back(std::move(*record));
  }
  return out;
}

// Performs one input line; returns the error text or an empty string.
std::string perform(const json::Value& line, WsBroadcaster& broadcaster, const WsState& state,
                    Deliveries& deliveries, std::string& call_name) {
  const auto* call = line.find("call");
  if (!call || !call->as_string()) return "missing \"call\"";
  call_name = *call->as_string();
  if (call_name == "broadcast_playing_update") {
    auto tracks = read_list<PlayingTrack>(line.find("tracks"), "tracks");
    if (!tracks) return tracks.error();
    broadcaster.broadcast_playing(std::move(*tracks));
  } else if (call_name == "broadcast_deck_candidates") {
    const auto* value = line.find("candidates");
    if (!value) return "missing \"candidates\"";
    auto candidates = json::read<DeckCandidates>(*value);
    if (!candidates) return candidates.error();
    broadcaster.broadcast_deck_candidates(std::move(*candidates));
  } else if (call_name == "broadcast_decks_config") {
    auto decks = read_list<DeckInfo>(line.find("decks"), "decks");
    if (!decks) return decks.error();
    broadcaster.broadcast_decks_config(std::move(*decks));
  } else if (call_name == "broadcast_recording_status") {
    const auto* value = line.find("isRecording");
    if (!value || !value->as_bool()) return "\"isRecording\" must be a boolean";
    broadcaster.broadcast_recording_status(*value->as_bool());
  } else if (call_name == "broadcast_save_result") {
    const auto* success = line.find("success");
    if (!success || !success->as_bool()) return "\"success\" must be a boolean";
    std::optional<std::string> message;
    if (const auto* value = line.find("message"); value && !value->is_null()) {
      if (!value->as_string()) return "\"message\" must be a string or null";
      message = *value->as_string();
    }
    broadcaster.broadcast_save_result(*success->as_bool(), std::move(message));
  } else if (call_name == "broadcast_overlay_config") {
    const auto* value = line.find("payload");
    if (!value) return "missing \"payload\"";
    broadcaster.broadcast_config_update(*value);
  } else if (call_name == "held") {
    auto held = broadcaster.held();
    print_line("{\"held\":{\"texts\":" + std::to_string(held.texts) + ",\"bytes\":" + std::to_string(held.bytes) + "}}");
  } else if (call_name == "hold_deliveries") {
    deliveries.hold();
  } else if (call_name == "release_deliveries") {
    deliveries.release();
  } else if (call_name == "status") {
    WsServerStatus status{state.ready.load(), state.port.load(), state.connected_clients.load()};
    print_line("{\"status\":" + json::write(status) + "}");
  } else {
    return "unknown call " + json_string(call_name);
  }
  return {};
}

// Runs a broadcast command through the dispatcher; the answer is printed when it comes.
std::string dispatch_command(const json::Value& line, const Dispatcher& dispatcher) {
  const auto* name = line.find("command")->as_string();
  if (!name || !name->starts_with("broadcast_")) return "\"command\" must name a broadcast command";
  const auto* args = line.find("args");
  const json::Value* id = line.find("id");
  std::string id_text = id ? json::to_json(*id) : "null";
  bool taken = dispatcher.dispatch(*name, CallArgs{args ? json::to_json(*args) : "{}"},
                                   [id_text](CommandReply reply) {
                                     print_line("{\"answer\":" + id_text + ",\"ok\":" + (reply.ok ? "true" : "false") +
                                                ",\"body\":" + json_string(reply.body) + "}");
                                   });
  if (!taken) return "unknown command " + json_string(*name);
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  // Lines can carry megabytes (a payload with font data); unsynchronised, the stream reads
  // them in blocks rather than one character at a time through stdio (set before any use).
  std::ios::sync_with_stdio(false);
  OverlayServerOptions options;
  std::size_t max_held_bytes = kBroadcastMaxBytes;
  std::vector<std::uint16_t> ports;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--admission-timeout-ms" && i + 1 < argc) {
      options.admission_timeout = std::chrono::milliseconds(std::stol(argv[++i]));
    } else if (arg == "--ping-interval-ms" && i + 1 < argc) {
      options.ping_interval = std::chrono::milliseconds(std::stol(argv[++i]));
    } else if (arg == "--max-held-bytes" && i + 1 < argc) {
      max_held_bytes = std::stoull(argv[++i]);
    } else if (!arg.empty() && arg.find_first_not_of("0123456789") == std::string::npos &&
               std::stoul(arg) <= 65535) {
      ports.push_back(static_cast<std::uint16_t>(std::stoul(arg)));
    } else {
      std::fprintf(stderr,
                   "usage: %s [--admission-timeout-ms N] [--ping-interval-ms N] [--max-held-bytes N] PORT [PORT...]\n",
                   argv[0]);
      return 2;
    }
  }
  if (!ports.empty()) options.ports = ports;

  auto broadcaster = std::make_shared<WsBroadcaster>(max_held_bytes);
  auto state = std::make_shared<WsState>();
  boost::asio::thread_pool pool(kOverlayServerThreads);
  boost::asio::thread_pool workers(4);  // the application's worker pool on a four-core machine
  const Dispatcher dispatcher([&workers](Task task) { boost::asio::post(workers, std::move(task)); },
                              SharedState{nullptr, broadcaster, state, AppPaths{}});
  Deliveries deliveries;
  start_server(pool.get_executor(),
               [&deliveries](std::string name, std::string payload, EventDelivered delivered) {
                 print_line("{\"event\":" + json_string(name) + ",\"payload\":" + payload + "}");
                 deliveries.deliver(std::move(delivered));  // its line is the harness's delivery
               },
               broadcaster, state, options);

  std::string text;
  while (std::getline(std::cin, text)) {
    if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
    auto line = json::Value::parse(text);
    if (line && line->find("command")) {
      std::string error = dispatch_command(*line, dispatcher);
      if (!error.empty()) print_line("{\"error\":" + json_string(error) + "}");
      continue;
    }
    std::string call_name;
    std::string error = line ? perform(*line, *broadcaster, *state, deliveries, call_name) : line.error();
    if (error.empty()) {
      print_line("{\"done\":" + json_string(call_name) + "}");
    } else {
      print_line("{\"error\":" + json_string(error) + "}");
    }
  }
  // The server has no shutdown, as in the application: end the process with it, once the
  // commands asked for and the lines printed so far are out.
  workers.join();
  flush_console();
  std::fflush(stdout);
  std::_Exit(0);
}
