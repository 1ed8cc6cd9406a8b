#pragma once
// The compile-time application context: the data tools/gen_context compiles in, how it becomes a
// platform::Context, and the thread it is built on at start-up.
#include <cstddef>
#include <functional>
#include <span>
#include <string_view>

#include "platform/assets.hpp"
#include "platform/context.hpp"
#include "platform/result.hpp"

namespace vemra::app_context {

inline constexpr std::string_view kPackageName = "vemra-desktop-app";
inline constexpr std::string_view kThreadName = "context-creation";
inline constexpr std::size_t kThreadStackBytes = 8 * 1024 * 1024;

// Everything the build read from app-config/, the pages folder, the window icon and the
// permission manifests, as constants in read-only data.
struct Data {
  std::string_view product_name;
  std::string_view identifier;
  std::string_view version;
  std::string_view csp;
  std::string_view plugins_json;  // the "plugins" object of app.json, compact
  platform::RgbaImage default_window_icon;
  platform::assets::Table assets;
  std::span<const std::string_view> manifests;     // the platform's, then the program's own
  std::span<const std::string_view> capabilities;  // in file-name order
};

// The data of this build; defined in the generated source.
[[nodiscard]] const Data& generated();

// Assembles the context: parses the version and the plugin settings and builds the permission
// authority from the manifests and capabilities. The files and the icon are referenced in place.
[[nodiscard]] platform::Result<platform::Context> build(const Data& data);

using Builder = std::function<platform::Result<platform::Context>()>;

// Runs `builder` on a thread named kThreadName with a stack of kThreadStackBytes, joins it at
// once and returns its context. Never returns on failure: when the thread cannot be created it
// prints "unable to create thread with 8MiB stack: <system error>"; when the builder fails or
// throws it prints one line saying the generated context failed during creation; then it exits
// with status 101.
[[nodiscard]] platform::Context create_on_thread(const Builder& builder);

// create_on_thread with build(generated()).
[[nodiscard]] platform::Context create();

}  // namespace vemra::app_context
