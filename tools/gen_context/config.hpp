#pragma once
// app.json, as the context generator reads it.
#include <string>
#include <string_view>

#include "platform/json.hpp"
#include "platform/result.hpp"

namespace gen_context {

struct AppConfig {
  std::string product_name;
  std::string version;      // a semantic version
  std::string identifier;
  std::string pages;        // folder of the built-in pages, relative to the configuration folder
  std::string csp;
  std::string window_icon;  // the first bundle icon, relative to the configuration folder
  platform::json::Json plugins;  // plugin name -> settings
};

// Refuses unknown keys, missing fields, wrong types and a version that is not a semantic version,
// so a typo fails the build rather than the running program.
[[nodiscard]] platform::Result<AppConfig> parse_app_config(std::string_view text);

}  // namespace gen_context
