#pragma once
// The TypeScript names of the enumerations that cross the bridge, found by argument-dependent
// lookup from contract/typescript.hpp; an enumeration without one fails to compile there.

#include <string_view>

#include "models/enums.hpp"
#include "models/validation.hpp"

namespace tkm {

constexpr std::string_view typescript_name(Theme) { return "Theme"; }
constexpr std::string_view typescript_name(Language) { return "Language"; }
constexpr std::string_view typescript_name(DeckType) { return "DeckType"; }
constexpr std::string_view typescript_name(TextAlign) { return "TextAlign"; }
constexpr std::string_view typescript_name(ElementsPosition) { return "ElementsPosition"; }
constexpr std::string_view typescript_name(StackDirection) { return "StackDirection"; }
constexpr std::string_view typescript_name(AnimationType) { return "AnimationType"; }
constexpr std::string_view typescript_name(ValidationErrorType) { return "ValidationErrorType"; }

}  // namespace tkm
