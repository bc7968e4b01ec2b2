#pragma once
// The TypeScript names of the enumerations that cross the bridge.

#include <string_view>

#include "contract/typescript.hpp"
#include "models/enums.hpp"
#include "models/validation.hpp"

namespace tkm::contract {

template <>
struct EnumerationName<Theme> {
  static constexpr std::string_view value = "Theme";
};
template <>
struct EnumerationName<Language> {
  static constexpr std::string_view value = "Language";
};
template <>
struct EnumerationName<DeckType> {
  static constexpr std::string_view value = "DeckType";
};
template <>
struct EnumerationName<TextAlign> {
  static constexpr std::string_view value = "TextAlign";
};
template <>
struct EnumerationName<ElementsPosition> {
  static constexpr std::string_view value = "ElementsPosition";
};
template <>
struct EnumerationName<StackDirection> {
  static constexpr std::string_view value = "StackDirection";
};
template <>
struct EnumerationName<AnimationType> {
  static constexpr std::string_view value = "AnimationType";
};
template <>
struct EnumerationName<ValidationErrorType> {
  static constexpr std::string_view value = "ValidationErrorType";
};

}  // namespace tkm::contract
