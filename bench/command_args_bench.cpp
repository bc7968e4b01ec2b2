// Reading the arguments of save_playlist and save_autosave, which carry the whole playlist:
// through the dispatcher's row reading (straight from the argument text into the records), the
// former road (the argument object parsed into a value tree, then copied into the records) and
// simdjson On-Demand into the same records, on the same texts in the same run. The bodies here
// only keep what they were given, so nothing but the argument reading is measured.
//   cmake --build build --target tkm_bench_command_args && build/bench/tkm_bench_command_args
#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <optional>
#include <string>

#include "bench_playlists.hpp"
#include "commands/command_row.hpp"
#include "json/read.hpp"
#include "models/playlist.hpp"

namespace {

using tkm::Playlist;

// Three sets of benchmarks turn the same argument text into a Playlist and a second value, and
// differ in the reader they use. arguments_of supplies the text: `command` selects the command's
// row of the tables and `which`, taken from the benchmark's Arg, the playlist size. run goes
// through run_row with the rows declared below, parsed_value through the Arguments object, and
// simdjson_on_demand walks the outer object itself and leaves each value to the recursive sj_read.
// Throughput is counted in bytes of argument text for all of them, so the figures compare
// directly.
void keep_saved_playlist(const tkm::SharedState&, Playlist playlist, std::string path) {
  benchmark::DoNotOptimize(playlist.tracks.data());
  benchmark::DoNotOptimize(path.data());
}
void keep_saved_autosave(const tkm::SharedState&, Playlist playlist, std::optional<std::string> original_path) {
  benchmark::DoNotOptimize(playlist.tracks.data());
  benchmark::DoNotOptimize(original_path);
}

constexpr auto save_playlist_row = tkm::command("save_playlist", tkm::RunsOn::worker, tkm::Lane::saves,
                                                &keep_saved_playlist, "playlist", "path");
// The keys name the body's parameters after the shared state, in order. They have to match the
// keys that arguments() writes, hence "originalPath" here although the parameter is spelled
// original_path.
constexpr auto save_autosave_row = tkm::command("save_autosave", tkm::RunsOn::worker, tkm::Lane::autosave,
                                                &keep_saved_autosave, "playlist", "originalPath");

// The argument text as the interface sends it (compact), with simdjson's padding already in
// its capacity so that no reader pays for a copy.
std::string arguments(int which, std::string_view second_key) {
  // Case 0 carries 2000 x 20480 = 40,960,000 picture characters, so long strings dominate; case 1
  // has five times the tracks and no pictures, so keys and short values dominate.
  const Playlist playlist = which == 0 ? tkm::bench::make_playlist(2000, 20 * 1024) : tkm::bench::make_playlist(10000, 0);
  std::string text = "{\"playlist\":" + tkm::json::write(playlist) + ",\"" + std::string(second_key) +
                     "\":\"/home/dj/Documents/sets/friday.json\"}";
  text.reserve(text.size() + simdjson::SIMDJSON_PADDING);
  return text;
}
const std::string& arguments_of(int command, int which) {
  // All four texts are built on the first call, which the benchmarks make before their timed
  // loops. The strings take over the returned buffers; a plain copy need not keep the reserved
  // capacity that simdjson_on_demand depends on.
  static const std::string texts[2][2] = {{arguments(0, "path"), arguments(1, "path")},
                                          {arguments(0, "originalPath"), arguments(1, "originalPath")}};
  return texts[command][which];
}
const char* label(int command, int which) {
  static const char* labels[2][2] = {{"save_playlist, 2000 tracks, 20 KB pictures", "save_playlist, 10000 tracks"},
                                     {"save_autosave, 2000 tracks, 20 KB pictures", "save_autosave, 10000 tracks"}};
  return labels[command][which];
}

template <class Row>
void run(benchmark::State& state, const Row& row, int command) {
  const int which = static_cast<int>(state.range(0));
  const tkm::CallArgs args{arguments_of(command, which)};
  const tkm::SharedState shared;
  for (auto _ : state) {
    tkm::CommandReply reply = tkm::run_row(row, args, shared);
    if (!reply.ok) state.SkipWithError(reply.body.c_str());
  }
  // Counts the text that was read, not the size of the records made from it.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * args.body.size()));
  state.SetLabel(label(command, which));
}

// What the dispatcher does now.
void DispatchSavePlaylistArgs(benchmark::State& state) { run(state, save_playlist_row, 0); }
// The index must name the same command as the row: 1 selects the texts with "originalPath" and the
// matching label.
void DispatchSaveAutosaveArgs(benchmark::State& state) { run(state, save_autosave_row, 1); }

// The former road, kept as the reading of refused calls: parse the object, read each parameter
// from the value tree.
template <class Second>
void parsed_value(benchmark::State& state, int command, std::string_view second_key) {
  const int which = static_cast<int>(state.range(0));
  const tkm::CallArgs args{arguments_of(command, which)};
  for (auto _ : state) {
    // Constructed inside the loop because parsing the object belongs to the cost being measured.
    tkm::command_detail::Arguments parsed("bench", args);
    Playlist playlist;
    Second second{};
    // The second parameter is not read once the first has failed, and `error` is dereferenced only
    // after a failed read.
    if (!tkm::command_detail::read_parameter(parsed, "playlist", playlist) ||
        !tkm::command_detail::read_parameter(parsed, second_key, second)) {
      state.SkipWithError(parsed.error->c_str());
    }
    benchmark::DoNotOptimize(playlist.tracks.data());
    benchmark::DoNotOptimize(second);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * args.body.size()));
  state.SetLabel(label(command, which));
}
void ParsedValueSavePlaylistArgs(benchmark::State& state) { parsed_value<std::string>(state, 0, "path"); }
void ParsedValueSaveAutosaveArgs(benchmark::State& state) {
  // The type matches the second parameter of keep_saved_autosave, so both readers do the same
  // conversion.
  parsed_value<std::optional<std::string>>(state, 1, "originalPath");
}

