// Run: build-x/bench/tkm_bench_commands
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "base/files.hpp"
#include "commands/dispatcher.hpp"
#include "commands/fonts.hpp"
#include "commands/playlist_files.hpp"
#include "models/models.hpp"
#include "services/websocket/broadcaster.hpp"

namespace {

namespace fs = std::filesystem;

// Times commands sent through a Dispatcher, and the playlist file and font name functions called
// directly. The dispatchers get an executor that runs a task at once on the calling thread instead
// of queueing it. The file benchmarks share one directory, which the first call of bench_dir
// creates under a name with the process id, so that runs side by side stay apart; main removes it
// after the last benchmark.
fs::path bench_dir() {
  static fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("tkm-bench-commands-" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

tkm::Playlist playlist_of(int tracks) {
  tkm::Playlist playlist;
  playlist.id = "bench";
  playlist.name = "Bench set";
  playlist.createdAt = playlist.updatedAt = "2025-03-09T21:07:05.042Z";
  for (int i = 0; i < tracks; ++i) {
    tkm::Track track;
    track.id = "track-" + std::to_string(i);
    track.title = "Title " + std::to_string(i);
    track.artist = "Artist " + std::to_string(i);
    track.deckId = "deck-" + std::to_string(i % 4);
    track.order = static_cast<std::uint32_t>(i);
    track.playHistory.push_back({"2025-03-09T21:07:05.042Z", "2025-03-09T21:10:05.042Z"});
    playlist.tracks.push_back(std::move(track));
  }
  return playlist;
}

void BM_DispatchSyncCommand(benchmark::State& state) {
  tkm::SharedState shared;
  shared.ws_state = std::make_shared<tkm::WsState>();
  shared.broadcaster = std::make_shared<tkm::WsBroadcaster>();
  tkm::Dispatcher dispatcher([](tkm::Task task) { task(); }, shared);
  for (auto _ : state) {
    dispatcher.dispatch("get_ws_status", tkm::CallArgs{"{}"},
                        [](tkm::CommandReply reply) { benchmark::DoNotOptimize(reply.body.data()); });
  }
}
BENCHMARK(BM_DispatchSyncCommand);

void BM_DispatchBroadcastWithRecordArgument(benchmark::State& state) {
  tkm::SharedState shared;
  shared.ws_state = std::make_shared<tkm::WsState>();
  shared.broadcaster = std::make_shared<tkm::WsBroadcaster>();
  // Subscribed before the first dispatch, so that the broadcasts have a receiver.
  auto client = shared.broadcaster->subscribe();
  tkm::Dispatcher dispatcher([](tkm::Task task) { task(); }, shared);
  std::string args = R"({"tracks":[)";
  for (int i = 0; i < 4; ++i) {
    // The comma goes before every element but the first. The std::string makes the + a
    // concatenation, as two literals cannot be added.
    args += (i ? "," : "") + std::string(R"({"id":"t","title":"A title","artist":"An artist","deckName":"Deck 1"})");
  }
  args += "]}";
  for (auto _ : state) {
    dispatcher.dispatch("broadcast_playing_update", tkm::CallArgs{args}, [](tkm::CommandReply) {});
    // One receive is tried per dispatch, so the subscriber's side is timed too.
    benchmark::DoNotOptimize(client.try_receive());
  }
}
BENCHMARK(BM_DispatchBroadcastWithRecordArgument);

// The crash-safe replacement (temporary file, fsync, rename) against a plain truncate-and-write.
void BM_SavePlaylistSafe(benchmark::State& state) {
  tkm::Playlist playlist = playlist_of(static_cast<int>(state.range(0)));
  std::string path = (bench_dir() / "safe.json").string();
  for (auto _ : state) {
    // The path stays the same, so after the first iteration each save replaces an existing file.
    auto saved = tkm::playlist::save_playlist(playlist, path);
    if (!saved) state.SkipWithError(saved.error().c_str());
  }
}
BENCHMARK(BM_SavePlaylistSafe)->Arg(500)->Unit(benchmark::kMillisecond);

void BM_SavePlaylistPlainWrite(benchmark::State& state) {
  tkm::Playlist playlist = playlist_of(static_cast<int>(state.range(0)));
  fs::path path = bench_dir() / "plain.json";
  for (auto _ : state) {
    // Serialised inside the loop, because save_playlist also starts from the records.
    std::string text = tkm::to_json_pretty(playlist);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    // The write returns once the kernel has the bytes; without an fsync, the time does not include
    // reaching the disk.
    benchmark::DoNotOptimize(::write(fd, text.data(), text.size()));
    ::close(fd);
  }
}
BENCHMARK(BM_SavePlaylistPlainWrite)->Arg(500)->Unit(benchmark::kMillisecond);

void BM_LoadPlaylist(benchmark::State& state) {
  std::string path = (bench_dir() / "load.json").string();
  (void)tkm::playlist::save_playlist(playlist_of(static_cast<int>(state.range(0))), path);
  // The file was written just before, so the reads normally come from the page cache and the
  // figure is mostly parsing.
  for (auto _ : state) benchmark::DoNotOptimize(tkm::playlist::load_playlist(path));
}
BENCHMARK(BM_LoadPlaylist)->Arg(500)->Unit(benchmark::kMillisecond);

void BM_ExtractFontName(benchmark::State& state) {
  // The two escaped bytes are one UTF-8 character, ß. The dot ends the second escape; a hex digit
  // there would be taken into it.
  for (auto _ : state) benchmark::DoNotOptimize(tkm::fonts::extract_font_name("JetBrains_Mono-Light-\xC3\x9F.ttf"));
}
BENCHMARK(BM_ExtractFontName);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Must follow the runs, which still use the files. If a filter left out every file benchmark,
  // this call creates the directory and removes it again.
  fs::remove_all(bench_dir());
  return 0;
}
