#pragma once
// Strict JSON reading and compact writing.
//
// nlohmann's own parser keeps the last of repeated keys and has no depth or
// size cap; everything read from outside (pages, settings file, servers) goes
// through parse_strict instead, and typed fields are read with the get_*
// helpers, which refuse values of the wrong JSON type rather than converting.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/result.hpp"

namespace platform::json {

// Key order is part of what we write, so every JSON value is ordered.
using Json = nlohmann::ordered_json;

struct ParseLimits {
  // Containers open at once; the value [[1]] has depth 2.
  std::size_t max_depth = 64;
  // Input size in bytes; no cap when empty.
  std::optional<std::size_t> max_bytes;
};

// Parses exactly one JSON value (RFC 8259). Refuses repeated keys in one
// object, nesting deeper than limits.max_depth, input over limits.max_bytes,
// trailing content, invalid UTF-8, lone surrogate escapes, comments and
// numbers too large for a double. Error texts never echo the input.
[[nodiscard]] Result<Json> parse_strict(std::string_view text, ParseLimits limits = {});

// Typed field readers for "object with known fields". Each fails when `obj`
// is not an object, the key is missing, or the value has another JSON type.
[[nodiscard]] Result<std::string> get_string(const Json& obj, std::string_view key);
// Absent when the key is missing or null; any type but string is an error.
[[nodiscard]] Result<std::optional<std::string>> get_optional_string(const Json& obj,
                                                                     std::string_view key);
[[nodiscard]] Result<bool> get_bool(const Json& obj, std::string_view key);
// A JSON integer from 0 to 2^64-1; floats (even 1.0) and negatives are refused.
[[nodiscard]] Result<std::uint64_t> get_u64(const Json& obj, std::string_view key);

// Compact serialisation that never throws on invalid UTF-8 in strings: bad
// bytes become U+FFFD, so text taken from a page cannot break an answer.
[[nodiscard]] std::string dump_compact(const Json& value);

// The JSON type of `value` in words ("string", "floating point", ...), for
// error texts.
[[nodiscard]] std::string_view type_name(const Json& value);

}  // namespace platform::json
