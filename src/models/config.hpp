/*
 * Holds the settings as plain values and describes how they map to JSON. Each struct pairs its
 * members with a json_fields() table that gives the key, the member and whether an absent key
 * falls back to the initializer. OverlayConfig is nested in Config as one object, and Config also
 * carries the list of decks. A new setting needs both a member and a table entry, since the two
 * are kept in step by hand.
 */
#pragma once
// The user's configuration (config.json) and the overlay's appearance.

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/result.hpp"
#include "json/fields.hpp"
#include "models/enums.hpp"
#include "models/playlist.hpp"

namespace tkm {

// Member initializers are the default configuration, and a key that may be absent reads as its
// member's initializer (json::defaulted).
struct OverlayConfig {
  std::string backgroundColor = "#000000";
  std::uint32_t backgroundOpacity = 70;
  std::string textColor = "#ffffff";
  std::string fontFamily = "sans-serif";
  std::uint32_t fontSize = 18;
  // Independent of fontFamily: a file that names "serif" there but lacks this key still gets
  // "sans-serif" for the title.
  std::string titleFontFamily = "sans-serif";
  // An absent key gives 18, not the file's fontSize. With fontSize 24 and no titleFontSize, the
  // title stays at 18.
  std::uint32_t titleFontSize = 18;
  std::string titleColor = "#ffffff";
  std::string titleStrokeColor = "#000000";
  bool titleItalic = false;
  std::string artistFontFamily = "sans-serif";
  // Its fallback is 15, smaller than the 18 of the title and the general size.
  std::uint32_t artistFontSize = 15;
  std::string artistColor = "#cccccc";
  std::string artistStrokeColor = "#000000";
  bool artistItalic = false;
  // Stored as the name found at the enumerator's index: right is 1, which gives "right". TextAlign
  // shares the same name table, so the order of both enums must match it.
  ElementsPosition elementsPosition = ElementsPosition::right;
  TextAlign textAlign = TextAlign::left;
  StackDirection stackDirection = StackDirection::down;
  // The table declares this key required, so the initializer serves objects built in code, not a
  // file that lacks the key.
  AnimationType animation = AnimationType::fade;
  std::uint32_t animationDuration = 500;
  std::uint32_t elementSize = 60;
  bool showDeckBadge = true;
  std::string deckBadgeIconColor = "#ffffff";
  std::string deckBadgeTextColor = "#ffffff";
  bool showQrCode = true;
  bool showImage = true;
  std::uint32_t paddingTop = 8;
  std::uint32_t paddingBottom = 8;
  std::uint32_t paddingLeft = 12;
  std::uint32_t paddingRight = 12;
  std::uint32_t borderTopLeftRadius = 4;
  std::uint32_t borderTopRightRadius = 4;
  std::uint32_t borderBottomLeftRadius = 4;
  std::uint32_t borderBottomRightRadius = 4;

  // Compares every member, so a setting added to the struct takes part without a change here.
  friend bool operator==(const OverlayConfig&, const OverlayConfig&) = default;

  static constexpr std::string_view json_name = "struct OverlayConfig";
  static constexpr auto json_fields() {
    using O = OverlayConfig;
    // Built from member pointers, so the table is constant and belongs to no particular object.
    // The entries follow the declaration order. Changing a key string changes the file format,
    // while renaming only the C++ member does not. Changing a defaulted member's initializer also
    // changes what existing files without that key load as.
    return std::tuple{
        json::required("backgroundColor", &O::backgroundColor),
        json::defaulted<&O::backgroundOpacity>("backgroundOpacity"),
        json::required("textColor", &O::textColor),
        json::required("fontFamily", &O::fontFamily),
        json::required("fontSize", &O::fontSize),
        json::defaulted<&O::titleFontFamily>("titleFontFamily"),
        json::defaulted<&O::titleFontSize>("titleFontSize"),
        json::defaulted<&O::titleColor>("titleColor"),
        json::defaulted<&O::titleStrokeColor>("titleStrokeColor"),
        json::defaulted<&O::titleItalic>("titleItalic"),
        json::defaulted<&O::artistFontFamily>("artistFontFamily"),
        json::defaulted<&O::artistFontSize>("artistFontSize"),
        json::defaulted<&O::artistColor>("artistColor"),
        json::defaulted<&O::artistStrokeColor>("artistStrokeColor"),
        json::defaulted<&O::artistItalic>("artistItalic"),
        json::defaulted<&O::elementsPosition>("elementsPosition"),
        json::defaulted<&O::textAlign>("textAlign"),
        json::defaulted<&O::stackDirection>("stackDirection"),
        json::required("animation", &O::animation),
        json::required("animationDuration", &O::animationDuration),
        json::required("elementSize", &O::elementSize),
        json::required("showDeckBadge", &O::showDeckBadge),
        json::defaulted<&O::deckBadgeIconColor>("deckBadgeIconColor"),
        json::defaulted<&O::deckBadgeTextColor>("deckBadgeTextColor"),
        json::required("showQrCode", &O::showQrCode),
        json::required("showImage", &O::showImage),
        json::defaulted<&O::paddingTop>("paddingTop"),
        json::defaulted<&O::paddingBottom>("paddingBottom"),
        json::defaulted<&O::paddingLeft>("paddingLeft"),
        json::defaulted<&O::paddingRight>("paddingRight"),
        json::defaulted<&O::borderTopLeftRadius>("borderTopLeftRadius"),
        json::defaulted<&O::borderTopRightRadius>("borderTopRightRadius"),
        json::defaulted<&O::borderBottomLeftRadius>("borderBottomLeftRadius"),
        json::defaulted<&O::borderBottomRightRadius>("borderBottomRightRadius")};
  }
};

// Default construction and make_default() differ: Config{} has an empty deck list, while
// make_default() supplies two decks.
struct Config {
  Language language = Language::fr;
  Theme theme = Theme::system;
  std::vector<Deck> decks;
  OverlayConfig overlay;
  // Sixteen bits hold 0 to 65535, the whole range of port numbers.
  std::uint16_t websocketPort = 9876;
  std::vector<std::string> recentPlaylists;
  bool sidebarCollapsed = false;
  std::uint32_t autoSaveInterval = 30;

  // The default configuration: language "fr", two vinyl decks, the overlay defaults, port 9876.
  static Config make_default();
  // Returns either a complete Config or an error, so the caller must check the result before using
  // the value.
  static Result<Config> from_json(std::string_view text);
  friend bool operator==(const Config&, const Config&) = default;

  static constexpr std::string_view json_name = "struct Config";
  static constexpr auto json_fields() {
    // A file without theme, sidebarCollapsed and autoSaveInterval reads them as system, false and
    // 30. The overlay object itself has no such fallback, although many keys inside it do.
    return std::tuple{json::required("language", &Config::language),
                      json::defaulted<&Config::theme>("theme"),
                      json::required("decks", &Config::decks),
                      json::required("overlay", &Config::overlay),
                      json::required("websocketPort", &Config::websocketPort),
                      json::required("recentPlaylists", &Config::recentPlaylists),
                      json::defaulted<&Config::sidebarCollapsed>("sidebarCollapsed"),
                      json::defaulted<&Config::autoSaveInterval>("autoSaveInterval")};
  }
};

// Writes the overlay settings alone, as the root object rather than under an "overlay" key.
std::string to_json_pretty(const OverlayConfig& overlay);
std::string to_json_pretty(const Config& config);

}  // namespace tkm
