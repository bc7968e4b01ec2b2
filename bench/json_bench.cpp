// Reading and writing playlist files: (a) 2,000 tracks each with a 20 KB base64 picture (about
// 40 MB), (b) 10,000 tracks without pictures. The texts are generated here; the same texts go
// through nlohmann::json in the same run for comparison. Figures are bytes of JSON text per second.
#include <benchmark/benchmark.h>

#include <string>

#include "json/read.hpp"
#include "models/playlist.hpp"

#if TKM_BENCH_NLOHMANN
#include <nlohmann/json.hpp>
#endif

namespace {

std::string base64_picture(std::size_t length, std::uint32_t seed) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out = "data:image/jpeg;base64,";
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

tkm::Playlist make_playlist(std::size_t tracks, std::size_t picture_bytes) {
  tkm::Playlist p;
  p.id = "playlist-2024-05-01";
  p.name = "Friday set – Club Ünterwelt";
  p.version = "0.7.1";
  p.createdAt = "2024-05-01T20:00:00.000Z";
  p.updatedAt = "2024-05-02T02:30:00.000Z";
  p.decks = std::vector<tkm::Deck>{{"deck-1", "Vinyl 1", tkm::DeckType::vinyl, 1},
                                   {"deck-2", "Vinyl 2", tkm::DeckType::vinyl, 2}};
  p.recordingStartTime = 1714593600000;
  p.recordingEndTime = 1714617000000;
  p.tracks.reserve(tracks);
  for (std::size_t i = 0; i < tracks; ++i) {
    tkm::Track t;
    const std::string n = std::to_string(i + 1);
    t.id = "track-" + n + "-7f3a9c";
    t.title = "Title number " + n + " (Extended \"Club\" Mix)";
    t.artist = "Artist " + n + " & Friends";
    if (picture_bytes > 0) t.imageBase64 = base64_picture(picture_bytes, static_cast<std::uint32_t>(i));
    t.trackUrl = "https://music.example.com/tracks/" + n;
    t.deckId = i % 2 ? "deck-2" : "deck-1";
    t.order = static_cast<std::uint32_t>(i + 1);
    t.isPlaying = i + 1 == tracks;
    t.playHistory.push_back({"2024-05-01T21:" + std::to_string(10 + i % 50) + ":00.000Z",
                             "2024-05-01T21:" + std::to_string(14 + i % 45) + ":30.000Z"});
    p.tracks.push_back(std::move(t));
  }
  return p;
}

const std::string& image_heavy_text() {
  static const std::string text = tkm::to_json_pretty(make_playlist(2000, 20 * 1024));
  return text;
}
const std::string& text_heavy_text() {
  static const std::string text = tkm::to_json_pretty(make_playlist(10000, 0));
  return text;
}
const std::string& file_text(int which) { return which == 0 ? image_heavy_text() : text_heavy_text(); }
const char* label(int which) { return which == 0 ? "2000 tracks, 20 KB pictures" : "10000 tracks, no pictures"; }

void TkmRead(benchmark::State& state) {
  const std::string& text = file_text(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto playlist = tkm::Playlist::from_json(text);
    if (!playlist) state.SkipWithError(playlist.error().c_str());
    benchmark::DoNotOptimize(playlist);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.SetLabel(label(static_cast<int>(state.range(0))));
}

void TkmWritePretty(benchmark::State& state) {
  const std::string& text = file_text(static_cast<int>(state.range(0)));
  const tkm::Playlist playlist = *tkm::Playlist::from_json(text);
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out = tkm::to_json_pretty(playlist);
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.SetLabel(label(static_cast<int>(state.range(0))));
}

void TkmWriteCompact(benchmark::State& state) {
  const tkm::Playlist playlist = *tkm::Playlist::from_json(file_text(static_cast<int>(state.range(0))));
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out = tkm::to_json(playlist);
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.SetLabel(label(static_cast<int>(state.range(0))));
}

// The writer alone: the output buffer is kept between iterations, so fresh pages of a new 40 MB
// text (which the kernel must zero on first touch) are not counted.
void TkmWritePrettyReusedBuffer(benchmark::State& state) {
  const tkm::Playlist playlist = *tkm::Playlist::from_json(file_text(static_cast<int>(state.range(0))));
  std::string out;
  for (auto _ : state) {
    out.clear();
    tkm::json::Writer w(out, true);
    tkm::json::Codec<tkm::Playlist>::write(w, playlist);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
  state.SetLabel(label(static_cast<int>(state.range(0))));
}

void TkmParseValue(benchmark::State& state) {
  const std::string& text = file_text(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto value = tkm::json::Value::parse(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.SetLabel(label(static_cast<int>(state.range(0))));
}

BENCHMARK(TkmRead)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(TkmWritePretty)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(TkmWriteCompact)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(TkmWritePrettyReusedBuffer)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(TkmParseValue)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

#if TKM_BENCH_NLOHMANN
void NlohmannParse(benchmark::State& state) {
  const std::string& text = file_text(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto j = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(j);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.SetLabel(label(static_cast<int>(state.range(0))));
}

void NlohmannDumpPretty(benchmark::State& state) {
  const auto j = nlohmann::json::parse(file_text(static_cast<int>(state.range(0))));
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out = j.dump(2);
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.SetLabel(label(static_cast<int>(state.range(0))));
}

void NlohmannDumpCompact(benchmark::State& state) {
  const auto j = nlohmann::json::parse(file_text(static_cast<int>(state.range(0))));
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out = j.dump();
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.SetLabel(label(static_cast<int>(state.range(0))));
}

BENCHMARK(NlohmannParse)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(NlohmannDumpPretty)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(NlohmannDumpCompact)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
