// Plug-in calls as the command channel routes them, through the real grant of the application
// context and the real fs plug-in on files in a temporary directory. No display needed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "context.hpp"
#include "plugin_routing.hpp"
#include "plugins.hpp"

namespace tkm::shell {
namespace {

namespace fs = std::filesystem;

// Holds what one window's calls share: the grant, the plug-ins and the listeners. GoogleTest
// builds a new fixture for each test, so listener numbers start again while calls within one test
// build on each other.
class PluginRouting : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tkm-routing-XXXXXX";
    // mkdtemp fills in the pattern and creates the directory, so the tests do not meet each
    // other's files.
    root_ = mkdtemp(pattern);
    fs::create_directories(root_ / "Documents");
    fs::create_directories(root_ / "elsewhere");
    // The fs plug-in runs its file work on the worker it is given: here, at once.
    plugins_.push_back(make_fs_plugin([](Task task) { task(); }, PathVariables{{"$DOCUMENT", root_ / "Documents"}}));
    plugins_.push_back(make_opener_plugin());
  }
  void TearDown() override { fs::remove_all(root_); }

  // The reply to one call from the window `label`: "ok <body>" or "error <text>".
  std::string call(const std::string& name, const std::string& body, std::string_view label = "main") {
    std::optional<Reply> reply;
    const PluginRoutes routes{context_.grant, label, plugins_, listeners_};
    // The callback writes to a local variable by reference, so the reply has to come before call()
    // returns. The worker given in SetUp runs its task at once for that reason; one that queued it
    // would yield "unanswered" and leave the reference dangling.
    route_plugin_call(routes, name, body, [&](Reply r) { reply = std::move(r); });
    if (!reply) return "unanswered";
    return (reply->ok ? "ok " : "error ") + reply->body;
  }

  AppContext context_ = build_context(AssetTable{});
  std::vector<Plugin> plugins_;
  EventListeners listeners_;
  fs::path root_;
};

TEST_F(PluginRouting, TheGrantDecidesBeforeAnyPluginRuns) {
  const std::string inside = (root_ / "Documents/set.json").string();
  struct Case {
    std::string name;
    std::string body;
    std::string label;
    std::string reply;
  };
  // The path is within the scope and the body well formed where a file is named, so the refusal
  // comes from the command or the label alone. The last case passes the grant and fails later,
  // which gives it a different text.
  const Case cases[] = {
      {"plugin:fs|remove", R"({"path":")" + inside + R"("})", "main", "error Command plugin:fs|remove not allowed by ACL"},
      {"plugin:dialog|open", "{}", "other", "error Command plugin:dialog|open not allowed by ACL"},
      {"plugin:fs|write_text_file", R"({"path":")" + inside + R"(","contents":"x"})", "other",
       "error Command plugin:fs|write_text_file not allowed by ACL"},
      // Granted, but this program ships no such command.
      {"plugin:dialog|message", R"({"message":"hi"})", "main",
       "error Command plugin:dialog|message is granted but not implemented by this application"},
  };
  for (const Case& c : cases) EXPECT_EQ(call(c.name, c.body, c.label), c.reply) << c.name;
  // The refused write names this file, so its absence shows that the plug-in did not run before
  // the answer was given.
  EXPECT_FALSE(fs::exists(inside));
}