// simdjson On-Demand into the same records, driven by the records' own field declarations.
namespace od = simdjson::ondemand;

// Declared ahead because sj_read_field calls it. Argument-dependent lookup would not find it at
// instantiation, as the argument types live in other namespaces than this one.
template <class T>
bool sj_read(od::value value, T& out);

template <class T>
bool sj_read_field(od::value value, T& out) {
  return sj_read(value, out);
}

// The type of `out` picks one branch at compile time, and records, optionals and vectors recurse
// into their parts. False means the value did not fit, and `out` may then be partly filled. An
// On-Demand value is read forward from the text, so each branch consumes it once.
template <class T>
bool sj_read(od::value value, T& out) {
  if constexpr (std::is_same_v<T, std::string>) {
    std::string_view text;
    // get() returns an error code, which is true on failure.
    if (value.get_string().get(text)) return false;
    // The view points into the parser's own buffer, which the next iterate() reuses, so the
    // characters must be copied.
    out.assign(text);
    return true;
  } else if constexpr (std::is_same_v<T, bool>) {
    return !value.get_bool().get(out);
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    std::uint64_t n = 0;
    // A number such as 4294967296 is refused here; the cast alone would turn it into 0.
    if (value.get_uint64().get(n) || n > UINT32_MAX) return false;
    out = static_cast<std::uint32_t>(n);
    return true;
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return !value.get_int64().get(out);
  } else if constexpr (tkm::is_optional_v<T>) {
    // An explicit null empties the optional. A key missing from the text never gets here and
    // leaves the field at its default.
    if (value.is_null()) {
      out.reset();
      return true;
    }
    out.emplace();
    return sj_read(value, *out);
  } else if constexpr (tkm::json::DeclaredEnumeration<T>) {
    std::string_view text;
    if (value.get_string().get(text)) return false;
    // The position in the list becomes the enumerator's value, so the names must stand in the
    // order of enumerators numbered from 0.
    const auto names = json_variant_names(T{});
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == text) {
        out = static_cast<T>(i);
        return true;
      }
    }
    return false;
  } else if constexpr (tkm::json::DeclaredRecord<T>) {
    od::object object;
    if (value.get_object().get(object)) return false;
    // Fields are taken in the order of the text, not of the declarations. A key that no
    // declaration matches leaves `read` true, and the iterator skips its value.
    for (auto field : object) {
      std::string_view key;
      if (field.unescaped_key().get(key)) return false;
      bool read = true;
      // Compares the key with each declared field until one matches and is read: if the second one
      // matches, the third is not compared. A failed read yields false, so the comparison goes on,
      // but `read` keeps the failure for the check below.
      std::apply([&](const auto&... declared) {
        ((declared.key == key ? (read = sj_read_field(field.value(), out.*(declared.member))) : false) || ...);
      }, T::json_fields());
      if (!read) return false;
    }
    return true;
  } else {  // std::vector<U>
    od::array array;
    if (value.get_array().get(array)) return false;
    out.clear();
    for (auto element : array) {
      od::value item;
      if (element.get(item)) return false;
      // The element is added first and filled in place, so a finished record need not be moved
      // into the vector.
      out.emplace_back();
      if (!sj_read(item, out.back())) return false;
    }
    return true;
  }
}

template <class Second>
void simdjson_on_demand(benchmark::State& state, int command, std::string_view second_key) {
  const int which = static_cast<int>(state.range(0));
  const std::string& text = arguments_of(command, which);
  // Kept outside the loop so that its buffers are reused from one iteration to the next.
  od::parser parser;
  for (auto _ : state) {
    Playlist playlist;
    Second second{};
    od::document document;
    od::object object;
    // iterate() needs a capacity of at least the size plus SIMDJSON_PADDING, which arguments()
    // reserved.
    bool read = !parser.iterate(text.data(), text.size(), text.capacity()).get(document) &&
                !document.get_object().get(object);
    for (auto field : object) {
      std::string_view key;
      // Stops at the field after a failed one. If the last field fails, the loop ends by itself
      // and the check after it still sees `read` false.
      if (!read || field.unescaped_key().get(key)) {
        read = false;
        break;
      }
      if (key == "playlist") read = sj_read(field.value(), playlist);
      if (key == second_key) read = sj_read(field.value(), second);
    }
    if (!read) state.SkipWithError("simdjson could not read the arguments");
    benchmark::DoNotOptimize(playlist.tracks.data());
    benchmark::DoNotOptimize(second);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.SetLabel(label(command, which));
}
void SimdjsonSavePlaylistArgs(benchmark::State& state) { simdjson_on_demand<std::string>(state, 0, "path"); }
void SimdjsonSaveAutosaveArgs(benchmark::State& state) {
  simdjson_on_demand<std::optional<std::string>>(state, 1, "originalPath");
}

// Arg becomes `which`. The three readers of one command are registered together, so their results
// stand next to each other.
BENCHMARK(DispatchSavePlaylistArgs)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(SimdjsonSavePlaylistArgs)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(ParsedValueSavePlaylistArgs)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(DispatchSaveAutosaveArgs)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(SimdjsonSaveAutosaveArgs)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(ParsedValueSaveAutosaveArgs)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
