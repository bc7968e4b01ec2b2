// Track start to overlay: the time from a `broadcast_playing_update` call (the DJ started a
// track) to its arrival at the overlay page's WebSocket client, through the real dispatcher and
// the real overlay server on loopback, in four cases:
//   - alone;
//   - while a 2,000-track playlist with 32 KB pictures (about 63 MiB) is saved back to back
//     into a folder on disk (`--save-dir`, default /var/tmp);
//   - with a save and four opens hung in a folder that never answers (a FUSE mount whose daemon
//     never replies, in a mount namespace of the bench's own; needs root, else skipped);
//   - while one client floods the server with `--flood` GET_DECK_CANDIDATES as fast as it can,
//     each answered with a `broadcast_deck_candidates` call from one thread, as the interface
//     answers them from its own; at most 100 track starts, ten times as often, in this case, and
//     the time the flood took to be answered is printed beside them.
//
//   tkm_bench_track_start [--starts 100] [--rate 20] [--save-tracks 2000] [--save-picture 32768]
//                         [--flood 20000] [--save-dir /var/tmp]
//
// Each case sends `--starts` track starts paced at `--rate` a second and prints the median, the
// 99th percentile and the largest latency.
#include <utility>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "bench_playlists.hpp"
#include "commands/dispatcher.hpp"
#include "json/read.hpp"
#include "services/websocket/server.hpp"
#include "support/hung_folder.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// Entered before main, while the program has one thread, so that the dispatcher's threads see
// the hung folder; "" when that worked.
const std::string private_mounts_problem = tkm::testing_support::enter_private_mount_namespace();

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// A WebSocket client of the overlay server: reads everything; records when each track start
// ("s=N" in the title) arrived. With `send_only`, it is the flooding client.
class OverlayClient {
 public:
  explicit OverlayClient(std::uint16_t port) {
    ws_.next_layer().connect({asio::ip::address_v4::loopback(), port});
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::request_type& request) { request.set(beast::http::field::origin, "http://localhost"); }));
    ws_.handshake("127.0.0.1", "/tkm");
    reader_ = std::thread([this] { read_loop(); });
  }
  ~OverlayClient() {
    boost::system::error_code ignored;
    ws_.next_layer().shutdown(tcp::socket::shutdown_both, ignored);
    reader_.join();
  }
  void expect(int starts) {
    arrivals_ = std::make_unique<std::atomic<std::int64_t>[]>(starts);
    for (int i = 0; i < starts; ++i) arrivals_[i] = 0;
    expected_ = starts;
  }
  std::int64_t arrival(int seq) const { return arrivals_[seq].load(); }
  // Sends texts from the calling thread while the reader thread reads.
  void send(const std::string& text) { ws_.write(asio::buffer(text)); }

 private:
  void read_loop() {
    beast::flat_buffer buffer;
    for (;;) {
      buffer.clear();
      boost::system::error_code ec;
      ws_.read(buffer, ec);
      const auto at = now_ns();
      if (ec) return;
      const auto text = beast::buffers_to_string(buffer.data());
      const auto s = text.find("\"s=");
      if (s == std::string::npos) continue;
      const long seq = std::strtol(text.c_str() + s + 3, nullptr, 10);
      if (seq >= 0 && seq < expected_.load()) arrivals_[seq] = at;
    }
  }

  asio::io_context io_;
  websocket::stream<tcp::socket> ws_{io_};
  std::thread reader_;
  std::unique_ptr<std::atomic<std::int64_t>[]> arrivals_;
  std::atomic<int> expected_ = 0;
};

std::string track_start_args(int seq) {
  return R"({"tracks":[{"id":"t)" + std::to_string(seq) + R"(","title":"s=)" + std::to_string(seq) +
         R"(","artist":"Artist","deckName":"Vinyl 1"}]})";
}

