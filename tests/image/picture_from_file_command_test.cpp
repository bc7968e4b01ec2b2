// The command picture_from_file through the real dispatcher: a file's bytes as the call's body,
// answered with the squared picture or the refusal.
#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <future>

#include "commands/dispatcher.hpp"
#include "image_fixtures.hpp"

namespace tkm {
namespace {

namespace fx = tkm::image::fixtures;

// Turns the callback style of dispatch into a plain call: the callback fulfils a promise, and get
// blocks until it has run, on whichever thread that is. The shared_ptr lets the callback be copied
// and keep the promise alive.
CommandReply call(const Dispatcher& dispatcher, std::string body, bool raw_bytes) {
  auto promise = std::make_shared<std::promise<CommandReply>>();
  auto answer = promise->get_future();
  EXPECT_TRUE(dispatcher.dispatch("picture_from_file", CallArgs{std::move(body), raw_bytes},
                                  [promise](CommandReply reply) { promise->set_value(std::move(reply)); }));
  return answer.get();
}

std::string as_text(const fx::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(PictureFromFileCommand, TakesAFilesBytesAndAnswersThePictureOrTheRefusal) {
  // Declared before the dispatcher, whose scheduling lambda holds it by reference, so the pool is
  // destroyed last.
  boost::asio::thread_pool workers(2);
  Dispatcher dispatcher([&](Task task) { boost::asio::post(workers, std::move(task)); }, SharedState{});
  fx::Bytes red;
  for (int i = 0; i < 300 * 150; ++i) red.insert(red.end(), {255, 0, 0});

  // Colour type 2 with depth 8 is plain RGB, three bytes a pixel.
  const CommandReply taken = call(dispatcher, as_text(fx::png(300, 150, 2, 8, red)), true);
  ASSERT_TRUE(taken.ok) << taken.body;
  // "/9j/" is Base64 for FF D8 FF, the first bytes of a JPEG.
  EXPECT_EQ(taken.body.rfind(R"({"picture":"data:image/jpeg;base64,/9j/)", 0), 0u) << taken.body;
  EXPECT_EQ(taken.body.substr(taken.body.size() - 19), R"(","tooLarge":false})");

  // 7000x7000 is 49000000 pixels, under the maximum of 50000000, so the refusal comes from the
  // absent pixel data. A refused picture is still an ok reply.
  const CommandReply lying = call(dispatcher, as_text(fx::png_header_only(7000, 7000, 2, 8, false, 45)), true);
  ASSERT_TRUE(lying.ok) << lying.body;
  EXPECT_EQ(lying.body.rfind(R"({"refusal":"Failed to load image: PNG: unexpected end of data)", 0), 0u) << lying.body;
  EXPECT_EQ(lying.body.substr(lying.body.size() - 19), R"(","tooLarge":false})");

  // At one bit a pixel, a row of 10000 takes 1250 bytes.
  const CommandReply huge = call(dispatcher, as_text(fx::png(10000, 6000, 0, 1, fx::Bytes(1250 * 6000, 0), 9)), true);
  ASSERT_TRUE(huge.ok) << huge.body;
  EXPECT_EQ(huge.body, R"x({"refusal":"Image too large: 10000x6000 is 60000000 pixels (max: 50000000)","tooLarge":true})x");

  // A JSON argument object is no file.
  EXPECT_EQ(call(dispatcher, R"({"file":"iVBORw0KGgo="})", false).body,
            "invalid args `file` for command `picture_from_file`: command picture_from_file expected the bytes of a "
            "file but the IPC call sent JSON");
  workers.join();
}

}  // namespace
}  // namespace tkm
