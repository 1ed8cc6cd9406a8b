#pragma once
// Command arguments as a page sends them, and typed extraction by key.
//
// Every extraction failure becomes the invalid-arguments text, which names
// the command and the key, then the reason. Command names come from the page:
// the texts quote them cut to a bounded length.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/json.hpp"
#include "platform/result.hpp"

namespace platform::args {

// Arguments that arrived as bytes instead of JSON; no key can be read from them.
struct RawBytes {
  std::string bytes;
};

struct CallArgs {
  // Normally a JSON object keyed by argument name.
  std::variant<json::Json, RawBytes> body = json::Json::object();
};

// A JSON string.
[[nodiscard]] Result<std::string> get_text(const CallArgs& args, std::string_view command,
                                           std::string_view key);
// JSON true or false.
[[nodiscard]] Result<bool> get_bool(const CallArgs& args, std::string_view command,
                                    std::string_view key);
// A JSON integer from 0 to 4294967295; any floating-point number is refused,
// even one with no fraction such as 3.0.
[[nodiscard]] Result<std::uint32_t> get_u32(const CallArgs& args, std::string_view command,
                                            std::string_view key);
// Any JSON number, integers included.
[[nodiscard]] Result<double> get_f64(const CallArgs& args, std::string_view command,
                                     std::string_view key);
// Absent when the key is missing or null, present when a string; any other
// type is an error.
[[nodiscard]] Result<std::optional<std::string>> get_optional_text(const CallArgs& args,
                                                                   std::string_view command,
                                                                   std::string_view key);

// Any JSON value, null included; the key must be there.
[[nodiscard]] Result<json::Json> get_value(const CallArgs& args, std::string_view command,
                                           std::string_view key);
// Any JSON value; null when the key is missing.
[[nodiscard]] Result<json::Json> get_optional_value(const CallArgs& args, std::string_view command,
                                                    std::string_view key);

// "invalid args `<key>` for command `<command>`: <reason>"
[[nodiscard]] std::string invalid_args_text(std::string_view command, std::string_view key,
                                            std::string_view reason);
// "command `<command>` not found"
[[nodiscard]] std::string not_found_text(std::string_view command);
// "state not managed for field `<key>` on command `<command>`: ..."
[[nodiscard]] std::string unmanaged_state_text(std::string_view command, std::string_view key);

}  // namespace platform::args
