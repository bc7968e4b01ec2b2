// The application context assembled from shell-config/: window, policy, grant.
#include <gtest/gtest.h>

#include <tkm/identity.hpp>

#include "context.hpp"
#include "permissions.hpp"

namespace tkm::shell {
namespace {

TEST(ApplicationContext, IdentityAndWindow) {
  // An empty asset table is enough, since none of the values checked here come from the page's
  // assets.
  AppContext context = build_context(AssetTable{});
  EXPECT_EQ(context.identity.product_name, "Tracklume");
  EXPECT_EQ(context.identity.version, identity::version);
  EXPECT_EQ(context.identity.identifier, identity::identifier);
  EXPECT_EQ(context.window.label, "main");
  EXPECT_EQ(context.window.url, "index.html");
  EXPECT_EQ(context.window.title, "Tracklume");
  EXPECT_EQ(context.window.width, 1200);
  EXPECT_EQ(context.window.height, 800);
  EXPECT_TRUE(context.window.center);
  EXPECT_TRUE(context.window.devtools);
  // 32 by 32 pixels at four bytes each, 4096 bytes of raw pixels; the embedded window icon below
  // is still an encoded PNG.
  EXPECT_EQ(context.default_icon_rgba.size(), 32u * 32u * 4u);
  EXPECT_GT(embedded_window_icon_png().size(), 8u);
  // A PNG starts with the byte 0x89 followed by the letters PNG, so the P is at index 1.
  EXPECT_EQ(embedded_window_icon_png()[1], 'P');
}

TEST(ApplicationContext, SecurityPolicyIsOneLineOfSixDirectives) {
  AppContext context = build_context(AssetTable{});
  // The literals join into a single string that is compared exactly, so the order of directives,
  // the spaces and the missing final semicolon all count.
  EXPECT_EQ(context.csp,
            "default-src 'self'; "
            "img-src 'self' data: blob: https://api.qrserver.com https: asset:; "
            "style-src 'self' 'unsafe-inline'; "
            "font-src 'self' data:; "
            "connect-src 'self' ipc: http://ipc.localhost ws://127.0.0.1:* http://127.0.0.1:*; "
            "script-src 'self' 'unsafe-eval'");
}

// A caller is described by its window label and whether its page is local. Each command is tried
// with both right and then with one of them wrong, so neither condition can stand in for the
// other.
TEST(PermissionGrant, InterfaceCommandsAreAdmittedForMainOnLocalPagesOnly) {
  AppContext context = build_context(AssetTable{});
  for (const char* command : {"plugin:dialog|open", "plugin:dialog|save", "plugin:event|listen",
                              "plugin:event|unlisten", "plugin:opener|open_url"}) {
    EXPECT_FALSE(admitting_grants(context.grant, command, {"main", true}).empty()) << command;
    EXPECT_TRUE(admitting_grants(context.grant, command, {"other", true}).empty()) << command;
    EXPECT_TRUE(admitting_grants(context.grant, command, {"main", false}).empty()) << command;
  }
  // More than one grant can admit the same command, so the result is a list and an empty list
  // means refusal.
  EXPECT_EQ(admitting_grants(context.grant, "plugin:dialog|open", {"main", true}).size(), 2u);
  EXPECT_TRUE(admitting_grants(context.grant, "plugin:fs|remove", {"main", true}).empty());
  EXPECT_TRUE(admitting_grants(context.grant, "load_config", {"main", true}).empty());
  EXPECT_EQ(not_allowed_by_acl("plugin:fs|remove"), "Command plugin:fs|remove not allowed by ACL");
}

TEST(PermissionGrant, TextFileScopesComeFromTheirOwnPermissionsAndGlobalScopes) {
  AppContext context = build_context(AssetTable{});
  auto read = admitting_grants(context.grant, "plugin:fs|read_text_file", {"main", true});
  // Stops the test on a wrong count, because the scopes gathered from these grants are indexed
  // below.
  ASSERT_EQ(read.size(), 2u);
  auto read_scopes = call_scopes(context.grant, "plugin:fs|read_text_file", read);
  ASSERT_EQ(read_scopes.size(), 2u);  // command scope 1, then the empty global fs scope
  EXPECT_EQ(read_scopes[0]->allow, (std::vector<std::string>{"$DOCUMENT/**", "$APPCONFIG/**", "$APPDATA/**"}));
  EXPECT_TRUE(read_scopes[1]->allow.empty());

  auto write = admitting_grants(context.grant, "plugin:fs|write_text_file", {"main", true});
  ASSERT_EQ(write.size(), 1u);
  // Writing has its own command scope, number 2, where reading uses number 1, so changing the
  // paths of one need not change the other.
  EXPECT_EQ(write[0]->scope, 2);

  // Existence test and directory creation carry no command scope: nothing allows a path.
  auto exists = admitting_grants(context.grant, "plugin:fs|exists", {"main", true});
  auto exists_scopes = call_scopes(context.grant, "plugin:fs|exists", exists);
  // The path lies below the directory given for $APPDATA, yet it is refused: a variable by itself
  // allows nothing without a pattern that uses it.
  EXPECT_FALSE(path_allowed(exists_scopes, {{"$APPDATA", "/tmp"}}, "/tmp/x"));

  auto open_url = admitting_grants(context.grant, "plugin:opener|open_url", {"main", true});
  auto url_scopes = call_scopes(context.grant, "plugin:opener|open_url", open_url);
  ASSERT_EQ(url_scopes.size(), 1u);
  EXPECT_EQ(url_scopes[0]->allow, (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
}

}  // namespace
}  // namespace tkm::shell

#ifdef TKM_HAVE_IMAGE
#include "image/decode.hpp"

namespace tkm::shell {
namespace {

TEST(WindowIcon, DecodesTo512By512Rgba) {
  auto png = embedded_window_icon_png();
  // PNG colour type 6 (RGBA), 8 bits per channel, as the icon's form asks.
  ASSERT_GT(png.size(), 26u);
  EXPECT_EQ(png[24], 8);
  EXPECT_EQ(png[25], 6);
  auto image = image::decode_image_rgba(png);
  // The image may be used only after a successful decode, so a failure ends the test here with the
  // decoder's text.
  ASSERT_TRUE(image.ok()) << image.error();
  EXPECT_EQ(image->width, 512u);
  EXPECT_EQ(image->height, 512u);
  EXPECT_EQ(image->pixels.size(), 512u * 512u * 4u);
}

}  // namespace
}  // namespace tkm::shell
#endif
