// Install-time tool: the desktop entry `cmake --install` puts under the prefix, made by the code
// that writes the program's own entry at start, so both name the executable the same way.
//   desktop_entry TEMPLATE APP_JSON EXECUTABLE OUTPUT
// TEMPLATE is packaging's entry template, APP_JSON the configured app.json (its link schemes),
// EXECUTABLE the installed program's absolute path.
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/atomic_file.hpp"
#include "internal/desktop_registration.hpp"
#include "platform/json.hpp"
#include "platform/plugin_settings.hpp"
#include "platform/small_file.hpp"

namespace {

constexpr std::size_t kMaxInputBytes = std::size_t{1} << 20;

int failed(const std::string& why) {
  std::fprintf(stderr, "desktop_entry: %s\n", why.c_str());
  return 1;
}

std::optional<std::string> read_input(const std::filesystem::path& path) {
  auto bytes = platform::read_small_file(path, kMaxInputBytes);
  if (!bytes || !bytes.value()) return std::nullopt;
  return *bytes.value();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s TEMPLATE APP_JSON EXECUTABLE OUTPUT\n", argv[0]);
    return 2;
  }
  const std::filesystem::path executable = argv[3];
  const auto entry_template = read_input(argv[1]);
  if (!entry_template) return failed(std::string("could not read ") + argv[1]);
  const auto app_text = read_input(argv[2]);
  if (!app_text) return failed(std::string("could not read ") + argv[2]);
  auto app = platform::json::parse_strict(*app_text);
  if (!app || !app->is_object()) return failed(std::string(argv[2]) + " is not a JSON object");
  const auto plugins = app->contains("plugins") ? (*app)["plugins"] : platform::json::Json();
  const auto schemes = platform::read_plugin_settings(plugins).link_schemes;

  const auto entry = platform::desktop::entry_text(*entry_template, executable, schemes);
  if (!entry) {
    return failed("the path " + executable.string() +
                  " cannot be named in a desktop entry (it must be absolute UTF-8 without control characters or '%')");
  }
  if (auto written = platform::write_file_atomically(argv[4], *entry, 0644); !written) return failed(written.message());
  return 0;
}
