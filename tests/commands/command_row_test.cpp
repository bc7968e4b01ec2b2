// A row takes exactly one key per body parameter; the types come from the body itself.
#include <gtest/gtest.h>

#include "commands/command_table.hpp"

namespace tkm {
namespace {

// Only the signature matters here: after the shared state come two data parameters, so a row for
// it needs two keys.
Result<void> takes_two(const SharedState&, std::string, bool) { return {}; }

// The requires expression turns a rejected call of command into false instead of a compile error,
// which lets the assertions below state what must not compile.
template <class... Keys>
concept FormsARow = requires(Keys... keys) { command("takes_two", RunsOn::worker, Lane::pool, &takes_two, keys...); };

static_assert(FormsARow<const char*, const char*>);
static_assert(!FormsARow<const char*>, "a key too few does not compile");
static_assert(!FormsARow<const char*, const char*, const char*>, "a key too many does not compile");
static_assert(!FormsARow<const char*, int>, "a key that is not a name does not compile");

TEST(CommandRow, ReadsTheParametersInKeyOrderAndAnswersFromTheBodyType) {
  // The row is a compile-time constant. The unary plus turns the captureless lambda into a plain
  // function pointer, from which the parameter types can be read.
  constexpr auto row = command("takes_two", RunsOn::worker, Lane::pool,
                               +[](const SharedState&, std::string text, std::optional<bool> flag) -> Result<std::string> {
                                 if (text.empty()) return failure("empty");
                                 // The suffix tells the three states of the optional apart: + for
                                 // true, - for false, ? for an absent or null flag.
                                 return text + (flag ? (*flag ? "+" : "-") : "?");
                               },
                               "text", "flag");
  struct Case {
    const char* args;
    bool ok;
    const char* body;
  } cases[] = {
      {R"({"text":"a","flag":true})", true, R"("a+")"},
      {R"({"flag":false,"text":"a"})", true, R"("a-")"},
      {R"({"text":"a"})", true, R"("a?")"},
      {R"({"text":"a","flag":null})", true, R"("a?")"},
      {R"({"text":""})", false, "empty"},
      {R"({"flag":true})", false,
       "invalid args `text` for command `takes_two`: command takes_two missing required key text"},
      {R"({"text":"a","flag":"yes"})", false,
       "invalid args `flag` for command `takes_two`: invalid type: string \"yes\", expected a boolean"},
  };
  for (const auto& c : cases) {
    // A successful body is JSON, so the text a+ comes back in quotes, while a failed one is the
    // bare error text.
    CommandReply reply = run_row(row, CallArgs{c.args}, SharedState{});
    EXPECT_EQ(reply.ok, c.ok) << c.args;
    EXPECT_EQ(reply.body, c.body) << c.args;
  }
}

}  // namespace
}  // namespace tkm
