// Input: one selector byte, then the argument text. The selected command must answer exactly
// once, with JSON that parses or with an error text. Arguments read straight from the text must
// equal those read from the parsed argument object, for every row of the table. Font names and
// lossy UTF-8 ride along.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "base/utf8.hpp"
#include "commands/command_table.hpp"
#include "commands/dispatcher.hpp"
#include "commands/fonts.hpp"
#include "json/value.hpp"
#include "services/websocket/broadcaster.hpp"

namespace {

// Commands whose bodies touch no file.
constexpr std::string_view kCommands[] = {
    "broadcast_overlay_config",  "broadcast_playing_update",   "broadcast_deck_candidates",
    "broadcast_decks_config",    "broadcast_recording_status", "broadcast_save_result",
    "validate_playlist_json",    "get_ws_status",
};

// What the text reading takes, the parsed object's reading takes too, with the same values.
// A command that takes a file's bytes reads no argument text.
void check_direct_reading(std::string_view text) {
  tkm::for_each_command([&](const auto& row) {
    using Params = typename std::remove_cvref_t<decltype(row)>::params;
    if constexpr (std::tuple_size_v<Params> > 0 && !std::is_same_v<Params, std::tuple<tkm::FileBytes>>) {
      Params direct{};
      if (!tkm::command_detail::read_direct(text, row.keys, direct)) return;
      Params parsed{};
      tkm::command_detail::Arguments arguments(row.name, tkm::CallArgs{std::string(text)});
      const bool read = [&]<std::size_t... I>(std::index_sequence<I...>) {
        return (tkm::command_detail::read_parameter(arguments, row.keys[I], std::get<I>(parsed)) && ...);
      }(std::make_index_sequence<std::tuple_size_v<Params>>{});
      if (!read || !(parsed == direct)) std::abort();
    }
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static tkm::SharedState state = [] {
    tkm::SharedState s;
    s.broadcaster = std::make_shared<tkm::WsBroadcaster>();
    s.ws_state = std::make_shared<tkm::WsState>();
    return s;
  }();
  static tkm::BroadcastSubscription client = state.broadcaster->subscribe();
  static const tkm::Dispatcher dispatcher([](tkm::Task task) { task(); }, state);

  std::string_view name = kCommands[data[0] % std::size(kCommands)];
  std::string args(reinterpret_cast<const char*>(data + 1), size - 1);
  // Broadcasts answer from the dispatcher's own overlay thread: wait for the answer, and
  // a second one, whenever it comes, aborts.
  struct Answers {
    std::mutex mutex;
    std::condition_variable came;
    int count = 0;
  };
  auto answers = std::make_shared<Answers>();
  bool taken = dispatcher.dispatch(name, tkm::CallArgs{args, (data[0] & 0x80) != 0}, [answers](tkm::CommandReply reply) {
    if (reply.ok && !tkm::json::Value::parse(reply.body)) std::abort();
    if (!reply.ok && reply.body.empty()) std::abort();
    std::lock_guard lock(answers->mutex);
    if (++answers->count > 1) std::abort();
    answers->came.notify_all();
  });
  if (!taken) std::abort();
  {
    std::unique_lock lock(answers->mutex);
    answers->came.wait(lock, [&] { return answers->count > 0; });
  }
  while (client.try_receive().status == tkm::BroadcastSubscription::Status::text) {
  }

  check_direct_reading(args);

  std::string lossy = tkm::utf8_lossy(args);
  if (!tkm::is_valid_utf8(lossy)) std::abort();
  std::string name_text = tkm::fonts::extract_font_name(lossy);
  if (!tkm::is_valid_utf8(name_text)) std::abort();
  (void)tkm::fonts::validate_font_filename(args);
  (void)tkm::fonts::has_font_extension(args);
  return 0;
}
