#pragma once
// Reading and writing any declared record, enumeration or primitive with the reader's exact texts.
//
//   json::read<T>(const Value&)    from an already parsed value (command arguments); no position
//   json::read<T>(std::string_view) from JSON text; errors end with " at line {l} column {c}"
//   json::write<T>(const T&)        compact text;  json::write_pretty<T>(const T&) two-space indent
//
// T: std::string, bool, std::uint16_t/uint32_t/uint64_t/int64_t, std::optional<U>, std::vector<U>,
// json::Value, an enumeration with json_variant_names, or a record with json_fields (models/*.hpp).
// Example (a command argument): auto tracks = json::read<std::vector<PlayingTrack>>(*args.find("tracks"));

#include "json/codec.hpp"
