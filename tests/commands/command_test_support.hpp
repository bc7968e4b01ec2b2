// A real dispatcher over temporary per-user directories, a real session log, a real
// broadcaster with one subscribed client and a worker pool.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>

#include <tkm/identity.hpp>

#include "commands/dispatcher.hpp"
#include "json/read.hpp"
#include "services/logging/log_session.hpp"
#include "services/websocket/broadcaster.hpp"
#include "support/test_directory.hpp"

namespace tkm::testing_support {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as given, and an existing file is overwritten.
inline void write_file(const fs::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

// Gives the text as a quoted and escaped JSON string, so that a path can be placed inside an
// argument object.
inline std::string json_text(std::string_view text) { return json::write(std::string(text)); }

struct Answer {
  bool taken = false;  // false: unknown name, the responder was not called
  CommandReply reply;
};

// Each test gets its own directories, state, client and dispatcher. Tests mostly go through run,
// which waits for the answer, and then look at what reached the client, the log or the disk.
class CommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fresh_test_directory("tkm-cmd");
    fs::create_directories(root_ / "work");
    state_.paths = AppPaths{root_ / "config", root_ / "data"};
    ::testing::internal::CaptureStdout();
    auto session = LogSession::create(state_.paths);
    ASSERT_TRUE(session) << session.error();
    state_.log = std::move(*session);
    state_.broadcaster = std::make_shared<WsBroadcaster>();
    state_.ws_state = std::make_shared<WsState>();
    // Subscribed before any command can run, so received() misses no broadcast.
    client_ = state_.broadcaster->subscribe();
    dispatcher_ = std::make_unique<Dispatcher>(
        [this](Task task) { boost::asio::post(pool_, std::move(task)); }, state_);
  }

  void TearDown() override {
    // Joined first, so that tasks still running in the pool keep their directories and print while
    // the output is still captured.
    pool_.join();
    console_ = ::testing::internal::GetCapturedStdout();
    // Failure messages were printed while standard output was captured: show them.
    if (HasFailure()) std::fputs(console_.c_str(), stdout);
    fs::remove_all(root_);
  }

  Answer call(std::string_view name, std::string args = "{}", bool raw_bytes = false) {
    // Shared with the responder, which may be called on another thread, even after the wait below
    // has given up and this function has returned.
    auto promise = std::make_shared<std::promise<CommandReply>>();
    auto future = promise->get_future();
    bool taken = dispatcher_->dispatch(name, CallArgs{std::move(args), raw_bytes},
                                       [promise](CommandReply reply) { promise->set_value(std::move(reply)); });
    // An unknown name leaves the promise unset, so waiting on it would only run into the timeout.
    if (!taken) return {false, {}};
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << "no answer from " << name;
      return {true, {false, "<no answer>"}};
    }
    return {true, future.get()};
  }

  // The answer as "OK <json>" or "ERR <text>", for compact expectations.
  std::string run(std::string_view name, std::string args = "{}", bool raw_bytes = false) {
    Answer answer = call(name, std::move(args), raw_bytes);
    if (!answer.taken) return "NOT TAKEN";
    return (answer.reply.ok ? "OK " : "ERR ") + answer.reply.body;
  }

  // Texts the subscribed overlay client received since the last look.
  std::vector<std::string> received() {
    std::vector<std::string> texts;
    // Stops at the first status that is not a text, so it never waits, and a second look returns
    // only what came in between.
    for (;;) {
      auto next = client_.try_receive();
      if (next.status != BroadcastSubscription::Status::text) break;
      texts.push_back(*next.text);
    }
    return texts;
  }

  std::vector<std::string> log_entries() {
    std::istringstream in(read_all(state_.log->log_path()));
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    // The first seven lines come from opening the session and are not entries. The log must hold
    // at least those seven.
    return std::vector<std::string>(lines.begin() + 7, lines.end());
  }

  fs::path config_dir() const { return root_ / "config" / identity::identifier; }
  fs::path fonts_dir() const { return root_ / "data" / identity::identifier / "fonts"; }
  fs::path work() const { return root_ / "work"; }

  fs::path root_;
  SharedState state_;
  BroadcastSubscription client_;
  // Declared before the dispatcher, so it is destroyed after it: the dispatcher's executor posts
  // into this pool. Tests that need a busy pool rely on the count of four.
  boost::asio::thread_pool pool_{4};
  std::unique_ptr<Dispatcher> dispatcher_;
  std::string console_;
};

}  // namespace tkm::testing_support
