// Reading and writing playlist files: (a) 2,000 tracks each with a 20 KB base64 picture (about
// 40 MB), (b) 10,000 tracks without pictures. The texts are generated here; the same texts go
// through nlohmann::json in the same run for comparison. Figures are bytes of JSON text per second.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_playlists.hpp"
#include "json/read.hpp"
#include "models/playlist.hpp"

#if TKM_BENCH_NLOHMANN
#include <nlohmann/json.hpp>
#endif

namespace {

// Each benchmark picks one of two generated texts by its Arg: 0 for the one with pictures, 1 for
// the one without. Readers are rated by the size of the text they take in, writers by the size of
// the text they produce, so pretty and compact output each count their own bytes. The writers get
// their input by parsing the text before the timed loop starts.
const std::string& image_heavy_text() {
  static const std::string text = tkm::to_json_pretty(tkm::bench::make_playlist(2000, 20 * 1024));
  return text;
}
const std::string& text_heavy_text() {
  static const std::string text = tkm::to_json_pretty(tkm::bench::make_playlist(10000, 0));
  return text;
}
// Each text is built on its first use, so a run filtered to one case does not generate the other.
// The benchmarks call this before timing begins.
const std::string& file_text(int which) { return which == 0 ? image_heavy_text() : text_heavy_text(); }
const char* label(int which) { return which == 0 ? "2000 tracks, 20 KB pictures" : "10000 tracks, no pictures"; }

void TkmRead(benchmark::State& state) {
  const std::string& text = file_text(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // The playlist is destroyed at the end of each iteration, so freeing its strings counts as
    // well as allocating them.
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
    // The playlist does not change, so the size from the last iteration holds for all of them.
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.SetLabel(label(static_cast<int>(state.range(0))));
}

void TkmWriteCompact(benchmark::State& state) {
  // The records come from the pretty text, but the rate below uses the size of the compact output,
  // which has no indentation.
  const tkm::Playlist playlist = *tkm::Playlist::from_json(file_text(static_cast<int>(state.range(0))));
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out = tkm::json::write(playlist);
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
    // Clearing keeps the capacity, so the buffer stops growing after the first iteration. Without
    // it, each text would be appended to the one before.
    out.clear();
    tkm::json::Writer w(out, true);
    tkm::json::Codec<tkm::Playlist>::write(w, playlist);
    benchmark::DoNotOptimize(out.data());
  }
  // The buffer is cleared at the start of an iteration, not at the end, so one whole text is left
  // here to measure.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
  state.SetLabel(label(static_cast<int>(state.range(0))));
}

// Parses into the generic value tree without filling any records. This is the counterpart of
// NlohmannParse, while TkmRead goes on to typed records.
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
// Built only when TKM_BENCH_NLOHMANN is defined as nonzero, since an undefined macro counts as 0
// in #if.
void NlohmannParse(benchmark::State& state) {
  const std::string& text = file_text(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // Reports malformed text by throwing, so there is no result to check as in TkmRead.
    auto j = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(j);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.SetLabel(label(static_cast<int>(state.range(0))));
}

void NlohmannDumpPretty(benchmark::State& state) {
  // nlohmann::json keeps object keys sorted by default, so the dumped fields may stand in another
  // order than in the source text.
  const auto j = nlohmann::json::parse(file_text(static_cast<int>(state.range(0))));
  std::size_t bytes = 0;
  for (auto _ : state) {
    // The argument is the indent width, two spaces per level. The output's own size is used for
    // the rate, so it need not match the layout of to_json_pretty.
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
    // Without an indent argument, the whole document is written on one line.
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

// The registrations above are static initialisers, so they have run before this main looks for
// benchmarks.
BENCHMARK_MAIN();
