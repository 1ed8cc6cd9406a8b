#pragma once
// The application context: everything the platform needs before the first window exists, fixed
// at build time (tools/gen_context turns app-config/, shell/ and the permission manifests into
// the data behind it). Built once, then owned by the platform for the life of the process.
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/assets.hpp"
#include "platform/semver.hpp"

namespace platform::acl {
class Authority;
}

namespace platform {

// Rows from the top, four bytes per pixel: red, green, blue, alpha.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<const std::uint8_t> rgba;  // width * height * 4 bytes, in read-only data
};

struct Context {
  std::string product_name;  // also the package name shown to users
  std::string identifier;    // names the per-user configuration and data folders
  std::string version_text;  // as configured, "1.0.0"
  semver::Version version;   // parsed from version_text
  std::string package_name;  // "vemra-desktop-app"
  std::string csp;           // applied to every HTML file of the built-in page origin
  nlohmann::ordered_json plugins = nlohmann::ordered_json::object();  // plugin name -> settings
  RgbaImage default_window_icon;
  assets::Table assets;
  // The permission manifests and the resolved permission table. Shared because the setup step
  // extends it once while the platform holds the context.
  std::shared_ptr<acl::Authority> authority;
};

}  // namespace platform
