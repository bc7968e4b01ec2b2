/*
 * Walks a playlist once and collects the problems it finds instead of stopping at the first. Two
 * lambdas append to the result's errors or warnings, and the verdict is taken from the errors at
 * the end, so a playlist with warnings alone is still valid.
 */
#include "models/validation.hpp"

#include <string_view>
#include <unordered_set>

namespace tkm {

ValidationResult validate_playlist(const Playlist& playlist) {
  ValidationResult result;
  auto error = [&](ValidationErrorType type, std::string field, std::string message) {
    result.errors.push_back(ValidationError{type, std::move(field), std::move(message)});
  };
  auto warning = [&](std::string field, std::string message) {
    result.warnings.push_back(ValidationError{ValidationErrorType::warning, std::move(field), std::move(message)});
  };

  if (playlist.id.empty()) error(ValidationErrorType::missingField, "id", "Playlist ID is missing");
  if (playlist.name.empty()) warning("name", "Playlist has no name");
  if (playlist.createdAt.empty()) warning("createdAt", "Creation date is missing");

  // The set holds views of the track ids, not copies; they stay good because the playlist is const
  // here and outlives the set.
  std::unordered_set<std::string_view> seen_ids;
  seen_ids.reserve(playlist.tracks.size());
  for (std::size_t i = 0; i < playlist.tracks.size(); ++i) {
    const Track& track = playlist.tracks[i];
    // Field paths count from 0 and messages from 1: the first track is "tracks[0]" in the path and
    // "Track 1" in the text.
    const std::string at = "tracks[" + std::to_string(i) + "]";
    const std::string number = std::to_string(i + 1);
    if (!track.id.empty()) {
      // For the ids a, b, a only the third track is reported, as tracks[2].id. Empty ids never
      // enter the set, so two tracks without one are both reported as missing, not as duplicates.
      if (!seen_ids.insert(track.id).second) {
        error(ValidationErrorType::invalidValue, at + ".id", "Duplicate track ID: " + track.id);
      }
    } else {
      error(ValidationErrorType::missingField, at + ".id", "Track " + number + " has no ID");
    }
    if (track.deckId.empty()) {
      error(ValidationErrorType::missingField, at + ".deckId", "Track " + number + " has no deck assigned");
    }
    if (track.title.empty() && track.artist.empty()) {
      warning(at + ".title", "Track " + number + " has no title or artist");
    }
    for (std::size_t j = 0; j < track.playHistory.size(); ++j) {
      if (track.playHistory[j].startedAt.empty()) {
        warning(at + ".playHistory[" + std::to_string(j) + "].startedAt",
                "Track " + number + " play record " + std::to_string(j + 1) + " has no start time");
      }
    }
  }

  // With either time absent there is nothing to compare; equal times pass.
  if (playlist.recordingStartTime && playlist.recordingEndTime &&
      *playlist.recordingEndTime < *playlist.recordingStartTime) {
    error(ValidationErrorType::invalidValue, "recordingEndTime", "Recording end time is before start time");
  }
  result.isValid = result.errors.empty();
  return result;
}

}  // namespace tkm
