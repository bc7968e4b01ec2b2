#pragma once
// The enumerations of the configuration and deck records; each value is written as one
// lower-case JSON string. (The validation findings' type, written in camelCase, is declared
// with them in validation.hpp.)

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace tkm {

enum class Theme : std::uint8_t { dark, light, system };
enum class Language : std::uint8_t { fr, en, es, ja };
enum class DeckType : std::uint8_t { vinyl, cd, controller, software };
enum class TextAlign : std::uint8_t { left, right };
enum class ElementsPosition : std::uint8_t { left, right };
enum class StackDirection : std::uint8_t { down, up };
enum class AnimationType : std::uint8_t { fade, slide, none };

namespace enum_names {
inline constexpr std::array<std::string_view, 3> theme{"dark", "light", "system"};
inline constexpr std::array<std::string_view, 4> language{"fr", "en", "es", "ja"};
inline constexpr std::array<std::string_view, 4> deck_type{"vinyl", "cd", "controller", "software"};
inline constexpr std::array<std::string_view, 2> left_right{"left", "right"};
inline constexpr std::array<std::string_view, 2> stack_direction{"down", "up"};
inline constexpr std::array<std::string_view, 3> animation_type{"fade", "slide", "none"};
}  // namespace enum_names

constexpr std::span<const std::string_view> json_variant_names(Theme) { return enum_names::theme; }
constexpr std::span<const std::string_view> json_variant_names(Language) { return enum_names::language; }
constexpr std::span<const std::string_view> json_variant_names(DeckType) { return enum_names::deck_type; }
constexpr std::span<const std::string_view> json_variant_names(TextAlign) { return enum_names::left_right; }
constexpr std::span<const std::string_view> json_variant_names(ElementsPosition) { return enum_names::left_right; }
constexpr std::span<const std::string_view> json_variant_names(StackDirection) {
  return enum_names::stack_direction;
}
constexpr std::span<const std::string_view> json_variant_names(AnimationType) {
  return enum_names::animation_type;
}

// The JSON string of a value ("dark", "vinyl", ...).
template <class E>
constexpr std::string_view to_string(E value)
  requires requires { json_variant_names(value); }
{
  return json_variant_names(value)[static_cast<std::size_t>(value)];
}

}  // namespace tkm
