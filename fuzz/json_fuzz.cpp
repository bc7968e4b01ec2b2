// The text reader on arbitrary bytes: no crash, no read past the input, bounded nesting, and every
// accepted document writes and reads back as the same value or record.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "json/read.hpp"
#include "models/models.hpp"

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

bool has_position(const std::string& error) { return error.find(" at line ") != std::string::npos; }

template <class R>
void round_trip_record(std::string_view text) {
  auto record = tkm::json::read<R>(text);
  if (!record) {
    check(has_position(record.error()));
    return;
  }
  const std::string compact = tkm::json::write(*record);
  auto again = tkm::json::read<R>(compact);
  check(again && *again == *record && tkm::json::write(*again) == compact);
  auto value = tkm::json::Value::parse(compact);
  check(value.ok());
  auto from_value = tkm::json::read<R>(*value);
  check(from_value && *from_value == *record);
  auto from_pretty = tkm::json::read<R>(tkm::json::write_pretty(*record));
  check(from_pretty && *from_pretty == *record);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = tkm::json::Value::parse(text);
  if (value) {
    const std::string written = tkm::json::to_json(*value);
    auto again = tkm::json::Value::parse(written);
    check(again && *again == *value && tkm::json::to_json(*again) == written);
    // Every record reads from the parsed value without crashing, whatever the outcome.
    (void)tkm::json::read<tkm::Playlist>(*value);
    (void)tkm::json::read<tkm::Config>(*value);
    (void)tkm::json::read_buffered<tkm::DeckCandidates>(*value);
  } else {
    check(has_position(value.error()));
  }
  round_trip_record<tkm::Playlist>(text);
  round_trip_record<tkm::Config>(text);
  round_trip_record<tkm::AutosaveData>(text);
  round_trip_record<tkm::PlayingTrack>(text);
  round_trip_record<tkm::DeckCandidates>(text);
  return 0;
}
