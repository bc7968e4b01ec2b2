// Overlay broadcast benchmark: 20 WebSocket clients on loopback receive PLAYING_UPDATE texts of
// the size the interface sends (two playing tracks with their pictures).
//
//   tkm_bench_websocket [--clients 20] [--messages 3000] [--rate 1000] [--burst 20000] [--image 4096]
//                       [--pictures 8] [--rounds 3] [--compare 1] [--in-a-row 1000]
//                       [--saves 1] [--save-tracks 2000] [--save-picture 8192] [--save-dir /var/tmp]
//
// For the overlay server and for a small Node `ws` broadcast server (ws_node_server.mjs) under
// the same load it reports:
//   - latency from the send to the receipt by the last of the clients at a paced rate (median and
//     99th percentile, the first 5% left out as warm-up);
//   - the sustained rate: messages per second delivered to every client. The overlay server's
//     sender keeps within 100 texts of the slowest client (far inside what the channel holds for
//     a client, so nobody is cut); the `ws` server buffers without limit, so it simply sends as
//     fast as it can.
// Timestamps are CLOCK_MONOTONIC in both processes (steady_clock, process.hrtime).
//
// Then the application's arrangement: the server on threads of its own, the broadcasts sent
// as `broadcast_playing_update` calls through the real dispatcher (on its overlay thread), paced as
// above, once alone and once while `--pictures` calls of `process_image` on a 4000x3000 JPEG are
// kept in flight for the whole run (each answer starts the next): latency median and p99 of both,
// medians over `--rounds` alternating pairs of runs. `--compare 0` runs only this part.
//
// With `--saves 1` (the default) a third run joins each round: the same paced broadcasts while
// `save_playlist` of a `--save-tracks`-track set with `--save-picture`-byte pictures runs back
// to back (each answer starts the next, as the interface's save queue does) into a folder on
// disk (`--save-dir`, default /var/tmp); its p99 against the run without saves.
//
// Last, the order: `--in-a-row` calls of `broadcast_playing_update` made in a row through the
// dispatcher (no pacing) while `--pictures` pictures are processed; each client's sequence of
// received messages is checked against the order of the calls.
#include <utility>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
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
#include "base/base64.hpp"
#include "commands/dispatcher.hpp"
#include "image/jpeg_encode.hpp"
#include "json/read.hpp"
#include "services/websocket/server.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// What the clients saw of one run.
struct Run {
  explicit Run(int messages) : sent_at(messages), last_arrival(messages), receipts(messages) {}
  std::vector<std::atomic<std::int64_t>> sent_at;
  std::vector<std::atomic<std::int64_t>> last_arrival;
  std::vector<std::atomic<int>> receipts;
  // Sequence numbers in the order each client received them; each client writes its own.
  std::vector<std::vector<int>> order;
};

class Clients {
 public:
  Clients(int count, std::uint16_t port) : received_(count) {
    for (int c = 0; c < count; ++c) {
      auto ws = std::make_unique<websocket::stream<tcp::socket>>(io_);
      ws->next_layer().connect({asio::ip::address_v4::loopback(), port});
      ws->set_option(websocket::stream_base::decorator(
          [](websocket::request_type& request) { request.set(beast::http::field::origin, "http://localhost"); }));
      ws->handshake("127.0.0.1", "/tkm");
      streams_.push_back(std::move(ws));
    }
    for (int c = 0; c < count; ++c) threads_.emplace_back([this, c] { read_loop(c); });
  }
  ~Clients() {
    for (auto& ws : streams_) {
      boost::system::error_code ignored;
      ws->next_layer().shutdown(tcp::socket::shutdown_both, ignored);
    }
    for (auto& t : threads_) t.join();
  }

  void start(Run* run) {
    for (auto& r : received_) r = 0;
    run->order.assign(streams_.size(), {});
    run_.store(run);
  }
  int slowest() const {
    int least = received_[0].load();
    for (const auto& r : received_) least = std::min(least, r.load());
    return least;
  }
  int cut_off() const { return cut_.load(); }
  int count() const { return static_cast<int>(streams_.size()); }

