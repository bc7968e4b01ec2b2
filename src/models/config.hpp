#pragma once
// The user's configuration (config.json) and the overlay's appearance.

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/fields.hpp"
#include "json/result.hpp"
#include "json/value.hpp"
#include "models/enums.hpp"
#include "models/playlist.hpp"

namespace tkm {

// The texts that absent OverlayConfig keys become; each call returns a new text.
std::string default_font_family();   // "sans-serif"
std::string default_title_color();   // "#ffffff"
std::string default_white_color();   // "#ffffff"
std::string default_artist_color();  // "#cccccc"
std::string default_stroke_color();  // "#000000"

namespace config_defaults {
constexpr std::uint32_t background_opacity() { return 70; }
constexpr std::uint32_t title_font_size() { return 18; }
constexpr std::uint32_t artist_font_size() { return 15; }
constexpr bool no() { return false; }
constexpr ElementsPosition elements_position() { return ElementsPosition::right; }
constexpr TextAlign text_align() { return TextAlign::left; }
constexpr StackDirection stack_direction() { return StackDirection::down; }
constexpr std::uint32_t padding_vertical() { return 8; }
constexpr std::uint32_t padding_horizontal() { return 12; }
constexpr std::uint32_t border_radius() { return 4; }
constexpr Theme theme() { return Theme::system; }
constexpr std::uint32_t auto_save_interval() { return 30; }
}  // namespace config_defaults

// Member initializers are the default configuration; a key that may be absent takes the same
// value from config_defaults or default_*() on reading.
struct OverlayConfig {
  std::string backgroundColor = "#000000";
  std::uint32_t backgroundOpacity = config_defaults::background_opacity();
  std::string textColor = "#ffffff";
  std::string fontFamily = "sans-serif";
  std::uint32_t fontSize = 18;
  std::string titleFontFamily = default_font_family();
  std::uint32_t titleFontSize = config_defaults::title_font_size();
  std::string titleColor = default_title_color();
  std::string titleStrokeColor = default_stroke_color();
  bool titleItalic = false;
  std::string artistFontFamily = default_font_family();
  std::uint32_t artistFontSize = config_defaults::artist_font_size();
  std::string artistColor = default_artist_color();
  std::string artistStrokeColor = default_stroke_color();
  bool artistItalic = false;
  ElementsPosition elementsPosition = config_defaults::elements_position();
  TextAlign textAlign = config_defaults::text_align();
  StackDirection stackDirection = config_defaults::stack_direction();
  AnimationType animation = AnimationType::fade;
  std::uint32_t animationDuration = 500;
  std::uint32_t elementSize = 60;
  bool showDeckBadge = true;
  std::string deckBadgeIconColor = default_white_color();
  std::string deckBadgeTextColor = default_white_color();
  bool showQrCode = true;
  bool showImage = true;
  std::uint32_t paddingTop = config_defaults::padding_vertical();
  std::uint32_t paddingBottom = config_defaults::padding_vertical();
  std::uint32_t paddingLeft = config_defaults::padding_horizontal();
  std::uint32_t paddingRight = config_defaults::padding_horizontal();
  std::uint32_t borderTopLeftRadius = config_defaults::border_radius();
  std::uint32_t borderTopRightRadius = config_defaults::border_radius();
  std::uint32_t borderBottomLeftRadius = config_defaults::border_radius();
  std::uint32_t borderBottomRightRadius = config_defaults::border_radius();

  static Result<OverlayConfig> from_json(std::string_view text);
  static Result<OverlayConfig> from_json(const json::Value& value);
  friend bool operator==(const OverlayConfig&, const OverlayConfig&) = default;

