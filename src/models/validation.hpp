/*
 * Defines the report that a playlist check returns, together with its JSON form. One record type
 * describes both errors and warnings, and the result keeps them in separate lists beside a stored
 * verdict. The json_fields functions pair the JSON keys with the members they stand for.
 */
#pragma once
// Playlist validation: content the reader accepts but the application cannot work with.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/fields.hpp"
#include "models/playlist.hpp"

namespace tkm {

// The values count from 0 and match positions in the name array below, so the two must be changed
// together.
enum class ValidationErrorType : std::uint8_t { invalidJson, invalidStructure, missingField, invalidValue, warning };

namespace enum_names {
// missingField has the value 2, and element 2 here is "missingField"; a name out of place would
// give an error the wrong type in the JSON.
inline constexpr std::array<std::string_view, 5> validation_error_type{"invalidJson", "invalidStructure",
                                                                       "missingField", "invalidValue", "warning"};
}
// The parameter has no name because only its type matters: it selects this overload for the
// enumeration.
constexpr std::span<const std::string_view> json_variant_names(ValidationErrorType) {
  return enum_names::validation_error_type;
}

struct ValidationError {
  ValidationErrorType errorType = ValidationErrorType::warning;
  std::string field;    // "id", "tracks[3].deckId"
  std::string message;  // English sentence for the user
  friend bool operator==(const ValidationError&, const ValidationError&) = default;

  static constexpr std::string_view json_name = "struct ValidationError";
  static constexpr auto json_fields() {
    return std::tuple{json::required("errorType", &ValidationError::errorType),
                      json::required("field", &ValidationError::field),
                      json::required("message", &ValidationError::message)};
  }
};

struct ValidationResult {
  // Stored, not computed: adding to errors later leaves it as it was. validate_playlist sets it
  // once its checks are done.
  bool isValid = true;
  std::vector<ValidationError> errors;
  std::vector<ValidationError> warnings;
  friend bool operator==(const ValidationResult&, const ValidationResult&) = default;

  static constexpr std::string_view json_name = "struct ValidationResult";
  static constexpr auto json_fields() {
    return std::tuple{json::required("isValid", &ValidationResult::isValid),
                      json::required("errors", &ValidationResult::errors),
                      json::required("warnings", &ValidationResult::warnings)};
  }
};

// Checks a playlist that was read successfully; never fails, never changes it.
ValidationResult validate_playlist(const Playlist& playlist);

}  // namespace tkm
