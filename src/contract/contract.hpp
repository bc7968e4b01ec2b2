#pragma once
// The interface's contract with the native side, written from the C++ declarations into one
// TypeScript file (frontend/src/contract.ts, committed): the records and enumerations that cross
// the bridge, each command's arguments and answer, the default configuration and the version.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tkm::contract {

// How a developer brings the committed file up to date.
inline constexpr std::string_view regenerate_command = "cmake --build build --target contract";

// The whole file's text.
std::string contract_text();

Result<void> write_contract(const std::filesystem::path& path);

// Fails, saying how to regenerate, unless the file holds exactly contract_text().
Result<void> check_contract(const std::filesystem::path& path);

}  // namespace tkm::contract
