// A file that hangs (a network share that stopped answering) holds only the calls on it: the
// broadcasts, the autosave, the pictures and the work on other files go on. The folder is a
// FUSE mount whose daemon never answers (see support/hung_folder.hpp).
#include "command_test_support.hpp"
#include "support/hung_folder.hpp"
#include "support/refused_calls.hpp"
#include "base/files.hpp"

#include <sys/syscall.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace tkm::testing_support {
namespace {

// Entered before main, while the program has a single thread, so that every thread sees the
// test's mounts; "" when that worked.
const std::string private_mounts_problem = enter_private_mount_namespace();

// Counts the answers of the calls hung in the folder.
class Answers {
 public:
  Responder responder() {
    return [this](CommandReply reply) {
      std::lock_guard guard(mutex_);
      ok_ += reply.ok;
      ++count_;
      changed_.notify_all();
    };
  }
  int count() {
    std::lock_guard guard(mutex_);
    return count_;
  }
  int ok() {
    std::lock_guard guard(mutex_);
    return ok_;
  }
  bool wait_for(int count, std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return count_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
  int ok_ = 0;
};

class HungFilesTest : public CommandsTest {
 protected:
  void SetUp() override {
    CommandsTest::SetUp();
    if (!private_mounts_problem.empty()) GTEST_SKIP() << "no hung folder here: " << private_mounts_problem;
    std::string why_not;
    hung_ = HungFolder::mount(why_not);
    if (!hung_) GTEST_SKIP() << "no hung folder here (needs CAP_SYS_ADMIN and /dev/fuse): " << why_not;
  }
  // The calls hung in the folder end before the dispatcher and the pool are torn down.
  void TearDown() override {
    hung_.reset();
    CommandsTest::TearDown();
  }

