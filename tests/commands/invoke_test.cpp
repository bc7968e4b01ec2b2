// tkm-invoke, the command-line driver of the dispatcher, run as a child process with its
// per-user directories in a temporary XDG_CONFIG_HOME and XDG_DATA_HOME.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <tkm/identity.hpp>

#include "support/test_directory.hpp"

namespace {

namespace fs = std::filesystem;

// Inside single quotes the shell takes everything literally except the quote itself, which is
// written by closing, escaping and reopening: it's becomes 'it'\''s'. JSON arguments pass through
// unchanged this way.
std::string shell_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Each test gets an empty root, removed afterwards. Runs within one test share it, so what one
// process stores is there for the next.
class InvokeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = tkm::testing_support::fresh_test_directory("tkm-invoke");
  }
  void TearDown() override { fs::remove_all(root_); }

  // Standard output of one run, and its exit status.
  std::pair<std::string, int> invoke(const std::string& name, const std::string& args) {
    // Empty args leave the second argument out altogether, which differs from passing "{}".
    // TKM_INVOKE_PATH is joined to its neighbours as a string literal, so the macro must expand to
    // one. Standard error is dropped to keep the output to the answer line.
    std::string command = "env XDG_CONFIG_HOME=" + shell_quote((root_ / "config").string()) +
                          " XDG_DATA_HOME=" + shell_quote((root_ / "data").string()) + " " TKM_INVOKE_PATH " " +
                          shell_quote(name) + (args.empty() ? "" : " " + shell_quote(args)) + " 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string out;
    std::array<char, 4096> buffer;
    while (std::size_t got = std::fread(buffer.data(), 1, buffer.size(), pipe)) out.append(buffer.data(), got);
    // pclose gives a wait status, not an exit code. A run ended by a signal is reported as -1,
    // which matches none of the expected codes.
    int status = ::pclose(pipe);
    return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
  }

  fs::path root_;
};

// The exit status tells a script the answer: 0 OK, 1 ERR, 2 UNKNOWN.
TEST_F(InvokeTest, PrintsOneAnswerLinePerCallAndExitsWithItsKind) {
  // The identifier names the program's own folder below the data root, so both expected paths are
  // built from the same constant.
  std::string log_dir = (root_ / "data" / tkm::identity::identifier / "logs").string();
  std::string fonts_dir = (root_ / "data" / tkm::identity::identifier / "fonts").string();
  struct Case {
    std::string name, args, line;
    int status = 0;
  } cases[] = {
      {"get_ws_status", "", R"(OK {"ready":false,"port":9876,"connected_clients":0})"},
      {"has_autosave", "{}", "OK false"},
      {"load_autosave", "", "OK null"},
      {"list_fonts", "", "OK []"},
      {"get_fonts_path", "", "OK \"" + fonts_dir + "\""},
      {"log_info", R"({"category":"CLI","message":"hello"})", "OK null"},
      {"broadcast_recording_status", R"({"isRecording":true})", "OK null"},
      {"list_recent_playlists", R"({"paths":["/nonexistent.json"]})", "OK []"},
      {"validate_playlist_json", R"({"json":"{}"})",
       R"(ERR "Invalid JSON format: missing field `id` at line 1 column 2")", 1},
      {"load_playlist", R"({"path":"/nonexistent/set.json"})", R"x(ERR "No such file or directory (os error 2)")x", 1},
      {"delete_font", R"({"filename":"../x.ttf"})", R"(ERR "Invalid font filename")", 1},
      {"broadcast_save_result", R"({"success":true,"message":5})",
       R"(ERR "invalid args `message` for command `broadcast_save_result`: invalid type: integer `5`, expected a string")", 1},
      {"log_info", "{}",
       R"(ERR "invalid args `category` for command `log_info`: command log_info missing required key category")", 1},
      {"Log_Info", "{}", "UNKNOWN", 2},
      {"log_info ", "{}", "UNKNOWN", 2},
      {"log_debug", "", "UNKNOWN", 2},
  };
  // The cases run in order on one root, and the expected line includes its newline, so extra
  // output fails the comparison.
  for (const auto& c : cases) {
    auto [out, status] = invoke(c.name, c.args);
    EXPECT_EQ(out, c.line + "\n") << c.name << " " << c.args;
    EXPECT_EQ(status, c.status) << c.name << " " << c.args;
  }
  auto [path_line, status] = invoke("get_log_path", "");
  // Just the start of the log path is compared; the rest of the file name is left open.
  ASSERT_EQ(path_line.rfind("OK \"" + log_dir + "/tkm_log_", 0), 0u) << path_line;
  EXPECT_EQ(status, 0);
}

TEST_F(InvokeTest, ConfigurationSurvivesBetweenRuns) {
  auto [defaults, status] = invoke("load_config", "");
  ASSERT_EQ(defaults.rfind("OK {\"language\":\"fr\"", 0), 0u) << defaults;
  // Cuts "OK " from the front and the newline from the end: 3 + 1 = 4 characters, so "OK {}\n"
  // leaves "{}".
  std::string config = defaults.substr(3, defaults.size() - 4);
  std::string changed = config;
  // The 4 characters replaced are fr with its two quotes, so the text stays valid JSON.
  changed.replace(changed.find("\"fr\""), 4, "\"es\"");
  EXPECT_EQ(invoke("save_config", "{\"config\":" + changed + "}").first, "OK null\n");
  EXPECT_EQ(invoke("load_config", "").first, "OK " + changed + "\n");
}

TEST_F(InvokeTest, WrongCommandLineIsAUsageError) {
  std::string command = std::string(TKM_INVOKE_PATH) + " 2>/dev/null";
  // The tool gets no command name here. Its exit code 2 is the same one an unknown command gives.
  int status = std::system(command.c_str());
  EXPECT_EQ(WEXITSTATUS(status), 2);
}

}  // namespace
