// A fresh directory for the running test, and whole-file reads.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace tkm::testing_support {

// <temp>/<prefix>-<pid>-<test name>, created empty: no two tests or parallel runs share one.
// The fixture removes it in TearDown.
inline std::filesystem::path fresh_test_directory(std::string_view prefix) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / (std::string(prefix) + "-" + std::to_string(::getpid()) + "-" +
                                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

inline std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

}  // namespace tkm::testing_support
