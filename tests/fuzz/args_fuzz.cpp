// Argument extraction on arbitrary call arguments. Input: "<command>\n<arguments>"; the arguments
// are read with the strict JSON reader, and text it refuses arrives as raw bytes. Every extractor
// runs for a few fixed keys and for the object's own keys. A value comes back exactly when the
// JSON value has the wanted type and range; every error names the key and the command.
#include <platform/args.hpp>
#include <platform/json.hpp>
#include <platform/url.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "url_check.hpp"

namespace {

using platform::json::Json;
namespace args = platform::args;

// How the error texts quote a name: whole when short, otherwise cut to between 197 and 200
// bytes at a code point boundary and followed by "...". Names are valid UTF-8 here.
bool quotes(std::string_view quoted, std::string_view name) {
  if (name.size() <= 200) return quoted == name;
  if (!quoted.ends_with("...")) return false;
  const std::string_view cut = quoted.substr(0, quoted.size() - 3);
  return cut.size() >= 197 && cut.size() <= 200 && name.starts_with(cut) &&
         (static_cast<unsigned char>(name[cut.size()]) & 0xC0) != 0x80;
}

// "invalid args `<key>` for command `<command>`: <reason>" with a non-empty reason. Key and
// command are found by their fixed neighbours, which names cannot contain here (no backquote).
void check_error(const std::string& message, std::string_view command, std::string_view key) {
  constexpr std::string_view kStart = "invalid args `";
  constexpr std::string_view kMiddle = "` for command `";
  constexpr std::string_view kEnd = "`: ";
  if (message.empty()) fuzz::fail("empty error text");
  if (!message.starts_with(kStart)) fuzz::fail("error text does not start as expected", message);
  const auto middle = message.find(kMiddle, kStart.size());
  if (middle == std::string::npos) fuzz::fail("error text does not name the command", message);
  const auto end = message.find(kEnd, middle + kMiddle.size());
  if (end == std::string::npos || end + kEnd.size() >= message.size()) {
    fuzz::fail("error text has no reason", message);
  }
  const std::string_view text(message);
  if (!quotes(text.substr(kStart.size(), middle - kStart.size()), key)) fuzz::fail("key quoted wrongly", message);
  const auto command_at = middle + kMiddle.size();
  if (!quotes(text.substr(command_at, end - command_at), command)) fuzz::fail("command quoted wrongly", message);
}

// The value under `key` when the arguments are a JSON object that has it.
const Json* value_of(const args::CallArgs& call, const std::string& key) {
  const Json* body = std::get_if<Json>(&call.body);
  if (body == nullptr || !body->is_object()) return nullptr;
  const auto it = body->find(key);
  return it == body->end() ? nullptr : &*it;
}

bool is_object_args(const args::CallArgs& call) {
  const Json* body = std::get_if<Json>(&call.body);
  return body != nullptr && body->is_object();
}

void check_key(const args::CallArgs& call, const std::string& command, const std::string& key) {
  const Json* v = value_of(call, key);

  const auto text = args::get_text(call, command, key);
  if (text.ok() != (v != nullptr && v->is_string())) fuzz::fail("get_text accepts the wrong values", key);
  if (text.ok() && *text != v->get<std::string>()) fuzz::fail("get_text changed the string", key);
  if (!text.ok()) check_error(text.message(), command, key);

  const auto flag = args::get_bool(call, command, key);
  if (flag.ok() != (v != nullptr && v->is_boolean())) fuzz::fail("get_bool accepts the wrong values", key);
  if (flag.ok() && *flag != v->get<bool>()) fuzz::fail("get_bool changed the value", key);
  if (!flag.ok()) check_error(flag.message(), command, key);

  // Integers of either signedness from 0 to 2^32-1; never a float.
  bool u32_fits = false;
  std::uint64_t as_u64 = 0;
  if (v != nullptr && v->type() == Json::value_t::number_unsigned) {
    as_u64 = v->get<std::uint64_t>();
    u32_fits = as_u64 <= 0xFFFFFFFFu;
  } else if (v != nullptr && v->type() == Json::value_t::number_integer && v->get<std::int64_t>() >= 0) {
    as_u64 = static_cast<std::uint64_t>(v->get<std::int64_t>());
    u32_fits = as_u64 <= 0xFFFFFFFFu;
  }
  const auto count = args::get_u32(call, command, key);
  if (count.ok() != u32_fits) fuzz::fail("get_u32 accepts the wrong values", key);
  if (count.ok() && *count != as_u64) fuzz::fail("get_u32 changed the value", key);
  if (!count.ok()) check_error(count.message(), command, key);

  const auto number = args::get_f64(call, command, key);
  if (number.ok() != (v != nullptr && v->is_number())) fuzz::fail("get_f64 accepts the wrong values", key);
  if (number.ok() && *number != v->get<double>()) fuzz::fail("get_f64 changed the value", key);
  if (!number.ok()) check_error(number.message(), command, key);

  // Absent or null is "no value"; only a string is a value; the arguments must be an object.
  const auto optional = args::get_optional_text(call, command, key);
  const bool optional_ok = is_object_args(call) && (v == nullptr || v->is_null() || v->is_string());
  if (optional.ok() != optional_ok) fuzz::fail("get_optional_text accepts the wrong values", key);
  if (optional.ok() && optional->has_value() != (v != nullptr && v->is_string())) {
    fuzz::fail("get_optional_text mixed up absent and present", key);
  }
  if (!optional.ok()) check_error(optional.message(), command, key);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto newline = input.find('\n');
  if (newline == std::string_view::npos) return 0;
  // Command names reach these functions from a JSON string, so they are valid UTF-8; a backquote
  // would make the quoting ambiguous for the check, so it is swapped for a quote.
  std::string command = platform::url::utf8_with_replacement(input.substr(0, newline));
  for (char& c : command) {
    if (c == '`') c = '\'';
  }
  const std::string_view body = input.substr(newline + 1);

  args::CallArgs call;
  if (auto parsed = platform::json::parse_strict(body)) {
    call.body = std::move(parsed).value();
  } else {
    call.body = args::RawBytes{std::string(body)};
  }

  std::vector<std::string> keys = {"url", "count", "enabled", "height", "workspace", ""};
  if (const Json* object = std::get_if<Json>(&call.body); object != nullptr && object->is_object()) {
    for (const auto& item : object->items()) {
      if (keys.size() >= 14) break;
      if (item.key().find('`') == std::string::npos) keys.push_back(item.key());
    }
  }
  for (const auto& key : keys) check_key(call, command, key);
  return 0;
}
