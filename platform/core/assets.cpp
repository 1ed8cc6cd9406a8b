// Embedded file table: lookup, Brotli decoding, content types, the security policy of HTML
// files and the serving rules of the built-in page origin.
#include "platform/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>

#include "platform/url.hpp"

namespace platform::assets {
namespace {

// The last-resort page. serve falls back to it for any path that matches nothing, and fails only
// when it is missing too.
constexpr std::string_view kIndex = "/index.html";

// A binary search with lower_bound, so `entries` must be sorted by key in ascending order, or
// matches can be missed.
template <class Entry>
const Entry* find_sorted(std::span<const Entry> entries, std::string_view key) {
  auto it = std::lower_bound(entries.begin(), entries.end(), key,
                             [](const Entry& e, std::string_view k) { return e.key < k; });
  if (it == entries.end() || it->key != key) return nullptr;
  return &*it;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Runs of whitespace separate words, and leading, trailing or doubled spaces add no empty words: "
// a  b " gives ["a", "b"].
std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_space(text[i])) ++i;
    std::size_t start = i;
    while (i < text.size() && !is_space(text[i])) ++i;
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  return words;
}

struct Directive {
  std::string_view name;
  std::vector<std::string_view> sources;
};

// Splits at each ';', takes the first word as the directive name and the rest as its sources, and
// drops empty parts. "script-src 'self'; ;img-src *" gives two directives. The views point into
// `policy`, so the result must not outlive it.
std::vector<Directive> parse_policy(std::string_view policy) {
  std::vector<Directive> directives;
  while (!policy.empty()) {
    std::size_t semicolon = policy.find(';');
    std::vector<std::string_view> words = split_words(policy.substr(0, semicolon));
    if (!words.empty()) {
      directives.push_back({words.front(), {words.begin() + 1, words.end()}});
    }
    policy = semicolon == std::string_view::npos ? std::string_view{} : policy.substr(semicolon + 1);
  }
  return directives;
}

// A directive is changed only when at least one hash of the given kind exists. 'self' is added
// once if absent, so existing same-origin loads keep working, and then the hashes are added in
// table order.
void extend(Directive& directive, std::span<const HashSource> hashes, HashKind kind) {
  bool any = std::any_of(hashes.begin(), hashes.end(),
                         [kind](const HashSource& h) { return h.kind == kind; });
  if (!any) return;
  if (std::find(directive.sources.begin(), directive.sources.end(), "'self'") ==
      directive.sources.end()) {
    directive.sources.push_back("'self'");
  }
  for (const HashSource& hash : hashes) {
    if (hash.kind == kind) directive.sources.push_back(hash.source);
  }
}

}  // namespace

const File* find(const Table& table, std::string_view key) {
  return find_sorted(table.files, key);
}

Result<std::string> decompress(std::string_view compressed, std::size_t size) {
  // The buffer is sized from the stored size, and decoding writes into it directly.
  std::string plain(size, '\0');
  std::size_t decoded = size;
  // The one-shot decoder refuses a stream that needs more room than `size`; a shorter result is
  // caught below. Either way the stored size is checked, not trusted.
  BrotliDecoderResult result = BrotliDecoderDecompress(
      compressed.size(), reinterpret_cast<const std::uint8_t*>(compressed.data()), &decoded,
      reinterpret_cast<std::uint8_t*>(plain.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != size) {
    return fail("embedded file does not decompress");
  }
  return plain;
}

// A missing key and a file that fails to decompress both give nullopt, so callers cannot tell the
// two apart.
std::optional<std::string> lookup(const Table& table, std::string_view key) {
  const File* file = find(table, key);
  if (file == nullptr) return std::nullopt;
  Result<std::string> plain = decompress(file->compressed, file->size);
  if (!plain) return std::nullopt;
  return std::move(plain).value();
}

std::vector<HashSource> hash_sources(const Table& table, std::string_view key) {
  // Hashes for every page come first, then any hashes listed for this page's key.
  std::vector<HashSource> sources(table.global_hashes.begin(), table.global_hashes.end());
  if (const PageHashes* page = find_sorted(table.page_hashes, key)) {
    sources.insert(sources.end(), page->hashes.begin(), page->hashes.end());
  }
  return sources;
}

// The rebuilt header joins directives with "; " and sources with single spaces, so the configured
// spacing is not kept. A policy without script-src or style-src gets no hashes at all.
std::string apply_csp(std::string_view policy, std::span<const HashSource> hashes) {
  std::vector<Directive> directives = parse_policy(policy);
  for (Directive& directive : directives) {
    if (directive.name == "script-src") extend(directive, hashes, HashKind::Script);
    if (directive.name == "style-src") extend(directive, hashes, HashKind::Style);
  }
  std::string header;
  for (const Directive& directive : directives) {
    if (!header.empty()) header += "; ";
    header += directive.name;
    for (std::string_view source : directive.sources) {
      header += ' ';
      header += source;
    }
  }
  return header;
}

// The extension is taken from the last path segment only, so "/v1.2/app" has none. The match is
// case-sensitive, so ".HTML" is served as application/octet-stream.
std::string_view content_type(std::string_view key) {
  std::size_t slash = key.rfind('/');
  std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  std::size_t dot = name.rfind('.');
  std::string_view ext = dot == std::string_view::npos ? std::string_view{} : name.substr(dot);
  if (ext == ".html") return "text/html; charset=utf-8";
  if (ext == ".js") return "text/javascript; charset=utf-8";
  if (ext == ".css") return "text/css; charset=utf-8";
  if (ext == ".png") return "image/png";
  return "application/octet-stream";
}

Result<Served> serve(const Table& table, std::string_view request_path,
                     std::string_view csp_config) {
  // 1. One trailing "/" goes, then percent-decoding as UTF-8 with replacement.
  if (request_path.ends_with('/')) request_path.remove_suffix(1);
  std::string path = url::utf8_with_replacement(url::percent_decode(request_path));

  // 2. The empty path means the index page; otherwise the key is the path under one "/".
  std::string key = "/";
  if (path.empty()) {
    key += "index.html";
  } else {
    // One leading slash is dropped before the key's own slash is added, so "/a" and "a" both give
    // "/a".
    key += std::string_view(path).substr(path.starts_with('/') ? 1 : 0);
  }

  // 3. The key, the key as a page, the key as a folder, and the index page last.
  const File* file = find(table, key);
  if (file == nullptr) file = find(table, key + ".html");
  if (file == nullptr) file = find(table, key + "/index.html");
  // Any path that matches nothing is served the index page rather than a not-found response.
  if (file == nullptr) file = find(table, kIndex);
  if (file == nullptr) return fail("the embedded file table has no " + std::string(kIndex));

  Result<std::string> body = decompress(file->compressed, file->size);
  if (!body) return body.error();

  Served served;
  // This is the key of the file actually served, which may differ from the requested key, for
  // example "/docs/index.html" for "/docs".
  served.key = std::string(file->key);
  served.body = std::move(body).value();
  served.content_type = std::string(content_type(file->key));
  // 4. HTML files carry the policy, extended by their hash sources.
  if (file->key.ends_with(".html")) {
    served.csp = apply_csp(csp_config, hash_sources(table, file->key));
  }
  return served;
}

}  // namespace platform::assets