 private:
  void read_loop(int c) {
    auto& ws = *streams_[c];
    beast::flat_buffer buffer;
    for (;;) {
      buffer.clear();
      boost::system::error_code ec;
      ws.read(buffer, ec);
      auto arrival = now_ns();
      if (ec) {
        if (ec != asio::error::shut_down && ec != asio::error::bad_descriptor) ++cut_;
        return;
      }
      auto text = beast::buffers_to_string(buffer.data());
      auto s = text.find("s=");
      auto t = text.find(" t=", s);
      Run* run = run_.load();
      if (s == std::string::npos || t == std::string::npos || !run) continue;
      auto seq = std::strtoll(text.c_str() + s + 2, nullptr, 10);
      auto stamp = std::strtoll(text.c_str() + t + 3, nullptr, 10);
      if (seq < 0 || seq >= static_cast<long long>(run->receipts.size())) continue;
      run->sent_at[seq] = stamp;
      run->order[c].push_back(static_cast<int>(seq));
      auto& last = run->last_arrival[seq];
      auto seen = last.load();
      while (seen < arrival && !last.compare_exchange_weak(seen, arrival)) {
      }
      ++run->receipts[seq];
      ++received_[c];
    }
  }

  asio::io_context io_;
  std::vector<std::unique_ptr<websocket::stream<tcp::socket>>> streams_;
  std::vector<std::thread> threads_;
  std::vector<std::atomic<int>> received_;
  std::atomic<Run*> run_{nullptr};
  std::atomic<int> cut_{0};
};

bool wait_all(const Run& run, int clients, std::chrono::seconds limit) {
  auto deadline = Clock::now() + limit;
  for (std::size_t i = 0; i < run.receipts.size(); ++i) {
    while (run.receipts[i].load() < clients) {
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  return true;
}

struct Latency {
  double median_us = 0, p99_us = 0, max_us = 0;
};
Latency latency_of(const Run& run) {
  std::vector<double> samples;
  auto skip = run.receipts.size() / 20;
  for (std::size_t i = skip; i < run.receipts.size(); ++i) {
    if (run.sent_at[i] == 0) continue;  // reached no client (all were cut)
    samples.push_back(static_cast<double>(run.last_arrival[i] - run.sent_at[i]) / 1000.0);
  }
  if (samples.empty()) return {};
  std::sort(samples.begin(), samples.end());
  auto at = [&](double q) { return samples[std::min(samples.size() - 1, static_cast<std::size_t>(q * samples.size()))]; };
  return {at(0.5), at(0.99), samples.back()};
}
double rate_of(const Run& run) {
  std::int64_t first = run.sent_at[0], last = 0;
  for (const auto& a : run.last_arrival) last = std::max(last, a.load());
  return static_cast<double>(run.receipts.size()) / (static_cast<double>(last - first) / 1e9);
}

std::vector<tkm::PlayingTrack> playing(int seq, int image_bytes) {
  std::vector<tkm::PlayingTrack> tracks(2);
  for (int n = 0; n < 2; ++n) {
    auto& t = tracks[n];
    t.id = "track-" + std::to_string(n + 1);
    t.title = n == 0 ? "" : "Second title";
    t.artist = "Artist";
    t.image = "data:image/jpeg;base64," + std::string(image_bytes, 'A');
    t.deckName = "Vinyl " + std::to_string(n + 1);
    t.qrCodeUrl = "https://qr.example/v1/create-qr-code/?size=200x200&data=https%3A%2F%2Fexample.com";
  }
  (void)seq;
  return tracks;
}

// A child process with a pipe on each of its standard input and output.
struct Child {
  pid_t pid = -1;
  FILE* in = nullptr;
  FILE* out = nullptr;
  std::string line() {
    char buffer[256];
    if (!std::fgets(buffer, sizeof buffer, out)) return {};
    std::string s = buffer;
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
  }
  void send(const std::string& s) {
    std::fputs((s + "\n").c_str(), in);
    std::fflush(in);
  }
  std::string wait_for(const std::string& prefix) {
    for (std::string s = line(); !s.empty() || !std::feof(out); s = line()) {
      if (s.starts_with(prefix)) return s;
    }
    return {};
  }
};
Child spawn_node(int image_bytes) {
  int to_child[2], from_child[2];
  if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) std::exit(1);
  Child child;
  child.pid = ::fork();
  if (child.pid == 0) {
    ::dup2(to_child[0], 0);
    ::dup2(from_child[1], 1);
    ::close(to_child[1]);
    ::close(from_child[0]);
    auto image = std::to_string(image_bytes);
    // The Node the build was configured with (scripts/build.sh hands CMake the one that
    // scripts/node-env.sh chose), which the window tests run on too.
    ::execlp(TKM_WS_NODE, TKM_WS_NODE, TKM_WS_NODE_SERVER, image.c_str(), static_cast<char*>(nullptr));
    std::_Exit(127);
  }
  ::close(to_child[0]);
  ::close(from_child[1]);
  child.in = ::fdopen(to_child[1], "w");
  child.out = ::fdopen(from_child[0], "r");
  return child;
}

void report(const char* who, std::size_t message_bytes, const Latency& l, int rate, double sustained, int cut) {
  std::printf("%-16s message %zu B  latency @%d/s: median %.0f us, p99 %.0f us, max %.0f us  |  sustained %.0f msg/s to all clients  |  clients cut %d\n",
              who, message_bytes, rate, l.median_us, l.p99_us, l.max_us, sustained, cut);
}

// A large photo-sized picture as the interface sends it: a JPEG data URL of 4000x3000 gradients.
std::string large_picture_url() {
  constexpr std::uint32_t width = 4000, height = 3000;
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* px = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
      px[0] = static_cast<std::uint8_t>(x * 255 / width);
      px[1] = static_cast<std::uint8_t>(y * 255 / height);
      px[2] = static_cast<std::uint8_t>((x ^ y) & 0xff);
    }
  }
  auto jpeg = tkm::image::encode_jpeg(rgb, width, height, 3, 90);
  if (!jpeg) std::exit(1);
  return "data:image/jpeg;base64," + tkm::base64_encode(*jpeg);
}