  static constexpr std::string_view json_name = "struct OverlayConfig";
  static constexpr auto json_fields() {
    using O = OverlayConfig;
    namespace d = config_defaults;
    return std::tuple{
        json::required("backgroundColor", &O::backgroundColor),
        json::defaulted("backgroundOpacity", &O::backgroundOpacity, &d::background_opacity),
        json::required("textColor", &O::textColor),
        json::required("fontFamily", &O::fontFamily),
        json::required("fontSize", &O::fontSize),
        json::defaulted("titleFontFamily", &O::titleFontFamily, &default_font_family),
        json::defaulted("titleFontSize", &O::titleFontSize, &d::title_font_size),
        json::defaulted("titleColor", &O::titleColor, &default_title_color),
        json::defaulted("titleStrokeColor", &O::titleStrokeColor, &default_stroke_color),
        json::defaulted("titleItalic", &O::titleItalic, &d::no),
        json::defaulted("artistFontFamily", &O::artistFontFamily, &default_font_family),
        json::defaulted("artistFontSize", &O::artistFontSize, &d::artist_font_size),
        json::defaulted("artistColor", &O::artistColor, &default_artist_color),
        json::defaulted("artistStrokeColor", &O::artistStrokeColor, &default_stroke_color),
        json::defaulted("artistItalic", &O::artistItalic, &d::no),
        json::defaulted("elementsPosition", &O::elementsPosition, &d::elements_position),
        json::defaulted("textAlign", &O::textAlign, &d::text_align),
        json::defaulted("stackDirection", &O::stackDirection, &d::stack_direction),
        json::required("animation", &O::animation),
        json::required("animationDuration", &O::animationDuration),
        json::required("elementSize", &O::elementSize),
        json::required("showDeckBadge", &O::showDeckBadge),
        json::defaulted("deckBadgeIconColor", &O::deckBadgeIconColor, &default_white_color),
        json::defaulted("deckBadgeTextColor", &O::deckBadgeTextColor, &default_white_color),
        json::required("showQrCode", &O::showQrCode),
        json::required("showImage", &O::showImage),
        json::defaulted("paddingTop", &O::paddingTop, &d::padding_vertical),
        json::defaulted("paddingBottom", &O::paddingBottom, &d::padding_vertical),
        json::defaulted("paddingLeft", &O::paddingLeft, &d::padding_horizontal),
        json::defaulted("paddingRight", &O::paddingRight, &d::padding_horizontal),
        json::defaulted("borderTopLeftRadius", &O::borderTopLeftRadius, &d::border_radius),
        json::defaulted("borderTopRightRadius", &O::borderTopRightRadius, &d::border_radius),
        json::defaulted("borderBottomLeftRadius", &O::borderBottomLeftRadius, &d::border_radius),
        json::defaulted("borderBottomRightRadius", &O::borderBottomRightRadius, &d::border_radius)};
  }
};

struct Config {
  Language language = Language::fr;
  Theme theme = config_defaults::theme();
  std::vector<Deck> decks;
  OverlayConfig overlay;
  std::uint16_t websocketPort = 9876;
  std::vector<std::string> recentPlaylists;
  bool sidebarCollapsed = false;
  std::uint32_t autoSaveInterval = config_defaults::auto_save_interval();

  // The default configuration: language "fr", two vinyl decks, the overlay defaults, port 9876.
  static Config make_default();
  static Result<Config> from_json(std::string_view text);
  static Result<Config> from_json(const json::Value& value);
  friend bool operator==(const Config&, const Config&) = default;

  static constexpr std::string_view json_name = "struct Config";
  static constexpr auto json_fields() {
    namespace d = config_defaults;
    return std::tuple{json::required("language", &Config::language),
                      json::defaulted("theme", &Config::theme, &d::theme),
                      json::required("decks", &Config::decks),
                      json::required("overlay", &Config::overlay),
                      json::required("websocketPort", &Config::websocketPort),
                      json::required("recentPlaylists", &Config::recentPlaylists),
                      json::defaulted("sidebarCollapsed", &Config::sidebarCollapsed, &d::no),
                      json::defaulted("autoSaveInterval", &Config::autoSaveInterval, &d::auto_save_interval)};
  }
};

std::string to_json(const OverlayConfig& overlay);
std::string to_json_pretty(const OverlayConfig& overlay);
std::string to_json(const Config& config);
std::string to_json_pretty(const Config& config);

}  // namespace tkm
