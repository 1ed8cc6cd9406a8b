/*
 * Reads typed arguments out of a command call's body and builds the error texts that go back to
 * the page. Each getter goes through lookup, which refuses raw bytes and bodies that are not
 * objects, or through require, which also refuses a missing key. It then checks the exact JSON
 * type and range. Every failure text is built by invalid_args_text, which passes the command name
 * and key through bounded, because both come from the page.
 */
#include "platform/args.hpp"

#include <string>
#include <utility>

namespace platform::args {
namespace {

using json::Json;

// A page can send a command name of any length; texts quote at most this much.
constexpr std::size_t kMaxQuoted = 200;

// Cuts `s` to at most `max` bytes without splitting a UTF-8 sequence.
std::string bounded(std::string_view s) {
  // Texts of up to 200 bytes are returned whole. Otherwise the cut starts at byte 200 and steps
  // back over UTF-8 continuation bytes (10xxxxxx). If a two-byte character begins at 199, s[200]
  // is a continuation byte, so the kept part is bytes 0 to 198 followed by "...".
  if (s.size() <= kMaxQuoted) return std::string(s);
  std::size_t end = kMaxQuoted;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return std::string(s.substr(0, end)) + "...";
}

// "floating point `2.5`", "string", ...: the value is shown for numbers and
// booleans only, which are short; strings and containers are not echoed.
std::string describe(const Json& v) {
  std::string out(json::type_name(v));
  // For example, 2.5 gives "floating point `2.5`", while a string value gives only its type name.
  if (v.is_number() || v.is_boolean()) out += " `" + v.dump() + "`";
  return out;
}

Error invalid(std::string_view command, std::string_view key, std::string_view reason) {
  return Error{invalid_args_text(command, key, reason)};
}

Error wrong_type(std::string_view command, std::string_view key, const Json& v,
                 std::string_view expected) {
  return invalid(command, key, "invalid type: " + describe(v) + ", expected " + std::string(expected));
}

// The value under `key`, or nullptr when the object lacks it; fails when the
// arguments are not a JSON object.
Result<const Json*> lookup(const CallArgs& args, std::string_view command, std::string_view key) {
  if (std::holds_alternative<RawBytes>(args.body)) {
    return invalid(command, key, "arguments arrived as raw bytes, expected a JSON object");
  }
  const Json& body = std::get<Json>(args.body);
  if (!body.is_object()) {
    return invalid(command, key, "invalid type: " + describe(body) + ", expected a JSON object of arguments");
  }
  const auto it = body.find(std::string(key));
  // A missing key is a success carrying nullptr; callers decide whether that is an error.
  return it == body.end() ? nullptr : &*it;
}

// As lookup, but a missing key is an error too.
Result<const Json*> require(const CallArgs& args, std::string_view command, std::string_view key) {
  auto found = lookup(args, command, key);
  // Only a successful lookup that found nothing becomes an error; a failed lookup passes through
  // with its own message.
  if (found && *found == nullptr) return invalid(command, key, "missing required key");
  return found;
}

}  // namespace

Result<std::string> get_text(const CallArgs& args, std::string_view command, std::string_view key) {
  auto found = require(args, command, key);
  if (!found) return found.error();
  const Json& v = **found;
  if (!v.is_string()) return wrong_type(command, key, v, "a string");
  return v.get<std::string>();
}

Result<bool> get_bool(const CallArgs& args, std::string_view command, std::string_view key) {
  auto found = require(args, command, key);
  if (!found) return found.error();
  const Json& v = **found;
  if (!v.is_boolean()) return wrong_type(command, key, v, "a boolean");
  return v.get<bool>();
}

Result<std::uint32_t> get_u32(const CallArgs& args, std::string_view command,
                              std::string_view key) {
  // The largest u32. Larger unsigned values and any negative integer are refused with "invalid
  // value" rather than "invalid type".
  constexpr std::uint64_t kMax = 4294967295u;
  auto found = require(args, command, key);
  if (!found) return found.error();
  const Json& v = **found;
  // nlohmann's is_number_integer() also holds for unsigned; test the exact types.
  if (v.type() == Json::value_t::number_unsigned) {
    if (v.get<std::uint64_t>() > kMax) {
      return invalid(command, key, "invalid value: " + describe(v) + ", expected u32");
    }
    return static_cast<std::uint32_t>(v.get<std::uint64_t>());
  }
  if (v.type() == Json::value_t::number_integer) {
    const std::int64_t n = v.get<std::int64_t>();
    // The sign is checked first, so the cast to unsigned only ever sees values of 0 or more; -1 is
    // refused here.
    if (n < 0 || static_cast<std::uint64_t>(n) > kMax) {
      return invalid(command, key, "invalid value: " + describe(v) + ", expected u32");
    }
    return static_cast<std::uint32_t>(n);
  }
  return wrong_type(command, key, v, "u32");
}

Result<double> get_f64(const CallArgs& args, std::string_view command, std::string_view key) {
  auto found = require(args, command, key);
  if (!found) return found.error();
  const Json& v = **found;
  // is_number accepts integers and unsigned values too; get<double> converts them, so 3 arrives as
  // 3.0.
  if (!v.is_number()) return wrong_type(command, key, v, "f64");
  return v.get<double>();
}

Result<std::optional<std::string>> get_optional_text(const CallArgs& args,
                                                     std::string_view command,
                                                     std::string_view key) {
  auto found = lookup(args, command, key);
  if (!found) return found.error();
  const Json* v = *found;
  // A missing key and an explicit null both give an empty optional; only other types fail.
  if (v == nullptr || v->is_null()) return std::optional<std::string>{};
  if (!v->is_string()) return wrong_type(command, key, *v, "a string or null");
  return std::optional<std::string>{v->get<std::string>()};
}

Result<Json> get_value(const CallArgs& args, std::string_view command, std::string_view key) {
  auto found = require(args, command, key);
  if (!found) return found.error();
  return **found;
}

Result<Json> get_optional_value(const CallArgs& args, std::string_view command, std::string_view key) {
  auto found = lookup(args, command, key);
  if (!found) return found.error();
  // A missing key yields a default Json, which is null, so callers see no difference between an
  // absent key and an explicit null.
  return *found == nullptr ? Json() : **found;
}

std::string invalid_args_text(std::string_view command, std::string_view key,
                              std::string_view reason) {
  // The reason is appended unbounded. The reasons built in this file quote no page text except
  // through describe, which echoes only numbers and booleans.
  return "invalid args `" + bounded(key) + "` for command `" + bounded(command) +
         "`: " + std::string(reason);
}

std::string not_found_text(std::string_view command) {
  return "command `" + bounded(command) + "` not found";
}

std::string unmanaged_state_text(std::string_view command, std::string_view key) {
  return "state not managed for field `" + bounded(key) + "` on command `" + bounded(command) +
         "`: it was not registered at start-up";
}

}  // namespace platform::args