// Keeps `count` process_image calls in flight through the dispatcher (each answer starts the
// next) until stop(), which waits for the last answers and returns how many were processed.
class PicturesInFlight {
 public:
  PicturesInFlight(const tkm::Dispatcher& dispatcher, const std::string& args, int count)
      : dispatcher_(dispatcher), args_(args), loading_(count > 0) {
    for (int i = 0; i < count; ++i) start();
  }
  ~PicturesInFlight() { stop(); }
  int stop() {
    loading_ = false;
    while (in_flight_.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return done_.load();
  }

 private:
  void start() {
    ++in_flight_;
    dispatcher_.dispatch("process_image", tkm::CallArgs{args_}, [this](tkm::CommandReply reply) {
      if (!reply.ok) std::printf("process_image failed: %s\n", reply.body.c_str());
      ++done_;
      if (loading_) start();
      --in_flight_;
    });
  }

  const tkm::Dispatcher& dispatcher_;
  const std::string& args_;
  std::atomic<bool> loading_;
  std::atomic<int> in_flight_ = 0, done_ = 0;
};

// Keeps one save_playlist call in flight through the dispatcher (each answer starts the next)
// until stop(), which waits for the last answer and returns how many saves were made.
class SavesInFlight {
 public:
  SavesInFlight(const tkm::Dispatcher& dispatcher, const std::string& args, bool on)
      : dispatcher_(dispatcher), args_(args), saving_(on) {
    if (on) start();
  }
  ~SavesInFlight() { stop(); }
  int stop() {
    saving_ = false;
    while (in_flight_.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return done_.load();
  }

 private:
  void start() {
    ++in_flight_;
    dispatcher_.dispatch("save_playlist", tkm::CallArgs{args_}, [this](tkm::CommandReply reply) {
      if (!reply.ok) std::printf("save_playlist failed: %s\n", reply.body.c_str());
      ++done_;
      if (saving_) start();
      --in_flight_;
    });
  }

  const tkm::Dispatcher& dispatcher_;
  const std::string& args_;
  std::atomic<bool> saving_;
  std::atomic<int> in_flight_ = 0, done_ = 0;
};

// Paced broadcasts through the dispatcher, optionally with `pictures` picture calls in flight
// or with saves back to back (`save_args` not empty).
Latency dispatched_run(const tkm::Dispatcher& dispatcher, Clients& group, int messages, int rate, int image,
                       int pictures, const std::string& picture_args, int& pictures_done,
                       const std::string& save_args = {}, int* saves_done = nullptr) {
  PicturesInFlight busy(dispatcher, picture_args, pictures);
  SavesInFlight saving(dispatcher, save_args, !save_args.empty());
  auto tracks = playing(0, image);
  Run paced(messages);
  group.start(&paced);
  // The next send is one period after the last one, never sooner: a sender that was held up
  // does not catch up with a burst, which on a busy machine would cut every client on lag.
  const auto period = std::chrono::nanoseconds(1'000'000'000LL / rate);
  auto next = Clock::now();
  for (int i = 0; i < messages; ++i) {
    std::this_thread::sleep_until(next);
    next = std::max(next + period, Clock::now());
    tracks[0].title = "s=" + std::to_string(i) + " t=" + std::to_string(now_ns());
    dispatcher.dispatch("broadcast_playing_update", tkm::CallArgs{"{\"tracks\":" + tkm::json::write(tracks) + "}"},
                        [](tkm::CommandReply) {});
  }
  if (!wait_all(paced, group.count(), std::chrono::seconds(10))) {
    std::printf("dispatched run incomplete\n");
  }
  pictures_done = busy.stop();
  const int saved = saving.stop();
  if (saves_done) *saves_done += saved;
  return latency_of(paced);
}

// `count` broadcasts dispatched in a row while `pictures` pictures are processed: how many
// clients received every message in the order of the calls, how many messages came after a
// later one, and whether each client's last message is the last call's.
void order_run(const tkm::Dispatcher& dispatcher, Clients& group, int count, int image, int pictures,
               const std::string& picture_args) {
  PicturesInFlight busy(dispatcher, picture_args, pictures);
  auto tracks = playing(0, image);
  Run run(count);
  group.start(&run);
  const auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    tracks[0].title = "s=" + std::to_string(i) + " t=" + std::to_string(now_ns());
    dispatcher.dispatch("broadcast_playing_update", tkm::CallArgs{"{\"tracks\":" + tkm::json::write(tracks) + "}"},
                        [](tkm::CommandReply) {});
  }
  const bool complete = wait_all(run, group.count(), std::chrono::seconds(60));
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  busy.stop();
  int in_order = 0, ends_on_last = 0, late = 0, worst = 0;
  std::string example;
  for (const auto& seen : run.order) {
    int client_late = 0;
    for (std::size_t i = 1; i < seen.size(); ++i) {
      if (seen[i] < seen[i - 1]) {
        ++client_late;
        if (example.empty()) {
          for (std::size_t k = i >= 2 ? i - 2 : 0; k < std::min(seen.size(), i + 2); ++k) example += std::to_string(seen[k]) + " ";
        }
      }
    }
    late += client_late;
    worst = std::max(worst, client_late);
    in_order += client_late == 0 && static_cast<int>(seen.size()) == count;
    ends_on_last += !seen.empty() && seen.back() == count - 1;
  }
  std::printf("%d broadcasts in a row, %d pictures busy%s: %d of %d clients got all in call order, %d ended on the last "
              "call; messages after a later one: %d in all, at most %d for one client%s%s  |  clients cut %d  |  "
              "%.2f s to all clients\n",
              count, pictures, complete ? "" : " (incomplete)", in_order, group.count(), ends_on_last, late, worst,
              example.empty() ? "" : "; e.g. ... ", example.c_str(), group.cut_off(), seconds);
}

}  // namespace

int main(int argc, char** argv) {
  int clients = 20, messages = 3000, rate = 1000, burst = 20000, image = 4096, pictures = 8, rounds = 3, compare = 1,
      in_a_row = 1000, saves = 1, save_tracks = 2000, save_picture = 8192;
  std::string save_dir = "/var/tmp";
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string key = argv[i];
    int value = std::atoi(argv[i + 1]);
    if (key == "--clients") clients = value;
    else if (key == "--messages") messages = value;
    else if (key == "--rate") rate = value;
    else if (key == "--burst") burst = value;
    else if (key == "--image") image = value;
    else if (key == "--pictures") pictures = value;
    else if (key == "--rounds") rounds = std::max(1, value);
    else if (key == "--compare") compare = value;
    else if (key == "--in-a-row") in_a_row = value;
    else if (key == "--saves") saves = value;
    else if (key == "--save-tracks") save_tracks = value;
    else if (key == "--save-picture") save_picture = value;
    else if (key == "--save-dir") save_dir = argv[i + 1];
  }
  std::printf("%d clients on loopback, %d paced messages, %d for the sustained rate\n", clients, messages, burst);