// Paced track starts; prints their latencies to the overlay client.
void measure(const char* label, const tkm::Dispatcher& dispatcher, OverlayClient& overlay, int starts, int rate) {
  overlay.expect(starts);
  std::vector<std::int64_t> sent(starts);
  const auto period = std::chrono::nanoseconds(1'000'000'000LL / rate);
  auto next = Clock::now();
  for (int i = 0; i < starts; ++i) {
    std::this_thread::sleep_until(next);
    next += period;
    sent[i] = now_ns();
    dispatcher.dispatch("broadcast_playing_update", tkm::CallArgs{track_start_args(i)}, [](tkm::CommandReply) {});
  }
  const auto deadline = Clock::now() + std::chrono::seconds(120);
  std::vector<double> ms;
  int missing = 0;
  for (int i = 0; i < starts; ++i) {
    while (overlay.arrival(i) == 0 && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (overlay.arrival(i) == 0) {
      ++missing;
      continue;
    }
    ms.push_back(static_cast<double>(overlay.arrival(i) - sent[i]) / 1e6);
  }
  std::sort(ms.begin(), ms.end());
  auto at = [&](double q) { return ms.empty() ? 0.0 : ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * ms.size()))]; };
  std::printf("%-44s median %8.2f ms  p99 %8.2f ms  max %8.2f ms%s\n", label, at(0.5), at(0.99), ms.empty() ? 0.0 : ms.back(),
              missing ? ("  (" + std::to_string(missing) + " never arrived within 120 s)").c_str() : "");
}

// Calls answered so far, for the loads that run beside the measure.
struct Answers {
  std::atomic<int> count = 0;
  tkm::Responder responder() {
    return [this](tkm::CommandReply) { ++count; };
  }
};

}  // namespace

