#include "platform/json.hpp"

#include <exception>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace platform::json {
namespace {

// Keys from outside can be any length; error texts quote at most this much.
constexpr std::size_t kMaxQuotedKey = 64;

// Cuts `s` to at most `max` bytes without splitting a UTF-8 sequence.
std::string cut_utf8(std::string_view s, std::size_t max) {
  if (s.size() <= max) return std::string(s);
  std::size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return std::string(s.substr(0, end)) + "...";
}

// Every parse failure text is built here.
Error invalid(std::string_view reason) {
  return Error{"JSON is not valid: " + std::string(reason)};
}

// nlohmann's parse_error texts read "[json.exception.parse_error.101] parse
// error at line L, column C: syntax error while parsing X - REASON; last read:
// 'TOKEN'". REASON comes from a fixed vocabulary; TOKEN is raw input and may
// be huge or not UTF-8, so it is dropped.
std::string describe(const nlohmann::detail::exception& ex, std::size_t position) {
  std::string reason;
  if (ex.id == 406) {
    reason = "number out of range";
  } else {
    const std::string_view what = ex.what();
    const auto dash = what.find(" - ");
    if (dash != std::string_view::npos) {
      std::string_view tail = what.substr(dash + 3);
      tail = tail.substr(0, tail.find("; last read: "));
      reason = std::string(tail);
    } else {
      reason = "syntax error";
    }
  }
  return reason + " at byte " + std::to_string(position);
}

// Builds the document from SAX events so that repeated keys and depth can be
// checked while reading. nlohmann's SAX driver is iterative, so deep input
// cannot exhaust the stack before the depth check stops it.
class StrictBuilder final : public nlohmann::json_sax<Json> {
 public:
  explicit StrictBuilder(std::size_t max_depth) : max_depth_(max_depth) {}

  bool null() override { return add(Json(nullptr)); }
  bool boolean(bool v) override { return add(Json(v)); }
  bool number_integer(number_integer_t v) override { return add(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return add(Json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return add(Json(v)); }
  bool string(string_t& v) override { return add(Json(std::move(v))); }
  bool binary(binary_t&) override { return fail_with("binary values are not JSON"); }

  bool start_object(std::size_t) override { return open(Json::object()); }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& k) override {
    Frame& frame = stack_.back();
    if (!frame.seen_keys.insert(k).second) {
      return fail_with("repeated key \"" + cut_utf8(k, kMaxQuotedKey) + "\"");
    }
    frame.pending_key = std::move(k);
    return true;
  }

  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception& ex) override {
    return fail_with(describe(ex, position));
  }

  [[nodiscard]] Result<Json> finish(bool accepted) && {
    if (!accepted || error_) return invalid(error_ ? *error_ : "syntax error");
    return std::move(root_);
  }

 private:
  struct Frame {
    Json* container;
    std::string pending_key;
    std::unordered_set<std::string> seen_keys;
  };

  // Places `v` in the open container (or as the root) and returns where it
  // now lives. The pointer stays valid while `v` is the last element added,
  // which holds for as long as it is on the stack.
  Json* place(Json v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Frame& frame = stack_.back();
    if (frame.container->is_array()) {
      frame.container->push_back(std::move(v));
      return &frame.container->back();
    }
    // The key is known to be new (seen_keys), so append to the member list
    // directly: ordered_map's own insert scans every member first, which
    // makes an object with many keys quadratic.
    auto& members = frame.container->get_ref<Json::object_t&>();
    auto& list = static_cast<Json::object_t::Container&>(members);
    list.emplace_back(std::move(frame.pending_key), std::move(v));
    return &list.back().second;
  }

  bool add(Json v) {
    place(std::move(v));
    return true;
  }

  bool open(Json container) {
    if (stack_.size() >= max_depth_) {
      return fail_with("nesting deeper than " + std::to_string(max_depth_) + " levels");
    }
    Json* where = place(std::move(container));
    stack_.push_back(Frame{where, {}, {}});
    return true;
  }

  bool close() {
    stack_.pop_back();
    return true;
  }

  bool fail_with(std::string reason) {
    error_ = std::move(reason);
    return false;
  }

  std::size_t max_depth_;
  Json root_;
  std::vector<Frame> stack_;
  std::optional<std::string> error_;
};

Error field_error(std::string_view key, std::string_view what) {
  return Error{"JSON field \"" + cut_utf8(key, kMaxQuotedKey) + "\" " + std::string(what)};
}

// The value under `key`, or the error for a non-object or a missing key.
Result<const Json*> find_field(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return Error{"JSON value is not an object"};
  const auto it = obj.find(std::string(key));
  if (it == obj.end()) return field_error(key, "is missing");
  return &*it;
}

}  // namespace

Result<Json> parse_strict(std::string_view text, ParseLimits limits) {
  if (limits.max_bytes && text.size() > *limits.max_bytes) {
    return invalid("input larger than " + std::to_string(*limits.max_bytes) + " bytes");
  }
  // nlohmann's lexer takes a NUL byte for the end of input, which would let
  // "{}\0anything" through. A raw NUL is never valid JSON, so refuse it here.
  if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
    return invalid("NUL byte at byte " + std::to_string(nul + 1));
  }
  StrictBuilder builder(limits.max_depth);
  try {
    const bool accepted =
        Json::sax_parse(text.begin(), text.end(), &builder, Json::input_format_t::json,
                        /*strict=*/true, /*ignore_comments=*/false);
    return std::move(builder).finish(accepted);
  } catch (const std::exception&) {
    // Only allocation can throw here; report it as a refusal, not a crash.
    return invalid("input could not be read");
  }
}

std::string_view type_name(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer";
    case Json::value_t::number_float: return "floating point";
    case Json::value_t::string: return "string";
    case Json::value_t::array: return "array";
    case Json::value_t::object: return "object";
    case Json::value_t::binary: return "binary";
    case Json::value_t::discarded: break;
  }
  return "discarded";
}

Result<std::string> get_string(const Json& obj, std::string_view key) {
  auto field = find_field(obj, key);
  if (!field) return field.error();
  if (!(*field)->is_string()) return field_error(key, "must be a string");
  return (*field)->get<std::string>();
}

Result<std::optional<std::string>> get_optional_string(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return Error{"JSON value is not an object"};
  const auto it = obj.find(std::string(key));
  if (it == obj.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) return field_error(key, "must be a string or null");
  return std::optional<std::string>{it->get<std::string>()};
}

Result<bool> get_bool(const Json& obj, std::string_view key) {
  auto field = find_field(obj, key);
  if (!field) return field.error();
  if (!(*field)->is_boolean()) return field_error(key, "must be true or false");
  return (*field)->get<bool>();
}

Result<std::uint64_t> get_u64(const Json& obj, std::string_view key) {
  auto field = find_field(obj, key);
  if (!field) return field.error();
  const Json& v = **field;
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  // Values built in code may hold a non-negative signed integer.
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(v.get<std::int64_t>());
  }
  return field_error(key, "must be a non-negative integer");
}

std::string dump_compact(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace platform::json
