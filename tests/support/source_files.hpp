#pragma once
// Reading the project's own files in tests: the configuration the build embeds, straight from
// the source tree, so tests can compare the generated data with what is on disk.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace test_files {

inline const std::filesystem::path kSource = VEMRA_SOURCE_DIR;

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every *.json of a folder, in file-name order.
inline std::vector<std::string> json_files_in(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> paths;
  for (const auto& item : std::filesystem::directory_iterator(dir)) {
    if (item.path().extension() == ".json") paths.push_back(item.path());
  }
  std::sort(paths.begin(), paths.end());
  std::vector<std::string> texts;
  for (const auto& path : paths) texts.push_back(read_text(path));
  return texts;
}

// The permission manifests (the platform's, then the program's own) and the compile-time
// capabilities, as the build embeds them.
struct AclFiles {
  std::vector<std::string> manifests;
  std::vector<std::string> capabilities;

  AclFiles() {
    manifests = json_files_in(kSource / "platform" / "acl");
    manifests.push_back(read_text(kSource / "app-config" / "commands.json"));
    capabilities = json_files_in(kSource / "app-config" / "capabilities");
  }
};

}  // namespace test_files
