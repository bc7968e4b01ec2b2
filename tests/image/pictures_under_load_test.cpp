// Eight large pictures at once through the real dispatcher, while the real overlay server
// (on threads of its own, as in the application) feeds twenty clients: the broadcasts and an
// autosave asked for after the pictures do not wait for them. The pictures' answers are held
// until the autosave has answered and every client has every broadcast, so the pictures keep
// the workers they took: if they held every worker, or the autosave or the broadcasts waited
// behind them, nothing would answer and the waits below would run out.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "commands/dispatcher.hpp"
#include "image_fixtures.hpp"
#include "services/websocket/overlay_test_support.hpp"
#include "support/test_directory.hpp"

namespace tkm {
namespace {

using namespace tkm::test;
namespace fx = tkm::image::fixtures;

// A large picture that still fits the size limit of the argument: smooth gradients.
fx::Bytes smooth_png(std::uint32_t width, std::uint32_t height) {
  fx::Bytes rgb(static_cast<std::size_t>(width) * height * 3);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* px = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
      px[0] = static_cast<std::uint8_t>(x * 255 / width);
      px[1] = static_cast<std::uint8_t>(y * 255 / height);
      px[2] = static_cast<std::uint8_t>((x / 16 + y / 16) % 256);
    }
  }
  return fx::png(width, height, 2, 8, rgb, 6);
}

TEST(PicturesUnderLoad, BroadcastsAndAnAutosaveKeepFlowingWhileEightPicturesAreProcessed) {
  constexpr int kClients = 20, kBroadcasts = 20, kPictures = 8;
  ServerUnderTest server;
  // The clients read the broadcasts and then nothing while the pictures finish, which takes
  // tens of seconds on a busy machine under the sanitizers: no idle limit may cut them meanwhile.
  server.start({0}, std::chrono::seconds(10), std::chrono::hours(24));
  std::vector<std::unique_ptr<WsClient>> clients;
  for (int i = 0; i < kClients; ++i) {
    auto& client = clients.emplace_back(std::make_unique<WsClient>());
    ASSERT_FALSE(client->open(server.port()));
  }
  ASSERT_TRUE(server.recorder.wait([&] { return server.state->connected_clients.load() == kClients; }));

  const auto root = testing_support::fresh_test_directory("tkm-pictures-load");
  SharedState state{nullptr, server.broadcaster, server.state, AppPaths{root / "config", root / "data"}};
  // As many workers as the application has on a four-core machine.
  boost::asio::thread_pool workers(4);
  Dispatcher dispatcher([&](Task task) { boost::asio::post(workers, std::move(task)); }, state);

  const std::string picture = R"({"imageData":")" + fx::data_url("image/png", smooth_png(4000, 3000)) + R"("})";
  std::atomic<int> pictures_done = 0, pictures_ok = 0;
  std::mutex gate_mutex;
  std::condition_variable gate_changed;
  bool gate_open = false;
  auto open_gate = [&] {
    {
      std::lock_guard lock(gate_mutex);
      gate_open = true;
    }
    gate_changed.notify_all();
  };
  for (int i = 0; i < kPictures; ++i) {
    dispatcher.dispatch("process_image", CallArgs{picture}, [&](CommandReply reply) {
      // Answered on the worker that processed it: the picture keeps that worker meanwhile.
      std::unique_lock lock(gate_mutex);
      gate_changed.wait(lock, [&] { return gate_open; });
      EXPECT_TRUE(reply.ok) << reply.body;
      pictures_ok += reply.ok;
      ++pictures_done;
    });
  }

  // Asked for after all eight pictures: an autosave and a run of broadcasts.
  std::promise<std::pair<bool, int>> autosave;  // answered ok, pictures done by then
  dispatcher.dispatch("save_autosave",
                      CallArgs{R"({"playlist":{"id":"p","name":"Set","createdAt":"c","updatedAt":"u","tracks":[]}})"},
                      [&](CommandReply reply) { autosave.set_value({reply.ok, pictures_done.load()}); });
  for (int i = 0; i < kBroadcasts; ++i) {
    dispatcher.dispatch("broadcast_recording_status", CallArgs{i % 2 ? R"({"isRecording":true})" : R"({"isRecording":false})"},
                        [](CommandReply) {});
  }
  // Each client reads every broadcast; the pictures done when its last one arrived.
  std::vector<int> done_at_last(kClients, -1);
  std::vector<std::thread> readers;
  for (int c = 0; c < kClients; ++c) {
    readers.emplace_back([&, c] {
      std::string text;
      for (int i = 0; i < kBroadcasts; ++i) {
        if (clients[c]->read(text, std::chrono::seconds(60))) return;
      }
      done_at_last[c] = pictures_done.load();
    });
  }
  for (auto& reader : readers) reader.join();
  auto saved = autosave.get_future();
  const bool answered = saved.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  open_gate();  // whatever happened, so that the workers can end
  ASSERT_TRUE(answered) << "the autosave waited for the pictures";
  auto [saved_ok, done_when_saved] = saved.get();
  EXPECT_TRUE(saved_ok);
  EXPECT_EQ(done_when_saved, 0);
  for (int c = 0; c < kClients; ++c) {
    EXPECT_EQ(done_at_last[c], 0) << "client " << c << " missed broadcasts or waited for the pictures";
  }
  workers.join();
  EXPECT_EQ(pictures_ok.load(), kPictures);
  EXPECT_EQ(server.state->connected_clients.load(), static_cast<unsigned>(kClients));
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace tkm
