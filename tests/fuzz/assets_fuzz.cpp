// Serving the built-in pages: arbitrary request paths against the program's own generated file
// table. Whatever is served is a file of the table, with that file's bytes, type and policy, and
// it is one of the files the path may name (the path itself, as a page, as a folder, else the
// index page).
#include <platform/assets.hpp>
#include <platform/url.hpp>

#include <cstdint>
#include <string>
#include <string_view>

#include "app_context.hpp"
#include "url_check.hpp"

namespace {

struct Pages {
  platform::assets::Table table;
  std::string csp;
};

const Pages& pages() {
  static const Pages loaded = [] {
    auto context = vemra::app_context::build(vemra::app_context::generated());
    if (!context) fuzz::fail("the generated context does not build", context.message());
    Pages p{context->assets, std::string(context->csp)};
    if (p.table.files.empty()) fuzz::fail("the generated file table is empty");
    // Every stored key is served as itself.
    for (const auto& file : p.table.files) {
      auto served = platform::assets::serve(p.table, file.key, p.csp);
      if (!served || served->key != file.key) fuzz::fail("a stored key is not served as itself", file.key);
    }
    return p;
  }();
  return loaded;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Pages& p = pages();
  const std::string_view path(reinterpret_cast<const char*>(data), size);

  auto served = platform::assets::serve(p.table, path, p.csp);
  if (!served) fuzz::fail("serving failed although the table has an index page", served.message());

  const platform::assets::File* file = platform::assets::find(p.table, served->key);
  if (file == nullptr) fuzz::fail("served a key that is not in the table", served->key);
  const auto plain = platform::assets::lookup(p.table, served->key);
  if (!plain || *plain != served->body) fuzz::fail("served bytes differ from the table's", served->key);
  if (served->content_type != platform::assets::content_type(served->key)) fuzz::fail("wrong type", served->key);
  const bool html = served->key.ends_with(".html");
  if (served->csp.has_value() != html) fuzz::fail("policy on the wrong files", served->key);
  if (html && *served->csp != platform::assets::apply_csp(p.csp, platform::assets::hash_sources(p.table, served->key))) {
    fuzz::fail("policy differs from the file's own", served->key);
  }

  // The key the path names: one trailing "/" off, percent-decoded, under a single "/".
  std::string_view trimmed = path;
  if (trimmed.ends_with('/')) trimmed.remove_suffix(1);
  const std::string decoded = platform::url::utf8_with_replacement(platform::url::percent_decode(trimmed));
  const std::string key = "/" + (decoded.starts_with('/') ? decoded.substr(1) : decoded);
  const bool allowed = served->key == key || served->key == key + ".html" || served->key == key + "/index.html" ||
                       served->key == "/index.html";
  if (!allowed) fuzz::fail("served a file the path does not name", served->key);
  if (platform::assets::find(p.table, key) != nullptr && key != "/" && served->key != key) {
    fuzz::fail("the path names a stored file but another was served", key);
  }
  return 0;
}
