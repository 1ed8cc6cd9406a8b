#pragma once
// Small pieces shared by the sign-in and update fuzz targets.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace vemra::fuzz {

inline std::string_view text_of(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// A violated property ends the run; libFuzzer keeps the input that broke it.
inline void require(bool holds, const char* property) {
  if (holds) return;
  std::fprintf(stderr, "fuzz property violated: %s\n", property);
  std::abort();
}

// The input cut at its first N-1 NUL bytes into N parts; parts past the last NUL are empty.
template <std::size_t N>
std::array<std::string_view, N> split_at_nul(std::string_view input) {
  std::array<std::string_view, N> parts{};
  for (std::size_t i = 0; i + 1 < N; ++i) {
    const auto end = input.find('\0');
    if (end == std::string_view::npos) {
      parts[i] = input;
      return parts;
    }
    parts[i] = input.substr(0, end);
    input.remove_prefix(end + 1);
  }
  parts[N - 1] = input;
  return parts;
}

}  // namespace vemra::fuzz
