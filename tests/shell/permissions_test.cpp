// Path and URL scopes of the plug-ins.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "permissions.hpp"

namespace tkm::shell {
namespace {

namespace fs = std::filesystem;

// Gives each test its own directory tree on disk, because the scope check has to deal with real
// links and with files that do not exist yet. The patterns keep their variables, and variables_
// points those into the tree.
class PathScope : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tkm-scope-XXXXXX";
    // mkdtemp replaces the X characters in the array itself, which is why the pattern is a
    // writable array and not a pointer to a literal.
    root_ = mkdtemp(pattern);
    fs::create_directories(root_ / "Documents/sets");
    fs::create_directories(root_ / "config/org.tracklume.Tracklume");
    fs::create_directories(root_ / "data/org.tracklume.Tracklume/.hidden");
    fs::create_directories(root_ / "elsewhere");
    std::ofstream(root_ / "elsewhere/secret.txt") << "x";
    // A link inside an allowed directory to one outside it: its name fits the pattern, its target
    // does not.
    fs::create_symlink(root_ / "elsewhere", root_ / "Documents/escape");
    variables_ = {{"$DOCUMENT", root_ / "Documents"},
                  {"$APPCONFIG", root_ / "config/org.tracklume.Tracklume"},
                  {"$APPDATA", root_ / "data/org.tracklume.Tracklume"}};
  }
  void TearDown() override { fs::remove_all(root_); }

  bool allowed(const fs::path& path) const {
    // Passes a command scope together with an empty global one; the empty scope must neither allow
    // a path nor block what the other allows.
    std::vector<const Scope*> scopes{&scope_, &global_};
    return path_allowed(scopes, variables_, path);
  }

  fs::path root_;
  PathVariables variables_;
  // The first list allows, the second denies.
  Scope scope_{{"$DOCUMENT/**", "$APPCONFIG/**", "$APPDATA/**"}, {}};
  Scope global_{};
};

TEST_F(PathScope, AllowsOnlyBelowTheThreeDirectories) {
  struct Case {
    fs::path path;
    bool allowed;
  };
  // Documents2 shares its leading characters with Documents, so it shows that the match ends at a
  // whole path component and not at a text prefix.
  const Case cases[] = {
      {root_ / "Documents/set.json", true},
      {root_ / "Documents/sets/new/deeper.json", true},  // not existing yet
      {root_ / "config/org.tracklume.Tracklume/config.json", true},
      {root_ / "data/org.tracklume.Tracklume/.hidden/.file", true},  // wildcards match leading dots
      {root_ / "elsewhere/secret.txt", false},
      {root_ / "Documents/../elsewhere/secret.txt", false},          // no ".." escape
      {root_ / "Documents/sets/../../elsewhere/secret.txt", false},
      {root_ / "Documents/escape/secret.txt", false},                // a link out of the scope
      {root_ / "Documents", false},                                  // the directory itself is no file below it
      {"Documents/set.json", false},                                 // relative paths are refused
      {root_ / "Documents2/set.json", false},
  };
  for (const Case& c : cases) EXPECT_EQ(allowed(c.path), c.allowed) << c.path;
}

TEST_F(PathScope, DenyWinsAndUnknownVariablesAllowNothing) {
  Scope deny{{}, {"$DOCUMENT/private/**"}};
  std::vector<const Scope*> scopes{&scope_, &deny};
  EXPECT_FALSE(path_allowed(scopes, variables_, root_ / "Documents/private/a.json"));
  EXPECT_TRUE(path_allowed(scopes, variables_, root_ / "Documents/public/a.json"));
  // With no variables given, $DOCUMENT has no directory to stand for, and the pattern matches
  // nothing instead of being taken literally.
  EXPECT_FALSE(path_allowed({&scope_}, {}, root_ / "Documents/set.json"));
}

TEST(UrlScope, OnlyMailtoTelHttpAndHttps) {
  Scope opener{{"mailto:*", "tel:*", "http://*", "https://*"}, {}};
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://www.tracklume.org/docs", true},
      {"http://127.0.0.1:9876/tkm", true},
      {"mailto:dj@example.com", true},
      {"tel:+33123456789", true},
      {"HTTPS://example.com/", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://example.com/", false},
      {"tracklume://localhost/index.html", false},
      {"not a url", false},
      {"", false},
      {"https//missing-colon", false},
  };
  for (const Case& c : cases) EXPECT_EQ(url_allowed({&opener}, c.url), c.allowed) << c.url;
}

}  // namespace
}  // namespace tkm::shell
