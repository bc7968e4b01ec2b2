#pragma once
// Records of the stored files and file answers: LoadPlaylistResult (validated load),
// AutosaveData (autosave.json), CustomFont (a font file in the fonts folder) and ChosenPicture
// (a picture file chosen for a track).

#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "base/result.hpp"
#include "json/fields.hpp"
#include "models/playlist.hpp"
#include "models/validation.hpp"

namespace tkm {

// Answer of a validated load; only written.
struct LoadPlaylistResult {
  Playlist playlist;
  ValidationResult validation;
  friend bool operator==(const LoadPlaylistResult&, const LoadPlaylistResult&) = default;

  static constexpr std::string_view json_name = "struct LoadPlaylistResult";
  static constexpr auto json_fields() {
    return std::tuple{json::required("playlist", &LoadPlaylistResult::playlist),
                      json::required("validation", &LoadPlaylistResult::validation)};
  }
};

// The content of autosave.json; originalPath is written as null when absent.
struct AutosaveData {
  Playlist playlist;
  std::optional<std::string> originalPath;
  std::string savedAt;

  static Result<AutosaveData> from_json(std::string_view text);
  friend bool operator==(const AutosaveData&, const AutosaveData&) = default;

  static constexpr std::string_view json_name = "struct AutosaveData";
  static constexpr auto json_fields() {
    return std::tuple{json::required("playlist", &AutosaveData::playlist),
                      json::nullable("originalPath", &AutosaveData::originalPath),
                      json::required("savedAt", &AutosaveData::savedAt)};
  }
};

// One imported font as the interface receives it; only written.
struct CustomFont {
  std::string name;      // display name, made from the file name
  std::string filename;  // the file's name in the fonts directory
  friend bool operator==(const CustomFont&, const CustomFont&) = default;

  static constexpr std::string_view json_name = "struct CustomFont";
  static constexpr auto json_fields() {
    return std::tuple{json::required("name", &CustomFont::name), json::required("filename", &CustomFont::filename)};
  }
};

// What a picture chosen from a file gives the picture dialog: the squared picture, a JPEG data
// URL, or why it is refused (in English) and whether for its size. Only written.
struct ChosenPicture {
  std::optional<std::string> picture;
  std::optional<std::string> refusal;
  bool tooLarge = false;
  friend bool operator==(const ChosenPicture&, const ChosenPicture&) = default;

  static constexpr std::string_view json_name = "struct ChosenPicture";
  static constexpr auto json_fields() {
    return std::tuple{json::optional("picture", &ChosenPicture::picture),
                      json::optional("refusal", &ChosenPicture::refusal),
                      json::required("tooLarge", &ChosenPicture::tooLarge)};
  }
};

std::string to_json_pretty(const AutosaveData& data);

}  // namespace tkm