TEST_F(PluginRouting, TextFilesAreReadAndWrittenWithinTheScopeOnly) {
  const std::string inside = (root_ / "Documents/set.json").string();
  const std::string outside = (root_ / "elsewhere/set.json").string();
  EXPECT_EQ(call("plugin:fs|write_text_file", R"({"path":")" + inside + R"(","contents":"{\"n\":\"é\"}"})"),
            "ok null");
  EXPECT_EQ(call("plugin:fs|read_text_file", R"({"path":")" + inside + R"("})"), R"(ok "{\"n\":\"\u00e9\"}")");
  EXPECT_EQ(call("plugin:fs|write_text_file", R"({"path":")" + outside + R"(","contents":"x"})"),
            "error forbidden path: " + outside);
  // The error text alone would not show whether a file had been created first.
  EXPECT_FALSE(fs::exists(outside));
  const std::string folder = (root_ / "Documents/sets").string();
  fs::create_directories(folder);
  // The folder is within the scope, so the path check passes and the failure comes from the file
  // system; 21 is EISDIR on Linux.
  EXPECT_EQ(call("plugin:fs|read_text_file", R"({"path":")" + folder + R"("})"),
            "error failed to open file at path: " + folder + " with error: Is a directory (os error 21)");
  // 0xE9 is é in Latin-1, but in UTF-8 it begins a three-byte sequence, which the end of the file
  // cuts off. The read fails instead of replacing the byte.
  std::ofstream(root_ / "Documents/latin1.txt") << "caf\xE9";
  EXPECT_EQ(call("plugin:fs|read_text_file", R"({"path":")" + (root_ / "Documents/latin1.txt").string() + R"("})"),
            "error stream did not contain valid UTF-8");
}

TEST_F(PluginRouting, WrongArgumentsAreAnsweredWithTheReadersText) {
  struct Case {
    std::string name;
    std::string body;
    std::string reply;
  };
  // Two of these have arguments of the right type and are refused by a later check: the file URL
  // by the opener's scope, and the event name because of its space.
  const Case cases[] = {
      {"plugin:fs|read_text_file", R"({"path":3})",
       "error invalid args for command plugin:fs|read_text_file: invalid type: integer `3`, expected a string at line 1 "
       "column 9"},
      {"plugin:fs|write_text_file", R"({"path":"/a"})",
       "error invalid args for command plugin:fs|write_text_file: missing field `contents` at line 1 column 13"},
      {"plugin:opener|open_url", R"({"url":["x"]})",
       "error invalid args for command plugin:opener|open_url: invalid type: sequence, expected a string at line 1 "
       "column 7"},
      {"plugin:opener|open_url", R"({"url":"file:///etc/passwd"})", "error Not allowed to open url file:///etc/passwd"},
      {"plugin:event|listen", R"({"event":"e","handler":-1})",
       "error invalid args for command plugin:event|listen: invalid value: integer `-1`, expected u64 at line 1 column "
       "25"},
      {"plugin:event|listen", R"({"event":"a b","handler":1})",
       "error Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`."},
  };
  for (const Case& c : cases) EXPECT_EQ(call(c.name, c.body), c.reply) << c.name << " " << c.body;
  // Both listen calls failed, so neither may leave a listener behind.
  EXPECT_TRUE(listeners_.by_id.empty());
}

TEST_F(PluginRouting, EventsReachTheirListenersUntilTheyUnlisten) {
  // The reply is the listener's number, counted from 1 across event names; the handler, 7, is the
  // page's own number for its callback.
  EXPECT_EQ(call("plugin:event|listen", R"({"event":"ws-status","handler":7})"), "ok 1");
  EXPECT_EQ(call("plugin:event|listen", R"({"event":"other","handler":8})"), "ok 2");
  // The script carries both numbers, 7 to find the callback and 1 as the event's id. The payload
  // is written as a quoted string for JSON.parse, which is why its quotes are escaped once more.
  EXPECT_EQ(listeners_.delivery_script("ws-status", R"({"ready":true})"),
            R"(window.__TRACKLUME__&&window.__TRACKLUME__.__deliver(7,{event:"ws-status",id:1,)"
            R"(payload:JSON.parse("{\"ready\":true}")});)");
  // Unlistening goes by the number that listen returned, 1, and not by the handler.
  EXPECT_EQ(call("plugin:event|unlisten", R"({"event":"ws-status","eventId":1})"), "ok null");
  // With no listener left for the name the script is empty, so there is nothing to run in the
  // page; the listener of the other event is untouched.
  EXPECT_EQ(listeners_.delivery_script("ws-status", "{}"), "");
  EXPECT_NE(listeners_.delivery_script("other", "null"), "");
}

}  // namespace
}  // namespace tkm::shell