  std::unique_ptr<HungFolder> hung_;
  Answers hung_answers_;
};

const char* kPlaylist = R"({"id":"p","name":"Set","createdAt":"c","updatedAt":"u","tracks":[]})";

TEST_F(HungFilesTest, AFileThatHangsHoldsOnlyTheCallsOnIt) {
  const std::string hung_set = json_text((hung_->path() / "set.json").string());
  // A save into the folder, more opens of a playlist there than the worker pool has threads,
  // the recent list that looks at it, and a font import from it.
  std::vector<std::pair<std::string, std::string>> hung_calls = {
      {"save_playlist", std::string(R"({"playlist":)") + kPlaylist + R"(,"path":)" + hung_set + "}"},
      {"list_recent_playlists", R"({"paths":[)" + hung_set + "]}"},
      {"playlist_file_version", R"({"path":)" + hung_set + "}"},
      {"import_font", R"({"sourcePath":)" + json_text((hung_->path() / "Club.ttf").string()) + "}"},
  };
  for (int i = 0; i < 8; ++i) hung_calls.emplace_back("load_playlist", R"({"path":)" + hung_set + "}");
  for (const auto& [name, args] : hung_calls) {
    ASSERT_TRUE(dispatcher_->dispatch(name, CallArgs{args}, hung_answers_.responder()));
  }

  // A track start reaches the overlay.
  EXPECT_EQ(run("broadcast_playing_update", R"({"tracks":[{"id":"t1","title":"T","artist":"A","deckName":"D"}]})"),
            "OK null");
  EXPECT_EQ(received(), std::vector<std::string>{
                            R"({"type":"PLAYING_UPDATE","payload":{"tracks":[{"id":"t1","title":"T","artist":"A","deckName":"D"}]}})"});
  // The autosave, the configuration, pictures, and saves and reads of other files go on.
  EXPECT_EQ(run("save_autosave", std::string(R"({"playlist":)") + kPlaylist + "}"), "OK null");
  EXPECT_TRUE(fs::exists(config_dir() / "autosave.json"));
  EXPECT_EQ(run("save_config", R"({"config":)" + run("load_config").substr(3) + "}"), "OK null");
  EXPECT_TRUE(call("process_image", R"({"imageData":"!"})").taken);
  const fs::path local = work() / "set.json";
  const std::string saved =
      run("save_playlist", std::string(R"({"playlist":)") + kPlaylist + R"(,"path":)" + json_text(local.string()) + "}");
  EXPECT_EQ(saved, run("playlist_file_version", R"({"path":)" + json_text(local.string()) + "}"));
  EXPECT_EQ(run("load_playlist", R"({"path":)" + json_text(local.string()) + "}").substr(0, 3), "OK ");
  EXPECT_EQ(run("list_fonts"), "OK []");
  EXPECT_EQ(hung_answers_.count(), 0) << "the hung folder answered";

  // Once the share is gone, the hung calls answer (with their errors) and the close has
  // nothing left to wait for.
  hung_->release();
  EXPECT_TRUE(hung_answers_.wait_for(static_cast<int>(hung_calls.size()), std::chrono::seconds(20)));
  EXPECT_EQ(hung_answers_.ok(), 1) << "only the recent list, which leaves out what it cannot read, succeeds";
  EXPECT_TRUE(dispatcher_->finish_saves(std::chrono::seconds(20)));
}

// What the window's close sees of a save in a folder that hangs: a save still under way, which
// writes nothing; the close gives up on it once nothing has moved for its limit.
TEST_F(HungFilesTest, TheCloseSeesAHungSaveUnderWayWritingNothing) {
  const std::string hung_set = json_text((hung_->path() / "set.json").string());
  const std::uint64_t written = saved_bytes_so_far();
  ASSERT_TRUE(dispatcher_->dispatch(
      "save_playlist", CallArgs{std::string(R"({"playlist":)") + kPlaylist + R"(,"path":)" + hung_set + "}"},
      hung_answers_.responder()));
  EXPECT_FALSE(dispatcher_->finish_saves(std::chrono::milliseconds(200)));
  EXPECT_EQ(saved_bytes_so_far(), written);
  auto left = dispatcher_->saves_under_way();
  EXPECT_EQ((std::array{left.files, left.autosave, left.settings}), (std::array<std::size_t, 3>{1, 0, 0}));
  hung_->release();
  EXPECT_TRUE(hung_answers_.wait_for(1, std::chrono::seconds(20)));
  EXPECT_TRUE(dispatcher_->finish_saves(std::chrono::seconds(20)));
  left = dispatcher_->saves_under_way();
  EXPECT_EQ((std::array{left.files, left.autosave, left.settings}), (std::array<std::size_t, 3>{0, 0, 0}));
}

// A DJ who saves again and again into a share that stopped answering: each save holds a file
// thread, and the file threads have no cap, so a save into a folder that answers still runs.
// At the process's thread limit a save is answered at once with the cause, not left waiting.
TEST_F(HungFilesTest, SavesHungInAFolderNeverHoldBackASaveThatCanRun) {
  const std::string hung_save =
      std::string(R"({"playlist":)") + kPlaylist + R"(,"path":)" + json_text((hung_->path() / "set.json").string()) + "}";
  const int kHung = 20;
  for (int i = 0; i < kHung; ++i) ASSERT_TRUE(dispatcher_->dispatch("save_playlist", CallArgs{hung_save}, hung_answers_.responder()));
  const fs::path local = work() / "set.json";
  const std::string local_save = std::string(R"({"playlist":)") + kPlaylist + R"(,"path":)" + json_text(local.string()) + "}";
  // Every file thread is held in the folder: a save needs a new thread.
  std::string at_the_limit;
  std::thread limited([&] {
    std::string refused = refuse_calls_in_this_thread({{SYS_clone3, EAGAIN}, {SYS_clone, EAGAIN}});
    at_the_limit = refused.empty() ? run("save_playlist", local_save) : refused;
  });
  limited.join();
  EXPECT_EQ(at_the_limit, "ERR Command save_playlist could not be started: Resource temporarily unavailable (os error 11)");
  EXPECT_FALSE(fs::exists(local));
  const std::string saved = run("save_playlist", local_save);
  EXPECT_EQ(saved, run("playlist_file_version", R"({"path":)" + json_text(local.string()) + "}"));
  EXPECT_EQ(hung_answers_.count(), 0) << "the hung folder answered";
  hung_->release();
  EXPECT_TRUE(hung_answers_.wait_for(kHung, std::chrono::seconds(20)));
  EXPECT_TRUE(dispatcher_->finish_saves(std::chrono::seconds(20)));
}

}  // namespace
}  // namespace tkm::testing_support
