/*
 * Checks the HTTP side of the overlay: which Origin and Host values are admitted, how a header
 * value is printed, and the bytes answered for each path. The page, the generated settings script
 * and the full responses build on each other, so the response test reuses overlay_page and
 * generate_config_js, whose contents the tests before it check. The settings script is compared
 * with OverlayConfig itself, so a changed default or a new field needs no edit here.
 */
#include "services/websocket/overlay_http.hpp"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "json/read.hpp"
#include "json/value.hpp"
#include "models/config.hpp"

namespace tkm::overlay {
namespace {

TEST(OverlayHttp, OriginAllowList) {
  struct Case {
    std::optional<std::string> origin;
    bool allowed;
  };
  // The match is on the whole value: scheme and host must be exact, in lower case, and a port is
  // optional but needs at least one digit and nothing after the digits. An absent header passes
  // while an empty one does not.
  const Case cases[] = {
      {std::nullopt, true},
      {"null", false},  // local files and sandboxed frames of any site
      {"http://localhost", true},
      {"http://localhost:8080", true},
      {"http://127.0.0.1", true},
      {"http://127.0.0.1:9876", true},
      {"tracklume://localhost", true},
      {"http://tracklume.localhost", true},
      {"http://tracklume.localhost:1", true},
      {"", false},
      {"http://localhost.evil.com", false},
      {"http://127.0.0.1.evil.com", false},
      {"https://localhost", false},
      {"HTTP://LOCALHOST", false},
      {"http://localhost:", false},
      {"http://localhost:80a", false},
      {"http://localhost/", false},
      {"Null", false},
      {"http://example.com", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_origin_allowed(c.origin), c.allowed) << c.origin.value_or("<none>");
  }
}

TEST(OverlayHttp, HostAllowList) {
  struct Case {
    std::optional<std::string> host;
    bool allowed;
  };
  const Case cases[] = {
      {std::nullopt, true},  // HTTP/1.0 clients and programs that send none
      {"localhost", true},
      {"localhost:9876", true},
      {"LocalHost:9877", true},  // host names are case-insensitive
      {"127.0.0.1", true},
      {"127.0.0.1:65535", true},
      {"[::1]", true},
      {"[::1]:9876", true},
      {"", false},
      {"evil.test", false},
      {"evil.test:9876", false},
      {"localhost.evil.test", false},
      {"127.0.0.1.nip.io:9876", false},
      {"localhost:", false},
      {"localhost:98a", false},
      {"localhost.", false},
      {"127.0.0.2", false},
      {"0.0.0.0:9876", false},
      {"::1", false},
      {"tracklume.localhost", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_host_allowed(c.host), c.allowed) << c.host.value_or("<none>");
  }
}

TEST(OverlayHttp, DebugForm) {
  // The expected values are raw strings, so their backslashes are really in the output. An empty
  // value and an absent one stay distinct, as Some("") and None.
  EXPECT_EQ(debug_form(std::string("http://evil")), R"(Some("http://evil"))");
  EXPECT_EQ(debug_form(std::string("")), R"(Some(""))");
  EXPECT_EQ(debug_form(std::string("a\"b\\c\td")), R"(Some("a\"b\\c\td"))");
  EXPECT_EQ(debug_form(std::string("\x01")), R"(Some("\u{1}"))");
  EXPECT_EQ(debug_form(std::nullopt), "None");
}

TEST(OverlayHttp, PageRewritesItsThreeReferences) {
  auto page = overlay_page();
  // Each of the three references gains the five characters of "/tkm/", for example styles.css to
  // /tkm/styles.css. The size would reveal a reference rewritten twice or a fourth one touched.
  EXPECT_EQ(page.size(), index_html().size() + 3 * 5);
  EXPECT_NE(page.find(R"(href="/tkm/styles.css")"), std::string::npos);
  EXPECT_NE(page.find(R"(src="/tkm/config.js")"), std::string::npos);
  EXPECT_NE(page.find(R"(src="/tkm/overlay.js")"), std::string::npos);
}

TEST(OverlayHttp, ConfigScriptHoldsTheAddressThenEveryOverlaySettingAtItsDefault) {
  const std::string script = generate_config_js(9877);
  constexpr std::string_view kStart = "window.OVERLAY_CONFIG = ";
  ASSERT_TRUE(script.starts_with(kStart)) << script;
  ASSERT_TRUE(script.ends_with(";\n")) << script;
  // Cuts away the assignment in front and the two characters ";\n" at the end, leaving bare JSON.
  // This is a view into script, which must outlive it.
  const std::string_view object = std::string_view(script).substr(kStart.size(), script.size() - kStart.size() - 2);

  auto parsed = json::Value::parse(object);
  ASSERT_TRUE(parsed.ok()) << object;
  ASSERT_NE(parsed->find("websocketUrl"), nullptr);
  EXPECT_EQ(*parsed->find("websocketUrl"), json::Value("ws://localhost:9877"));
  ASSERT_NE(parsed->find("customFonts"), nullptr);
  EXPECT_EQ(*parsed->find("customFonts"), json::Value::object({}));

  // Without the address and the fonts' map, the object is exactly OverlayConfig's defaults,
  // key for key (a missing, extra or renamed key fails to read or compares unequal).
  json::Object members = *parsed->as_object();
  // Both keys are absent from OverlayConfig and would make the strict read below fail, so they are
  // taken out of this copy; their values were checked above.
  std::erase_if(members, [](const json::Member& m) { return m.key == "websocketUrl" || m.key == "customFonts"; });
  auto settings = json::read<OverlayConfig>(json::Value::object(members));
  ASSERT_TRUE(settings.ok()) << settings.error();
  EXPECT_EQ(*settings, OverlayConfig{});
  // The defaults are written, parsed and written again, so both sides pass through the same writer
  // and only a real difference in keys or values shows. Key order is checked separately below.
  EXPECT_EQ(json::to_json(json::Value::object(members)), json::to_json(*json::Value::parse(json::write(OverlayConfig{}))));

  // In the order of the declaration, between the address and the fonts' map.
  std::vector<std::string_view> keys{"websocketUrl"};
  // The comma fold runs from left to right, so the keys are collected in the order json_fields
  // lists them.
  std::apply([&](const auto&... field) { (keys.push_back(field.key), ...); }, OverlayConfig::json_fields());
  keys.push_back("customFonts");
  std::size_t previous = 0;
  for (auto key : keys) {
    // The quotes and the colon keep a key from matching inside a longer one. Each position must
    // lie beyond the last, which proves the order; starting from 0 works because the script opens
    // with the assignment, not a key.
    auto at = script.find("\"" + std::string(key) + "\":");
    ASSERT_NE(at, std::string::npos) << key;
    EXPECT_GT(at, previous) << key;
    previous = at;
  }
}

TEST(OverlayHttp, Responses) {
  struct Case {
    std::string_view path;
    std::string_view content_type;
    std::string body;
  };
  const Case cases[] = {
      {"/tkm", "text/html; charset=utf-8", overlay_page()},
      {"/tkm/", "text/html; charset=utf-8", overlay_page()},
      {"/tkm/config.js", "application/javascript; charset=utf-8", generate_config_js(9878)},
      {"/tkm/styles.css", "text/css; charset=utf-8", std::string(styles_css())},
      {"/tkm/overlay.js", "application/javascript; charset=utf-8", std::string(overlay_js())},
  };
  for (const auto& c : cases) {
    // The whole response is compared, so header order and spacing count too. Content-Length is the
    // body's size in bytes.
    std::string expected = "HTTP/1.1 200 OK\r\nContent-Type: " + std::string(c.content_type) +
                           "\r\nContent-Length: " + std::to_string(c.body.size()) +
                           "\r\nCache-Control: no-cache\r\nConnection: close\r\n\r\n" + c.body;
    EXPECT_EQ(http_response(c.path, 9878), expected) << c.path;
  }
  // Paths match exactly, including case. Only the page has a form with a trailing slash; a doubled
  // slash, or one after a file name, is not found.
  for (auto path : {"/", "/index.html", "/TKM", "/tkm/x", "", "/tkm//", "/tkm/config.js/"}) {
    EXPECT_EQ(http_response(path, 9876), kNotFoundResponse) << path;
  }
  // The loop compares against the constant itself and would not notice a change to it, so its
  // length is pinned here.
  EXPECT_EQ(kNotFoundResponse.size(), 45u);
}

}  // namespace
}  // namespace tkm::overlay
