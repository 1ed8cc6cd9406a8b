/*
 * Tests the embedded asset table generated from the shell folder and the serving logic of
 * platform::assets built on it. The first group compares the generated table with the files on
 * disk: sorted keys, decompressed bytes, and the sha256 hash source of each script. The serving
 * tests pass paths to assets::serve and check the chosen key, body and content type, and whether a
 * policy is attached, which happens for .html keys. Small hand-built tables with brotli-compressed
 * entries cover folder index pages and broken streams. The last group calls apply_csp,
 * hash_sources and content_type directly.
 */
#include "platform/assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "app_context.hpp"
#include "platform/base64.hpp"
#include "platform/crypto.hpp"

namespace assets = platform::assets;
namespace fs = std::filesystem;

namespace {

// VEMRA_SOURCE_DIR must be defined at compile time as the source root, so the tests read the same
// shell files the table was built from.
const fs::path kShell = fs::path(VEMRA_SOURCE_DIR) / "shell";
// The policy handed to serve in most tests. Served pages should carry it extended with the script
// hashes.
constexpr std::string_view kCsp =
    "default-src 'self'; img-src 'self' data:; style-src 'self'; script-src 'self'";

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Reads the whole file as raw bytes. A file that cannot be opened yields an empty string rather
  // than an error.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Files of shell/ by name, in byte order, as the generator walks them.
std::vector<std::string> shell_files() {
  std::vector<std::string> names;
  // Only regular files at the top level are listed; subfolders are neither entered nor named.
  for (const auto& entry : fs::directory_iterator(kShell)) {
    if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
  }
  // std::string ordering compares chars as unsigned bytes, which gives the byte order the
  // generator uses.
  std::sort(names.begin(), names.end());
  return names;
}

std::string hash_source(const std::string& bytes) {
  auto digest = platform::crypto::sha256(bytes);
  // Builds a hash source of the form 'sha256-<base64 of the digest>', matching what the table
  // stores.
  return "'sha256-" +
         platform::base64::encode({reinterpret_cast<const char*>(digest.data()), digest.size()}) +
         "'";
}

// The table the build generated, reached through the app context.
const assets::Table& table() { return vemra::app_context::generated().assets; }

std::string brotli(std::string_view plain) {
  // Sizes the buffer with Brotli's worst-case bound, then shrinks it to the length the encoder
  // writes back into size.
  std::string out(BrotliEncoderMaxCompressedSize(plain.size()), '\0');
  std::size_t size = out.size();
  // Quality 11, window 22 (log2 of the window size), generic mode. Any valid stream serves here,
  // since only the table's decoder must expand it.
  EXPECT_TRUE(BrotliEncoderCompress(11, 22, BROTLI_MODE_GENERIC, plain.size(),
                                    reinterpret_cast<const std::uint8_t*>(plain.data()), &size,
                                    reinterpret_cast<std::uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// The header the two pages must carry, with hashes recomputed from the scripts on disk.
std::string expected_page_csp() {
  std::string header = std::string(kCsp);
  // Only .js files contribute, appended in sorted name order, each after one space.
  for (const std::string& name : shell_files()) {
    if (name.ends_with(".js")) header += " " + hash_source(read_file(kShell / name));
  }
  return header;
}

// --- The generated table against the files on disk --------------------------------------------

TEST(EmbeddedTable, HoldsExactlyTheShellFilesSortedWithTheirBytes) {
  std::vector<std::string> keys;
  for (const assets::File& file : table().files) keys.emplace_back(file.key);
  std::vector<std::string> expected;
  for (const std::string& name : shell_files()) expected.push_back("/" + name);
  EXPECT_EQ(keys, expected);  // also proves the order binary search relies on

  for (const std::string& name : shell_files()) {
    SCOPED_TRACE(name);
    // lookup returns decompressed bytes, so equality with the disk file checks both the stored
    // data and the decoder.
    EXPECT_EQ(assets::lookup(table(), "/" + name), read_file(kShell / name));
  }
  // Unlike serve, lookup has no fallback: an unknown key gives nullopt.
  EXPECT_EQ(assets::lookup(table(), "/nope.html"), std::nullopt);
  EXPECT_EQ(assets::lookup(table(), "index.html"), std::nullopt);  // keys start with "/"
}

TEST(EmbeddedTable, ScriptHashesFollowTheScriptsOnDisk) {
  std::vector<std::string> expected;
  for (const std::string& name : shell_files()) {
    if (name.ends_with(".js")) expected.push_back(hash_source(read_file(kShell / name)));
  }
  // Exactly three scripts are expected on disk; the literal list in
  // IndexPolicyIsTheConfiguredOneWithTheThreeScriptHashes depends on it.
  ASSERT_EQ(expected.size(), 3u);
  std::vector<std::string> actual;
  for (const assets::HashSource& hash : table().global_hashes) {
    EXPECT_EQ(hash.kind, assets::HashKind::Script);
    // A 32-byte digest encodes to 44 base64 characters. The quotes and the sha256- prefix add 9,
    // giving 53.
    EXPECT_EQ(hash.source.size(), 53u);
    actual.emplace_back(hash.source);
  }
  EXPECT_EQ(actual, expected);

  // Both pages have an entry with no page-specific hashes, so their policies come from the global
  // script hashes alone.
  std::map<std::string, std::size_t> pages;
  for (const assets::PageHashes& page : table().page_hashes) {
    pages[std::string(page.key)] = page.hashes.size();
  }
  EXPECT_EQ(pages, (std::map<std::string, std::size_t>{{"/index.html", 0}, {"/quick-ask.html", 0}}));
}

// --- Serving ------------------------------------------------------------------------------------

TEST(Serve, EveryShellFileWithItsTypeAndPolicy) {
  const std::map<std::string, std::string> types = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".png", "image/png"},
  };
  const std::string page_csp = expected_page_csp();
  for (const std::string& name : shell_files()) {
    SCOPED_TRACE(name);
    auto served = assets::serve(table(), "/" + name, kCsp);
    ASSERT_TRUE(served.ok()) << served.message();
    EXPECT_EQ(served->key, "/" + name);
    EXPECT_EQ(served->body, read_file(kShell / name));
    auto type = types.find(fs::path(name).extension().string());
    // Extensions missing from the map must get application/octet-stream.
    EXPECT_EQ(served->content_type,
              type == types.end() ? "application/octet-stream" : type->second);
    // Only pages carry a policy; scripts, styles and images are served without one.
    if (name.ends_with(".html")) {
      EXPECT_EQ(served->csp, page_csp);
    } else {
      EXPECT_EQ(served->csp, std::nullopt);
    }
  }
}

// Spells out the policy and the three script names literally. A renamed or added script, or a
// change in the policy text, fails here even when expected_page_csp would follow it.
TEST(Serve, IndexPolicyIsTheConfiguredOneWithTheThreeScriptHashes) {
  auto served = assets::serve(table(), "/index.html", kCsp);
  ASSERT_TRUE(served.ok());
  std::string expected = "default-src 'self'; img-src 'self' data:; style-src 'self'; script-src 'self'";
  for (const char* script : {"loader.js", "quick-ask-logic.js", "quick-ask.js"}) {
    expected += " " + hash_source(read_file(kShell / script));
  }
  EXPECT_EQ(served->csp, expected);
}

TEST(Serve, PathsFallBackAsTheRulesSay) {
  struct Case {
    std::string path;
    std::string key;
  };
  // Percent escapes are decoded before lookup (%2E gives '.' and %6C gives 'l'). One trailing
  // slash is dropped, and a missing leading slash is tolerated. Any path that names no file falls
  // back to /index.html rather than failing. That includes decoded .. segments, NUL bytes, invalid
  // escapes and the two 1 MiB inputs.
  const std::vector<Case> cases = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index", "/index.html"},
      {"/quick-ask", "/quick-ask.html"},
      {"/quick-ask/", "/quick-ask.html"},
      {"quick-ask.html", "/quick-ask.html"},
      {"/loader.js/", "/loader.js"},
      {"/loader%2Ejs", "/loader.js"},
      {"/%6Coader.css", "/loader.css"},
      {"/nope", "/index.html"},
      {"/loader.js//", "/index.html"},  // only one trailing "/" goes
      {"//", "/index.html"},
      {"%00", "/index.html"},
      {"/%00/index.html", "/index.html"},
      {"/%FF%FE", "/index.html"},
      {"/%zz", "/index.html"},
      {"../../etc/passwd", "/index.html"},
      {"/%2e%2e/%2e%2e/etc/passwd", "/index.html"},
      {"/..%2F..%2Floader.js", "/index.html"},
      {std::string(1 << 20, '/'), "/index.html"},
      {std::string(1 << 20, '%'), "/index.html"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.substr(0, 40));
    auto served = assets::serve(table(), c.path, kCsp);
    ASSERT_TRUE(served.ok()) << served.message();
    EXPECT_EQ(served->key, c.key);
    // The policy follows the key chosen, not the path asked for, so a fallback to index.html still
    // gets one.
    EXPECT_EQ(served->csp.has_value(), c.key.ends_with(".html"));
  }
}

TEST(Serve, AFolderServesItsIndexPage) {
  const std::string index = brotli("<p>docs</p>");
  const std::string home = brotli("<p>home</p>");
  // Each hand-built entry stores a brotli stream and its plain size; both markup strings are 11
  // bytes.
  const assets::File files[] = {{"/docs/index.html", index, 11}, {"/index.html", home, 11}};
  const assets::Table t{files, {}, {}};
  // A path ending in / maps to that folder's index.html when the table has one, rather than
  // falling back to the root page.
  auto served = assets::serve(t, "/docs/", "default-src 'none'");
  ASSERT_TRUE(served.ok());
  EXPECT_EQ(served->key, "/docs/index.html");
  EXPECT_EQ(served->body, "<p>docs</p>");
  // No hash sources: the policy goes out as configured.
  EXPECT_EQ(served->csp, "default-src 'none'");
}

TEST(Serve, BrokenTablesAreErrorsNotCrashes) {
  const std::string good = brotli("hello");
  struct Case {
    const char* name;
    assets::File index;
  };
  // Covers a corrupt stream, a truncated stream, and recorded sizes that are wrong both ways
  // ("hello" is 5 bytes, so 4 and 6 are wrong), as well as an empty stream.
  const std::vector<Case> cases = {
      {"not brotli", {"/index.html", "\xff\xff\xff\xff garbage", 5}},
      {"stream cut short", {"/index.html", std::string_view(good).substr(0, good.size() - 2), 5}},
      {"stream longer than recorded", {"/index.html", good, 4}},
      {"stream shorter than recorded", {"/index.html", good, 6}},
      {"empty stream", {"/index.html", {}, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const assets::Table t{std::span(&c.index, 1), {}, {}};
    // lookup reports a broken entry as absent. serve, falling back to that same entry, returns an
    // error instead of some other body.
    EXPECT_EQ(assets::lookup(t, "/index.html"), std::nullopt);
    auto served = assets::serve(t, "/", "default-src 'self'");
    ASSERT_FALSE(served.ok());
    EXPECT_EQ(served.message(), "embedded file does not decompress");
  }

  // A table without /index.html: the fallback target itself is missing, and serve reports that
  // with its own error.
  const assets::File other{"/other.html", good, 5};
  auto served = assets::serve(assets::Table{std::span(&other, 1), {}, {}}, "/", "");
  ASSERT_FALSE(served.ok());
  EXPECT_EQ(served.message(), "the embedded file table has no /index.html");
}

TEST(Serve, EmptyFileDecodes) {
  // Compressing empty input still yields a decodable stream, unlike the empty stream above. A
  // recorded size of 0 then gives an empty body.
  const std::string empty = brotli("");
  const assets::File index{"/index.html", empty, 0};
  auto served = assets::serve(assets::Table{std::span(&index, 1), {}, {}}, "/", "");
  ASSERT_TRUE(served.ok()) << served.message();
  EXPECT_EQ(served->body, "");
}

// --- Policy and types --------------------------------------------------------------------------

TEST(Csp, HashSourcesExtendTheirDirectiveOnly) {
  const assets::HashSource script{assets::HashKind::Script, "'sha256-s'"};
  const assets::HashSource style{assets::HashKind::Style, "'sha256-t'"};
  struct Case {
    std::string policy;
    std::vector<assets::HashSource> hashes;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"script-src 'self'", {script}, "script-src 'self' 'sha256-s'"},
      {"script-src https://cdn.example", {script}, "script-src https://cdn.example 'self' 'sha256-s'"},
      {"script-src", {script}, "script-src 'self' 'sha256-s'"},
      {"default-src 'self'", {script, style}, "default-src 'self'"},
      {"script-src 'self'; style-src 'self'", {style},
       "script-src 'self'; style-src 'self' 'sha256-t'"},
      {"style-src 'none'; script-src 'self'", {script, style, script},
       "style-src 'none' 'self' 'sha256-t'; script-src 'self' 'sha256-s' 'sha256-s'"},
      {"  default-src   'self' ;; img-src\tdata: ;", {}, "default-src 'self'; img-src data:"},
      {"", {script}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.policy);
    EXPECT_EQ(assets::apply_csp(c.policy, c.hashes), c.expected);
  }
}

TEST(Csp, PageHashesFollowTheGlobalOnes) {
  const assets::HashSource global[] = {{assets::HashKind::Script, "'sha256-g'"}};
  const assets::HashSource own[] = {{assets::HashKind::Style, "'sha256-p'"}};
  const assets::PageHashes pages[] = {{"/a.html", own}, {"/b.html", {}}};
  const assets::Table t{{}, global, pages};

  auto sources = [&](std::string_view key) {
    std::vector<std::string_view> out;
    for (const auto& h : assets::hash_sources(t, key)) out.push_back(h.source);
    return out;
  };
  // Global hashes come first, then the page's own. A key with an empty list, or an unknown key,
  // gets the global list alone.
  EXPECT_EQ(sources("/a.html"), (std::vector<std::string_view>{"'sha256-g'", "'sha256-p'"}));
  EXPECT_EQ(sources("/b.html"), (std::vector<std::string_view>{"'sha256-g'"}));
  EXPECT_EQ(sources("/c.html"), (std::vector<std::string_view>{"'sha256-g'"}));
}

TEST(ContentType, ByExtensionOfTheFileName) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/a/b.js", "text/javascript; charset=utf-8"},
      {"/s.css", "text/css; charset=utf-8"},
      {"/i.png", "image/png"},
      {"/notes.txt", "application/octet-stream"},
      {"/noext", "application/octet-stream"},
      {"/dir.html/file", "application/octet-stream"},
  };
  // The type follows the extension of the last path segment only, so /dir.html/file has none.
  for (const auto& [key, type] : cases) {
    SCOPED_TRACE(key);
    EXPECT_EQ(assets::content_type(key), type);
  }
}

}  // namespace
