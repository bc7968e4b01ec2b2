// The embedded-file table built by the generator from a small fixture bundle.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "assets.hpp"

namespace tkm::shell {
namespace {

// Checks the embedded asset table against the fixture bundle on disk, whose path the build
// supplies as a macro. The expected bytes and script hashes are worked out afresh from the
// bundle's files, so the tests follow changes to their contents. From the table the tests go on to
// the content security policy of a page and to the lookup of a request path with its fallbacks.
// Copies of the table with damaged entries then show what a lookup does when a stream does not
// decompress.
const std::filesystem::path bundle = TKM_FIXTURE_BUNDLE;

std::string read_file(const std::filesystem::path& path) {
  // Binary mode keeps the bytes as they are. A file that cannot be opened gives an empty string,
  // not an error.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string sha256_source(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
  // A SHA-256 digest of 32 bytes encodes to 44 characters, and EVP_EncodeBlock adds a terminating
  // zero that its return value leaves out.
  unsigned char encoded[128];
  int n = EVP_EncodeBlock(encoded, digest, static_cast<int>(length));
  return "'sha256-" + std::string(reinterpret_cast<char*>(encoded), static_cast<std::size_t>(n)) + "'";
}

TEST(EmbeddedAssets, EveryFileDecompressesToItsBytesAndKeysAreSorted) {
  AssetTable table = embedded_assets();
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(bundle)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    // Keys are paths relative to the bundle with a leading slash, so assets/app.js becomes
    // "/assets/app.js".
    std::string key = "/" + std::filesystem::relative(entry.path(), bundle).generic_string();
    auto bytes = asset_bytes(table, key);
    ASSERT_TRUE(bytes.has_value()) << key;
    EXPECT_EQ(*bytes, read_file(entry.path())) << key;
  }
  // Each file was found above, so equal counts mean that the table holds nothing besides them.
  EXPECT_EQ(table.entries.size(), files);
  EXPECT_TRUE(std::is_sorted(table.entries.begin(), table.entries.end(),
                             [](const AssetEntry& a, const AssetEntry& b) { return a.key < b.key; }));
}

TEST(EmbeddedAssets, ScriptHashesCoverEveryScriptFileAndThePagesInlineScripts) {
  AssetTable table = embedded_assets();
  // Stops here on a mismatch, since the next lines index both hashes.
  ASSERT_EQ(table.global_script_hashes.size(), 2u);
  EXPECT_EQ(table.global_script_hashes[0], sha256_source(read_file(bundle / "assets/app.js")));
  EXPECT_EQ(table.global_script_hashes[1], sha256_source(read_file(bundle / "assets/second.js")));
  // 8 characters for the opening quote and "sha256-", 44 of Base64 and the closing quote make 53.
  for (std::string_view hash : table.global_script_hashes) EXPECT_EQ(hash.size(), 53u);

  // The hashes go at the end of script-src, behind the sources already there: first the global
  // ones in table order, then those of the page. The directives around it stay unchanged.
  std::string policy = page_csp("default-src 'self'; script-src 'self' 'unsafe-eval'; style-src 'self'", table,
                                "/index.html");
  // The empty script element adds nothing; the inline one adds its own hash.
  EXPECT_EQ(policy, "default-src 'self'; script-src 'self' 'unsafe-eval' " + sha256_source(read_file(bundle / "assets/app.js")) +
                        " " + sha256_source(read_file(bundle / "assets/second.js")) + " " +
                        sha256_source("window.inline = 1;") + "; style-src 'self'");
  // A page without inline scripts gets the global list only.
  std::string about = page_csp("script-src 'self'", table, "/about.html");
  EXPECT_EQ(about, "script-src 'self' " + std::string(table.global_script_hashes[0]) + " " +
                       std::string(table.global_script_hashes[1]));
}

struct Resolution {
  const char* request;
  const char* key;
};

// The test list names each case by its request rather than by the record's bytes, which
// change from run to run.
void PrintTo(const Resolution& resolution, std::ostream* out) {
  *out << (*resolution.request != '\0' ? resolution.request : "(empty)");
}

class ResolveAsset : public ::testing::TestWithParam<Resolution> {};

TEST_P(ResolveAsset, FindsTheKey) {
  auto served = resolve_asset(embedded_assets(), GetParam().request);
  ASSERT_TRUE(served.has_value());
  EXPECT_EQ(served->key, GetParam().key);
  // The leading slash has to go: joining a path that starts with one would discard the bundle
  // directory.
  EXPECT_EQ(served->bytes, read_file(bundle / std::string(GetParam().key).substr(1)));
}

// Besides exact keys, a request may be percent-encoded, end in a slash, or leave out ".html" or
// "/index.html": "/about" finds "/about.html" and "/docs" finds "/docs/index.html". What matches
// nothing gets "/index.html", including "/Images/flag-fr.svg", because case matters.
INSTANTIATE_TEST_SUITE_P(
    Paths, ResolveAsset,
    ::testing::Values(Resolution{"/", "/index.html"}, Resolution{"", "/index.html"},
                      Resolution{"/setup", "/index.html"}, Resolution{"/preview", "/index.html"},
                      Resolution{"/images/flag-fr.svg", "/images/flag-fr.svg"},
                      Resolution{"/images/flag%2Dfr.svg", "/images/flag-fr.svg"},
                      Resolution{"/images/flag-fr.svg/", "/images/flag-fr.svg"},
                      Resolution{"/images/missing.png", "/index.html"}, Resolution{"/about", "/about.html"},
                      Resolution{"/docs", "/docs/index.html"}, Resolution{"/docs/", "/docs/index.html"},
                      Resolution{"/Images/flag-fr.svg", "/index.html"},
                      Resolution{"/%FF%FE", "/index.html"}));

TEST(ResolveAssetTable, BrokenStreamIsTreatedAsAbsentAndEmptyTableFails) {
  AssetTable real = embedded_assets();
  static const unsigned char garbage[] = {0xde, 0xad, 0xbe, 0xef, 0x00, 0x01};
  std::vector<AssetEntry> entries(real.entries.begin(), real.entries.end());
  for (AssetEntry& entry : entries) {
    // The key stays, so the entry is still in its sorted place and only its contents are unusable.
    if (entry.key == "/about.html") entry = AssetEntry{entry.key, garbage, sizeof garbage};
  }
  AssetTable broken{entries, real.global_script_hashes, real.page_hashes};
  EXPECT_FALSE(asset_bytes(broken, "/about.html").has_value());
  // With the intact table this request gives "/about.html"; here the lookup passes over the broken
  // entry and ends at the fallback page.
  auto served = resolve_asset(broken, "/about");
  ASSERT_TRUE(served.has_value());
  EXPECT_EQ(served->key, "/index.html");

  // A stream cut short is broken too.
  for (AssetEntry& entry : entries) {
    // The start of the stream is still valid, so this is caught only if decompression insists on
    // reaching the stream's end.
    if (entry.key == "/assets/app.js") entry.size -= 2;
  }
  EXPECT_FALSE(asset_bytes(AssetTable{entries, {}, {}}, "/assets/app.js").has_value());

  // Without entries, even the fallback page is missing.
  EXPECT_FALSE(resolve_asset(AssetTable{}, "/").has_value());
}

TEST(PercentDecode, InvalidUtf8BecomesReplacementCharacters) {
  EXPECT_EQ(percent_decode_path("/a%20b"), "/a b");
  // Three escapes form one character, so UTF-8 can be judged only after the bytes are decoded
  // together.
  EXPECT_EQ(percent_decode_path("/%e2%82%ac"), "/\xe2\x82\xac");
  EXPECT_EQ(percent_decode_path("/%FF"), "/\xef\xbf\xbd");
  // A percent sign without two hex digits after it is kept as it stands.
  EXPECT_EQ(percent_decode_path("/100%"), "/100%");
  EXPECT_EQ(percent_decode_path("/%zz"), "/%zz");
}

TEST(ContentTypes, ByExtension) {
  EXPECT_EQ(content_type_for("/index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(content_type_for("/assets/index-x.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(content_type_for("/assets/index-x.css"), "text/css; charset=utf-8");
  EXPECT_EQ(content_type_for("/images/flag-fr.svg"), "image/svg+xml");
  EXPECT_EQ(content_type_for("/fonts/Olney-Light.woff2"), "font/woff2");
  // Only the last extension counts: ".bck" is unknown and gets the generic type, despite the
  // ".png" before it.
  EXPECT_EQ(content_type_for("/images/rec.png.bck"), "application/octet-stream");
}

}  // namespace
}  // namespace tkm::shell