  // ---- the overlay server, in this process, on a pool of 4 workers
  double own_rate = 0;
  if (compare) {
    asio::thread_pool pool(4);
    auto broadcaster = std::make_shared<tkm::WsBroadcaster>();
    auto state = std::make_shared<tkm::WsState>();
    tkm::OverlayServerOptions options;
    options.ports = {0};
    options.console = [](bool, std::string) {};
    tkm::start_server(pool.get_executor(), nullptr, broadcaster, state, options);
    while (!state->ready) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Clients group(clients, state->port.load());
    while (static_cast<int>(state->connected_clients.load()) < clients) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    auto tracks = playing(0, image);
    auto message_bytes = tkm::to_json(tkm::WsMessage{tkm::WsMessage::PlayingUpdate{tracks}}).size();
    auto send = [&](int seq) {
      auto copy = tracks;
      copy[0].title = "s=" + std::to_string(seq) + " t=" + std::to_string(now_ns());
      broadcaster->broadcast_playing(std::move(copy));
    };

    Run paced(messages);
    group.start(&paced);
    auto start = Clock::now();
    for (int i = 0; i < messages; ++i) {
      std::this_thread::sleep_until(start + std::chrono::nanoseconds(1'000'000'000LL * i / rate));
      send(i);
    }
    if (!wait_all(paced, clients, std::chrono::seconds(30))) std::printf("overlay server: paced run incomplete\n");

    Run flat_out(burst);
    group.start(&flat_out);
    for (int i = 0; i < burst; ++i) {
      while (i - group.slowest() >= 100) std::this_thread::yield();
      send(i);
    }
    if (!wait_all(flat_out, clients, std::chrono::seconds(60))) std::printf("overlay server: sustained run incomplete\n");
    own_rate = rate_of(flat_out);
    report("overlay server", message_bytes, latency_of(paced), rate, own_rate, group.cut_off());
    pool.stop();
  }

  // ---- the Node `ws` server, same clients and load
  if (compare) {
    auto node = spawn_node(image);
    auto port_line = node.wait_for("port ");
    if (port_line.empty()) {
      std::printf("node ws server did not start (is node and the root node_modules there?)\n");
      return 1;
    }
    auto port = static_cast<std::uint16_t>(std::atoi(port_line.c_str() + 5));
    Clients group(clients, port);
    while (node.wait_for("clients ") != "clients " + std::to_string(clients)) {
    }
    Run paced(messages);
    group.start(&paced);
    node.send("latency " + std::to_string(messages) + " " + std::to_string(rate));
    node.wait_for("sent");
    if (!wait_all(paced, clients, std::chrono::seconds(30))) std::printf("ws server: paced run incomplete\n");
    Run flat_out(burst);
    group.start(&flat_out);
    node.send("burst " + std::to_string(burst));
    node.wait_for("sent");
    if (!wait_all(flat_out, clients, std::chrono::seconds(120))) std::printf("ws server: sustained run incomplete\n");
    auto node_rate = rate_of(flat_out);
    auto tracks = playing(0, image);
    auto message_bytes = tkm::to_json(tkm::WsMessage{tkm::WsMessage::PlayingUpdate{tracks}}).size();
    report("node ws 8", message_bytes, latency_of(paced), rate, node_rate, group.cut_off());
    std::printf("sustained rate ratio (overlay server / ws): %.2f\n", own_rate / node_rate);
    node.send("quit");
    int status = 0;
    ::waitpid(node.pid, &status, 0);
  }

  // ---- the application's arrangement: server threads apart from the dispatcher's workers
  {
    asio::thread_pool server_threads(tkm::kOverlayServerThreads);
    asio::thread_pool workers(std::max(4u, std::thread::hardware_concurrency()));
    tkm::SharedState shared;
    shared.broadcaster = std::make_shared<tkm::WsBroadcaster>();
    shared.ws_state = std::make_shared<tkm::WsState>();
    tkm::OverlayServerOptions options;
    options.ports = {0};
    options.console = [](bool, std::string) {};
    tkm::start_server(server_threads.get_executor(), nullptr, shared.broadcaster, shared.ws_state, options);
    while (!shared.ws_state->ready) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    tkm::Dispatcher dispatcher([&](tkm::Task task) { asio::post(workers, std::move(task)); }, shared);
    const std::string picture_args = "{\"imageData\":" + tkm::json::write(large_picture_url()) + "}";
    std::string save_args, save_path;
    if (saves) {
      save_path = save_dir + "/tkm-bench-save-" + std::to_string(::getpid()) + ".json";
      const auto set = tkm::bench::make_playlist(static_cast<std::size_t>(save_tracks), static_cast<std::size_t>(save_picture));
      save_args = "{\"playlist\":" + tkm::json::write(set) + ",\"path\":" + tkm::json::write(save_path) + "}";
    }
    // Runs without load, with pictures and with saves alternate, each with twenty fresh
    // clients, so that all see the same machine; the medians over the rounds are reported.
    std::vector<double> median[3], p99[3];
    int cut[3] = {0, 0, 0}, processed = 0, saved = 0;
    std::vector<int> loads = {0, 1};
    if (saves) loads.push_back(2);
    for (int round = 0; round < rounds; ++round) {
      for (int with : loads) {
        Clients group(clients, shared.ws_state->port.load());
        while (static_cast<int>(shared.ws_state->connected_clients.load()) < clients) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        int done = 0;
        auto l = dispatched_run(dispatcher, group, messages, rate, image, with == 1 ? pictures : 0, picture_args, done,
                                with == 2 ? save_args : std::string(), &saved);
        median[with].push_back(l.median_us);
        p99[with].push_back(l.p99_us);
        cut[with] += group.cut_off();
        processed += done;
      }
      while (shared.ws_state->connected_clients.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    auto mid = [](std::vector<double> v) {
      std::sort(v.begin(), v.end());
      return v[v.size() / 2];
    };
    std::printf("dispatched, no pictures      latency @%d/s (median of %d runs): median %.0f us, p99 %.0f us  |  clients cut %d\n",
                rate, rounds, mid(median[0]), mid(p99[0]), cut[0]);
    std::printf("dispatched, %d pictures busy  latency @%d/s (median of %d runs): median %.0f us, p99 %.0f us  |  clients cut %d  |  %d pictures processed\n",
                pictures, rate, rounds, mid(median[1]), mid(p99[1]), cut[1], processed);
    std::printf("p99 ratio (with pictures / without): %.2f\n", mid(p99[1]) / mid(p99[0]));
    if (saves) {
      std::printf("dispatched, saves back to back (%d tracks, %d-byte pictures, %.1f MB)  latency @%d/s (median of %d runs): "
                  "median %.0f us, p99 %.0f us  |  clients cut %d  |  %d saves made\n",
                  save_tracks, save_picture, static_cast<double>(save_args.size()) / 1e6, rate, rounds, mid(median[2]),
                  mid(p99[2]), cut[2], saved);
      std::printf("p99 ratio (with saves / without): %.2f\n", mid(p99[2]) / mid(p99[0]));
      std::remove(save_path.c_str());
    }
    if (in_a_row > 0) {
      Clients group(clients, shared.ws_state->port.load());
      while (static_cast<int>(shared.ws_state->connected_clients.load()) < clients) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      order_run(dispatcher, group, in_a_row, image, pictures, picture_args);
    }
    workers.join();
    server_threads.stop();
  }
  return 0;
}
