// Build-time generator of the application context: reads app.json, the built-in pages, the window
// icon and the permission manifests and capabilities, and writes one C++ source file defining
// vemra::app_context::generated().
//
//   gen_context --config <configured app.json> --config-dir <app-config>
//               --acl-dir <platform/acl> --output <file.cpp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "config.hpp"
#include "emit.hpp"
#include "inputs.hpp"

namespace gen_context {
namespace {
namespace fs = std::filesystem;

struct Options {
  fs::path config, config_dir, acl_dir, output;
};

struct PageFile {
  std::string key;
  std::string compressed;
  std::size_t size = 0;
};

struct Inputs {
  AppConfig config;
  std::vector<PageFile> files;               // sorted by key
  std::vector<std::string> script_hashes;    // one per .js file, in file-name order
  std::vector<std::string> html_keys;
  Image icon;
  std::vector<std::string> manifests;
  std::vector<std::string> capabilities;
};

platform::Result<Options> parse_args(int argc, char** argv) {
  Options options;
  std::map<std::string, fs::path*> flags{{"--config", &options.config},
                                         {"--config-dir", &options.config_dir},
                                         {"--acl-dir", &options.acl_dir},
                                         {"--output", &options.output}};
  for (int i = 1; i < argc; i += 2) {
    auto it = flags.find(argv[i]);
    if (it == flags.end() || i + 1 >= argc) {
      return platform::fail(std::string("unexpected argument: ") + argv[i]);
    }
    *it->second = argv[i + 1];
  }
  for (const auto& [flag, path] : flags) {
    if (path->empty()) return platform::fail("missing " + flag);
  }
  return options;
}

// Reads a JSON file to embed as text, refusing one that is not JSON at all so the build fails
// here rather than at start-up.
platform::Result<std::string> read_json_text(const fs::path& path) {
  platform::Result<std::string> text = read_file(path);
  if (!text) return text.error();
  if (auto parsed = platform::json::parse_strict(*text); !parsed) {
    return platform::fail(path.string() + ": " + parsed.message());
  }
  return text;
}

platform::Result<void> add_json_folder(const fs::path& folder, std::vector<std::string>& out) {
  platform::Result<std::vector<std::string>> names = list_files(folder, false);
  if (!names) return names.error();
  for (const std::string& name : *names) {
    if (!name.ends_with(".json")) continue;
    platform::Result<std::string> text = read_json_text(folder / name);
    if (!text) return text.error();
    out.push_back(std::move(text).value());
  }
  return {};
}

platform::Result<Inputs> collect(const Options& options) {
  Inputs in;
  platform::Result<std::string> config_text = read_file(options.config);
  if (!config_text) return config_text.error();
  platform::Result<AppConfig> config = parse_app_config(*config_text);
  if (!config) return config.error();
  in.config = std::move(config).value();

  // Every file of the pages folder, in file-name order.
  fs::path pages = options.config_dir / in.config.pages;
  platform::Result<std::vector<std::string>> names = list_files(pages, true);
  if (!names) return names.error();
  for (const std::string& name : *names) {
    platform::Result<std::string> bytes = read_file(pages / name);
    if (!bytes) return bytes.error();
    platform::Result<std::string> compressed = brotli_compress(*bytes);
    if (!compressed) return platform::fail(name + ": " + compressed.message());
    std::string key = "/" + name;
    if (name.ends_with(".js")) in.script_hashes.push_back(sha256_source(*bytes));
    if (name.ends_with(".html")) in.html_keys.push_back(key);
    in.files.push_back({key, std::move(compressed).value(), bytes->size()});
  }
  if (in.files.empty()) return platform::fail("no pages in " + pages.string());

  platform::Result<Image> icon = decode_png(options.config_dir / in.config.window_icon);
  if (!icon) return icon.error();
  if (icon->width != 32 || icon->height != 32) {
    return platform::fail(in.config.window_icon + ": the window icon must be 32 x 32 pixels");
  }
  in.icon = std::move(icon).value();

  // The platform's manifests, then the program's own; capabilities in file-name order.
  if (auto r = add_json_folder(options.acl_dir, in.manifests); !r) return r.error();
  platform::Result<std::string> commands = read_json_text(options.config_dir / "commands.json");
  if (!commands) return commands.error();
  in.manifests.push_back(std::move(commands).value());
  fs::path capabilities = options.config_dir / "capabilities";
  std::error_code ec;
  if (fs::exists(capabilities, ec)) {
    if (auto r = add_json_folder(capabilities, in.capabilities); !r) return r.error();
  }
  return in;
}

// `std::span<const T>{}` for an empty list: C++ has no arrays of length zero.
std::string array_or_empty(std::string_view type, std::string_view name,
                           const std::vector<std::string>& items, std::string& decls) {
  if (items.empty()) return "std::span<const " + std::string(type) + ">{}";
  decls += "constexpr " + std::string(type) + " " + std::string(name) + "[] = {\n";
  for (const std::string& item : items) decls += "    " + item + ",\n";
  decls += "};\n\n";
  return std::string(name);
}

std::string render(const Inputs& in) {
  std::string out =
      "// Generated at build time by gen_context from app-config/, the built-in pages, the window\n"
      "// icon and the permission manifests. Do not edit: the build writes it again when an input\n"
      "// changes.\n"
      "#include <cstdint>\n#include <span>\n#include <string_view>\n\n"
      "#include \"app_context.hpp\"\n\n"
      "namespace vemra::app_context {\nnamespace {\n\n"
      "using platform::assets::File;\nusing platform::assets::HashKind;\n"
      "using platform::assets::HashSource;\nusing platform::assets::PageHashes;\n\n";

  std::vector<std::string> files;
  for (const PageFile& file : in.files) {
    files.push_back("File{" + string_view_literal(file.key) + ",\n    " +
                    string_view_literal(file.compressed) + ",\n    " + std::to_string(file.size) +
                    "}");
  }
  std::string files_ref = array_or_empty("File", "kFiles", files, out);

  std::vector<std::string> hashes;
  for (const std::string& hash : in.script_hashes) {
    hashes.push_back("HashSource{HashKind::Script, " + string_view_literal(hash) + "}");
  }
  std::string hashes_ref = array_or_empty("HashSource", "kGlobalHashes", hashes, out);

  // No page has inline scripts or styles, so each page's own list is empty.
  std::vector<std::string> pages;
  for (const std::string& key : in.html_keys) {
    pages.push_back("PageHashes{" + string_view_literal(key) + ", {}}");
  }
  std::string pages_ref = array_or_empty("PageHashes", "kPageHashes", pages, out);

  out += "constexpr std::uint8_t kWindowIcon[] = " + byte_array_initializer(in.icon.rgba) + ";\n\n";

  std::vector<std::string> manifests, capabilities;
  for (const std::string& text : in.manifests) manifests.push_back(string_view_literal(text));
  for (const std::string& text : in.capabilities) capabilities.push_back(string_view_literal(text));
  std::string manifests_ref = array_or_empty("std::string_view", "kManifests", manifests, out);
  std::string capabilities_ref =
      array_or_empty("std::string_view", "kCapabilities", capabilities, out);

  const AppConfig& c = in.config;
  out += "constexpr Data kData{\n";
  out += "    .product_name = " + string_view_literal(c.product_name) + ",\n";
  out += "    .identifier = " + string_view_literal(c.identifier) + ",\n";
  out += "    .version = " + string_view_literal(c.version) + ",\n";
  out += "    .csp = " + string_view_literal(c.csp) + ",\n";
  out += "    .plugins_json = " + string_view_literal(c.plugins.dump()) + ",\n";
  out += "    .default_window_icon = {" + std::to_string(in.icon.width) + ", " +
         std::to_string(in.icon.height) + ", kWindowIcon},\n";
  out += "    .assets = {" + files_ref + ", " + hashes_ref + ", " + pages_ref + "},\n";
  out += "    .manifests = " + manifests_ref + ",\n";
  out += "    .capabilities = " + capabilities_ref + ",\n";
  out += "};\n\n}  // namespace\n\n";
  out += "const Data& generated() { return kData; }\n\n}  // namespace vemra::app_context\n";
  return out;
}

// Written beside the output and renamed over it, so a failed run never leaves half a file.
platform::Result<void> write_output(const fs::path& output, const std::string& text) {
  std::error_code ec;
  fs::create_directories(output.parent_path(), ec);
  fs::path temp = output;
  temp += ".tmp";
  {
    std::ofstream file(temp, std::ios::binary | std::ios::trunc);
    file << text;
    file.close();
    if (!file) return platform::fail("cannot write " + temp.string());
  }
  fs::rename(temp, output, ec);
  if (ec) return platform::fail("cannot rename " + temp.string() + ": " + ec.message());
  return {};
}

int run(int argc, char** argv) {
  platform::Result<Options> options = parse_args(argc, argv);
  if (!options) {
    std::fprintf(stderr, "gen_context: %s\n", options.message().c_str());
    return 2;
  }
  platform::Result<Inputs> inputs = collect(*options);
  if (!inputs) {
    std::fprintf(stderr, "gen_context: %s\n", inputs.message().c_str());
    return 1;
  }
  if (auto r = write_output(options->output, render(*inputs)); !r) {
    std::fprintf(stderr, "gen_context: %s\n", r.message().c_str());
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace gen_context

int main(int argc, char** argv) { return gen_context::run(argc, argv); }
