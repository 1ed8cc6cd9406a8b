/*
 * Parses app.json text into AppConfig and stops at the first problem, with every error prefixed
 * "app.json". The root and its build, security and bundle objects may hold only their listed keys.
 * productName, version, identifier, pages and csp must be strings, and version must parse as a
 * semantic version. Icons must be a non-empty list of strings, and plugins must be an object whose
 * contents are kept unchecked.
 */
#include "config.hpp"

#include <algorithm>

#include "platform/semver.hpp"

namespace gen_context {
namespace {

using platform::json::Json;

// Fails on the first key, in the object's own iteration order, that is not in `keys`. Keys that
// are listed but absent are not checked here, which is left to the readers.
platform::Result<void> only_keys(const Json& object, std::string_view where,
                                 std::initializer_list<std::string_view> keys) {
  for (const auto& [key, value] : object.items()) {
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) {
      return platform::fail(std::string(where) + ": unknown key \"" + key + "\"");
    }
  }
  return {};
}

// A missing key and a non-object value give the same message. The pointer points into `parent`, so
// it is only valid while the parsed tree lives.
platform::Result<const Json*> object_field(const Json& parent, const char* key) {
  auto it = parent.find(key);
  if (it == parent.end() || !it->is_object()) {
    return platform::fail(std::string("\"") + key + "\" must be an object");
  }
  return &*it;
}

}  // namespace

platform::Result<AppConfig> parse_app_config(std::string_view text) {
  platform::Result<Json> parsed = platform::json::parse_strict(text);
  if (!parsed) return platform::fail("app.json: " + parsed.message());
  const Json& root = *parsed;
  if (!root.is_object()) return platform::fail("app.json: not a JSON object");
  // Unknown top-level keys are rejected before any field is read, so a misspelt key reports as
  // unknown rather than as a missing field.
  if (auto r = only_keys(root, "app.json", {"productName", "version", "identifier", "build",
                                            "security", "bundle", "plugins"});
      !r) {
    return r.error();
  }

  AppConfig config;
  // Wraps get_string so that a missing or non-string field fails with its message prefixed and the
  // target is left untouched.
  auto read = [](const Json& obj, std::string_view key, std::string& out) -> platform::Result<void> {
    platform::Result<std::string> value = platform::json::get_string(obj, key);
    if (!value) return platform::fail("app.json: " + value.message());
    out = std::move(value).value();
    return {};
  };
  if (auto r = read(root, "productName", config.product_name); !r) return r.error();
  if (auto r = read(root, "version", config.version); !r) return r.error();
  if (auto r = read(root, "identifier", config.identifier); !r) return r.error();
  // The version is checked only after it has been read, so a missing version reports get_string's
  // error instead.
  if (!platform::semver::parse(config.version)) {
    return platform::fail("app.json: version \"" + config.version + "\" is not a semantic version");
  }

  platform::Result<const Json*> build = object_field(root, "build");
  if (!build) return platform::fail("app.json: " + build.message());
  // build may hold only pages, which read then requires.
  if (auto r = only_keys(**build, "app.json build", {"pages"}); !r) return r.error();
  if (auto r = read(**build, "pages", config.pages); !r) return r.error();

  platform::Result<const Json*> security = object_field(root, "security");
  if (!security) return platform::fail("app.json: " + security.message());
  if (auto r = only_keys(**security, "app.json security", {"csp"}); !r) return r.error();
  if (auto r = read(**security, "csp", config.csp); !r) return r.error();

  platform::Result<const Json*> bundle = object_field(root, "bundle");
  if (!bundle) return platform::fail("app.json: " + bundle.message());
  if (auto r = only_keys(**bundle, "app.json bundle", {"icons"}); !r) return r.error();
  auto icons = (*bundle)->find("icons");
  // A missing, non-array or empty list, or any non-string entry, all give this one message. Only
  // the first entry is kept.
  if (icons == (*bundle)->end() || !icons->is_array() || icons->empty() ||
      !std::all_of(icons->begin(), icons->end(), [](const Json& v) { return v.is_string(); })) {
    return platform::fail("app.json: bundle \"icons\" must be a non-empty list of paths");
  }
  config.window_icon = icons->front().get<std::string>();

  // plugins is required as an object, but its entries are not validated here.
  platform::Result<const Json*> plugins = object_field(root, "plugins");
  if (!plugins) return platform::fail("app.json: " + plugins.message());
  config.plugins = **plugins;
  return config;
}

}  // namespace gen_context
