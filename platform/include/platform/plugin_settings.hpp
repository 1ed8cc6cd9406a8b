#pragma once
// In the interface: App::plugin_settings() answers with it, and the program reads its link schemes
// and updater settings from there.
// The plugin settings of the application's configuration (the "plugins" object of app.json),
// read once into what the program uses of them: the link schemes and the updater's settings.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace platform {

inline constexpr std::string_view kIncompleteUpdaterText = "the updater settings are incomplete";

// The configured half of an updater's settings.
struct UpdaterConfig {
  std::string endpoint;  // the first of "endpoints": the release manifest's URL
  std::string pubkey;    // the key that signs releases
};

struct PluginSettings {
  // "deep-link" → "desktop" → "schemes": entries that are not non-empty text are left out, as is
  // everything when the path is missing.
  std::vector<std::string> link_schemes;
  // "updater": nullopt without such an entry (updates are not configured); with one, its settings,
  // or kIncompleteUpdaterText when "endpoints" is not a list starting with text or "pubkey" is
  // not text.
  std::optional<Result<UpdaterConfig>> updater;
};

// Never fails as a whole: each part says for itself what it lacks. Anything but an object reads
// as no settings at all.
[[nodiscard]] PluginSettings read_plugin_settings(const nlohmann::ordered_json& plugins);

}  // namespace platform
