/*
 * Reads plugin settings from parsed JSON. Link schemes come from "deep-link", then "desktop", then
 * "schemes". When an "updater" member exists, its first endpoint and its public key are read.
 * Absent or wrongly typed parts give an empty scheme list or leave the updater unset. A present
 * but malformed updater gives a failed Result holding kIncompleteUpdaterText.
 */
#include "platform/plugin_settings.hpp"

namespace platform {

namespace {

using Json = nlohmann::ordered_json;

// The member `key` of `parent` when it is an object, else nullptr.
const Json* object_at(const Json& parent, std::string_view key) {
  if (!parent.is_object()) return nullptr;
  auto it = parent.find(key);
  // A member that exists but is not an object counts as absent.
  return it != parent.end() && it->is_object() ? &*it : nullptr;
}

std::vector<std::string> read_link_schemes(const Json& plugins) {
  std::vector<std::string> schemes;
  const Json* link = object_at(plugins, "deep-link");
  const Json* desktop = link ? object_at(*link, "desktop") : nullptr;
  if (desktop == nullptr) return schemes;
  auto list = desktop->find("schemes");
  if (list == desktop->end() || !list->is_array()) return schemes;
  for (const auto& scheme : *list) {
    // Entries that are not strings, or are empty, are skipped silently. Duplicates are kept in
    // order.
    if (scheme.is_string() && !scheme.get_ref<const std::string&>().empty()) {
      schemes.push_back(scheme.get<std::string>());
    }
  }
  return schemes;
}

Result<UpdaterConfig> read_updater(const Json& entry) {
  const auto incomplete = [] { return fail(std::string(kIncompleteUpdaterText)); };
  if (!entry.is_object()) return incomplete();
  auto endpoints = entry.find("endpoints");
  // Only the first endpoint is used. It must be a string, and later entries are not checked.
  if (endpoints == entry.end() || !endpoints->is_array() || endpoints->empty() || !(*endpoints)[0].is_string()) {
    return incomplete();
  }
  auto pubkey = entry.find("pubkey");
  if (pubkey == entry.end() || !pubkey->is_string()) return incomplete();
  return UpdaterConfig{.endpoint = (*endpoints)[0].get<std::string>(), .pubkey = pubkey->get<std::string>()};
}

}  // namespace

PluginSettings read_plugin_settings(const Json& plugins) {
  PluginSettings settings;
  settings.link_schemes = read_link_schemes(plugins);
  if (plugins.is_object()) {
    // Without an "updater" key, settings.updater keeps its default value.
    if (auto updater = plugins.find("updater"); updater != plugins.end()) settings.updater = read_updater(*updater);
  }
  return settings;
}

}  // namespace platform