int main(int argc, char** argv) {
  int starts = 100, rate = 20, save_tracks = 2000, save_picture = 32768, flood = 20000;
  std::string save_dir = "/var/tmp";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    const int value = std::atoi(argv[i + 1]);
    if (key == "--starts") starts = value;
    else if (key == "--rate") rate = value;
    else if (key == "--save-tracks") save_tracks = value;
    else if (key == "--save-picture") save_picture = value;
    else if (key == "--flood") flood = value;
    else if (key == "--save-dir") save_dir = argv[i + 1];
  }

  asio::thread_pool server_threads(tkm::kOverlayServerThreads);
  asio::thread_pool workers(std::max(4u, std::thread::hardware_concurrency()));
  asio::thread_pool interface_thread(1);  // answers the clients' requests, as the interface does
  tkm::SharedState shared;
  shared.broadcaster = std::make_shared<tkm::WsBroadcaster>();
  shared.ws_state = std::make_shared<tkm::WsState>();
  tkm::Dispatcher dispatcher([&](tkm::Task task) { asio::post(workers, std::move(task)); }, shared);
  std::atomic<int> requests_answered = 0;
  std::atomic<std::int64_t> last_answer_ns = 0;
  // The interface thread takes each request in turn (the window's page running its listeners),
  // and tells the server so: until then the request counts against its client's bound.
  tkm::EventSink events = [&](std::string name, std::string, tkm::EventDelivered delivered) {
    if (name != "ws:get-deck-candidates") {
      if (delivered) delivered();
      return;
    }
    asio::post(interface_thread, [&, delivered = std::move(delivered)] {
      dispatcher.dispatch("broadcast_deck_candidates", tkm::CallArgs{R"({"candidates":{"deckId":"deck-1"}})"},
                          [&](tkm::CommandReply) {
                            ++requests_answered;
                            last_answer_ns = now_ns();
                          });
      if (delivered) delivered();
    });
  };
  tkm::OverlayServerOptions options;
  options.ports = {0};
  options.console = [](bool, std::string) {};
  tkm::start_server(server_threads.get_executor(), events, shared.broadcaster, shared.ws_state, options);
  while (!shared.ws_state->ready) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const auto port = shared.ws_state->port.load();
  OverlayClient overlay(port);
  while (shared.ws_state->connected_clients.load() < 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::printf("%d track starts at %d/s to one overlay client; load %s", starts, rate, "");
  std::fflush(stdout);
  std::system("cut -d' ' -f1-3 /proc/loadavg");

  measure("alone", dispatcher, overlay, starts, rate);

  {
    const std::string path = save_dir + "/tkm-bench-track-start-" + std::to_string(::getpid()) + ".json";
    const auto set = tkm::bench::make_playlist(static_cast<std::size_t>(save_tracks), static_cast<std::size_t>(save_picture));
    const std::string args = "{\"playlist\":" + tkm::json::write(set) + ",\"path\":" + tkm::json::write(path) + "}";
    std::atomic<bool> saving = true;
    std::atomic<int> in_flight = 0, saved = 0;
    std::function<void()> save = [&] {
      ++in_flight;
      dispatcher.dispatch("save_playlist", tkm::CallArgs{args}, [&](tkm::CommandReply reply) {
        if (!reply.ok) std::printf("save failed: %s\n", reply.body.c_str());
        ++saved;
        if (saving) save();
        --in_flight;
      });
    };
    save();
    char label[96];
    std::snprintf(label, sizeof label, "during back-to-back %.0f MiB saves", static_cast<double>(args.size()) / (1 << 20));
    measure(label, dispatcher, overlay, starts, rate);
    saving = false;
    while (in_flight.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::printf("%44s (%d saves made)\n", "", saved.load());
    std::remove(path.c_str());
  }

  {
    std::string why_not = private_mounts_problem;
    std::unique_ptr<tkm::testing_support::HungFolder> hung;
    if (why_not.empty()) hung = tkm::testing_support::HungFolder::mount(why_not);
    if (!hung) {
      std::printf("%-44s skipped: %s\n", "with a save and four opens hung", why_not.c_str());
    } else {
      const std::string target = tkm::json::write((hung->path() / "set.json").string());
      Answers hung_answers;
      dispatcher.dispatch("save_playlist",
                          tkm::CallArgs{R"({"playlist":{"id":"p","name":"n","createdAt":"c","updatedAt":"u","tracks":[]},"path":)" +
                                        target + "}"},
                          hung_answers.responder());
      for (int i = 0; i < 4; ++i) {
        dispatcher.dispatch("load_playlist", tkm::CallArgs{R"({"path":)" + target + "}"}, hung_answers.responder());
      }
      measure("with a save and four opens hung", dispatcher, overlay, starts, rate);
      std::printf("%44s (%d of the 5 hung calls answered before the folder was released)\n", "", hung_answers.count.load());
      hung->release();
      while (hung_answers.count.load() < 5) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  if (flood > 0) {
    OverlayClient flooder(port);
    while (shared.ws_state->connected_clients.load() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    requests_answered = 0;
    const auto started_ns = now_ns();
    std::atomic<std::int64_t> sent_ns = 0;
    std::thread sending([&] {
      const std::string request = R"({"type":"GET_DECK_CANDIDATES","payload":{"deck_id":"deck-1"}})";
      try {
        for (int i = 0; i < flood; ++i) flooder.send(request);
      } catch (const std::exception& error) {
        std::printf("the flooding client was stopped: %s\n", error.what());
      }
      sent_ns = now_ns();
    });
    char label[96];
    std::snprintf(label, sizeof label, "under a %d-request flood from one client", flood);
    // The flood is answered in about half a second: at most 100 track starts, ten times as
    // often here, so that most of them are made while it is being answered.
    measure(label, dispatcher, overlay, std::min(starts, 100), rate * 10);
    sending.join();
    std::printf("%44s (the flood sent in %.2f s; %d requests answered, the last %.2f s after the flood began)\n", "",
                static_cast<double>(sent_ns - started_ns) / 1e9, requests_answered.load(),
                static_cast<double>(last_answer_ns - started_ns) / 1e9);
  }

  interface_thread.join();
  workers.join();
  server_threads.stop();
  std::fflush(stdout);
  std::_Exit(0);  // the server's tasks are never torn down, as in the application
}
