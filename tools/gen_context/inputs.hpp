#pragma once
// What the context generator reads and how it turns it into data: files, folders, Brotli
// streams, script hashes and the decoded window icon.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/result.hpp"

namespace gen_context {

[[nodiscard]] platform::Result<std::string> read_file(const std::filesystem::path& path);

// Regular files under `root`, as paths relative to it with '/' separators, in byte order.
[[nodiscard]] platform::Result<std::vector<std::string>> list_files(
    const std::filesystem::path& root, bool recursive);

// One Brotli stream: quality 11, window 2^22.
[[nodiscard]] platform::Result<std::string> brotli_compress(const std::string& bytes);

// "'sha256-<base64 of the SHA-256 digest>'", a CSP hash source.
[[nodiscard]] std::string sha256_source(const std::string& bytes);

struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // rows from the top, R G B A
};

[[nodiscard]] platform::Result<Image> decode_png(const std::filesystem::path& path);

}  // namespace gen_context
