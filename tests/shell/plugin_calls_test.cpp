// What the command channel reads before anything runs: the plug-ins' argument records and
// the request body.
#include <fcntl.h>
#include <gio/gunixinputstream.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "json/read.hpp"
#include "plugin_args.hpp"
#include "request_body.hpp"

namespace tkm::shell {
namespace {

// Turns a read into one string, "read" or the error text, and gives each argument type a function
// of the same signature, so one table can hold cases for different types.
template <class T>
std::string read_error(std::string_view text) {
  auto read = json::read<T>(text);
  return read ? "read" : read.error();
}

TEST(PluginArgs, WrongTypesAreArgumentErrorsNamingTheField) {
  struct Case {
    std::string text;
    std::string (*read)(std::string_view);
    std::string error;
  };
  // The column counts from 1 and, for a wrong scalar, falls on the value's last character: in the
  // first case "yes" ends at character 29. A wrong sequence is reported before its bracket, at
  // column 7, and a missing field at the closing brace, column 13. Unknown fields are skipped, and
  // null is accepted for options.
  const Case cases[] = {
      {R"({"options":{"directory":"yes"}})", read_error<DialogArgs>,
       R"(invalid type: string "yes", expected a boolean at line 1 column 29)"},
      {R"({"options":{"filters":[{"name":7,"extensions":["json"]}]}})", read_error<DialogArgs>,
       "invalid type: integer `7`, expected a string at line 1 column 32"},
      {R"({"options":{"filters":[{"name":"JSON","extensions":"json"}]}})", read_error<DialogArgs>,
       R"(invalid type: string "json", expected a sequence at line 1 column 57)"},
      {R"({"options":"all"})", read_error<DialogArgs>, R"(invalid type: string "all", expected struct DialogOptions at line 1 column 16)"},
      {R"({"options":{"title":"Open","filters":[{"name":"JSON","extensions":["json"]}],"unknown":1}})",
       read_error<DialogArgs>, "read"},
      {R"({"options":null})", read_error<DialogArgs>, "read"},
      {R"({"path":3})", read_error<ReadTextFileArgs>, "invalid type: integer `3`, expected a string at line 1 column 9"},
      {R"({"path":"/a"})", read_error<WriteTextFileArgs>, "missing field `contents` at line 1 column 13"},
      {R"({"url":["x"]})", read_error<OpenUrlArgs>, "invalid type: sequence, expected a string at line 1 column 7"},
      {R"({"event":"e","handler":-1})", read_error<ListenArgs>,
       "invalid value: integer `-1`, expected u64 at line 1 column 25"},
      {R"({"event":"e","eventId":"1"})", read_error<UnlistenArgs>,
       R"(invalid type: string "1", expected u64 at line 1 column 26)"},
      {"", read_error<DialogArgs>, "EOF while parsing a value at line 1 column 0"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.read(c.text), c.error) << c.text;
}

// The stream gets its own copy of the bytes and frees it, so it does not depend on the case's
// string.
GInputStream* memory_stream(std::string_view bytes) {
  return g_memory_input_stream_new_from_data(g_memdup2(bytes.data(), bytes.size()), static_cast<gssize>(bytes.size()),
                                             g_free);
}

TEST(RequestBody, IsTakenOnlyWhenReadWhole) {
  struct Case {
    std::string bytes;
    std::optional<std::uint64_t> declared;
    std::string expected;  // the body, or the error
  };
  // A declared length must be met exactly: 5 bytes of 7 and 9 bytes of 7 are both refused, even
  // though the latter begins with a complete JSON object. Without a declared length the end of the
  // stream decides.
  const Case cases[] = {
      {R"({"a":1})", 7, R"({"a":1})"},
      {R"({"a":1})", std::nullopt, R"({"a":1})"},
      {"", 0, ""},
      {R"({"a":)", 7, "the body ended after 5 of 7 bytes"},
      {R"({"a":1}xx)", 7, "the body ended after 9 of 7 bytes"},
  };
  for (const Case& c : cases) {
    GInputStream* stream = memory_stream(c.bytes);
    auto body = read_request_body(stream, c.declared);
    g_object_unref(stream);
    // Body and error share one column of the table, so the case that should fail cannot pass with
    // a partial body.
    EXPECT_EQ(body ? *body : body.error(), c.expected) << c.bytes;
  }
  // No stream at all counts as an empty body, which is accepted without a declared length but is 4
  // bytes short in the next check.
  EXPECT_EQ(read_request_body(nullptr, std::nullopt).value(), "");
  EXPECT_EQ(read_request_body(nullptr, 4).error(), "the body ended after 0 of 4 bytes");
}

TEST(RequestBody, AStreamThatFailsIsAnError) {
  // Reading a directory fails with EISDIR: a stream that breaks off with an error.
  int fd = ::open("/", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  // TRUE makes the stream close the descriptor, so releasing the stream is enough and no separate
  // close follows.
  GInputStream* stream = g_unix_input_stream_new(fd, TRUE);
  auto body = read_request_body(stream, std::nullopt);
  g_object_unref(stream);
  ASSERT_FALSE(body);
  // rfind with position 0 tests for a prefix; the rest is the system's own message, which can
  // vary.
  EXPECT_EQ(body.error().rfind("the body could not be read: ", 0), 0u) << body.error();
}

}  // namespace
}  // namespace tkm::shell
