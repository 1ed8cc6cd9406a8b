#pragma once
// C++ literals for generated source: any bytes, safe to paste into a .cpp file.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace gen_context {

// `std::string_view{"...", N}` holding exactly `bytes` (embedded NULs included). Non-printable
// bytes, quotes, backslashes and '?' are written as three-digit octal escapes, so no escape can
// run into the character after it; long values are split into adjacent literals.
[[nodiscard]] std::string string_view_literal(std::string_view bytes);

// "{0x.., 0x.., ...}" for a std::uint8_t array.
[[nodiscard]] std::string byte_array_initializer(std::span<const std::uint8_t> bytes);

}  // namespace gen_context
