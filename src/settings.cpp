#include "settings.hpp"

#include <cstddef>
#include <exception>
#include <string>
#include <system_error>
#include <utility>

#include "platform/atomic_file.hpp"
#include "platform/json.hpp"
#include "platform/small_file.hpp"

namespace vemra::settings {
namespace {

constexpr std::string_view kKey = "keepInBackground";

// The file we write is 31 bytes. Anything this large is not ours, and reading it would stall
// the main thread that asks on every window close.
constexpr std::size_t kMaxFileBytes = 1 << 20;

// Same cap as every other JSON we read from outside.
const std::size_t kMaxDepth = platform::json::ParseLimits{}.max_depth;

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Reads the settings record from SAX events. Depth counts the containers open; depth 1 is the
// record itself. Values below depth 1 are skipped, whatever they hold.
class RecordReader final : public nlohmann::json_sax<platform::json::Json> {
 public:
  bool null() override { return value(std::nullopt); }
  bool boolean(bool v) override { return value(v); }
  bool number_integer(number_integer_t) override { return value(std::nullopt); }
  bool number_unsigned(number_unsigned_t) override { return value(std::nullopt); }
  bool number_float(number_float_t, const string_t&) override { return value(std::nullopt); }
  bool string(string_t&) override { return value(std::nullopt); }
  bool binary(binary_t&) override { return false; }

  bool start_object(std::size_t) override { return open(Form::Object); }
  bool start_array(std::size_t) override { return open(Form::Array); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& k) override {
    if (depth_ == 1 && k == kKey) {
      if (++count_ > 1) return false;  // the key written twice
      want_flag_ = true;
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

  [[nodiscard]] std::optional<Settings> result() const {
    if (count_ != 1 || !flag_) return std::nullopt;
    return Settings{*flag_};
  }

 private:
  enum class Form { None, Object, Array };

  // A value that sits directly in the record: the key's value in the object form, an element in
  // the array form. `flag` holds it when it is a boolean.
  bool record_value(std::optional<bool> flag) {
    if (form_ == Form::Object) {
      if (!want_flag_) return true;  // another key's value: skipped
      want_flag_ = false;
    } else if (++count_ > 1) {
      return false;  // more than one element
    }
    if (!flag) return false;  // a value of another type
    flag_ = flag;
    return true;
  }

  bool value(std::optional<bool> flag) {
    if (depth_ == 0) return false;  // a bare scalar is not a record
    return depth_ == 1 ? record_value(flag) : true;
  }

  bool open(Form form) {
    if (depth_ == 0) {
      form_ = form;
    } else if (depth_ == 1 && !record_value(std::nullopt)) {
      return false;
    }
    if (depth_ >= kMaxDepth) return false;
    ++depth_;
    return true;
  }

  bool close() {
    --depth_;
    return true;
  }

  Form form_ = Form::None;
  std::size_t depth_ = 0;
  std::size_t count_ = 0;
  bool want_flag_ = false;
  std::optional<bool> flag_;
};

}  // namespace

std::optional<Settings> parse(std::string_view bytes) {
  // Only white space may come before the record. This also refuses a byte-order mark, which
  // the JSON library would otherwise skip.
  std::size_t start = 0;
  while (start < bytes.size() && is_json_space(bytes[start])) ++start;
  if (start == bytes.size() || (bytes[start] != '{' && bytes[start] != '[')) return std::nullopt;
  // The JSON library may take a NUL byte for the end of input; raw NUL is never JSON.
  if (bytes.find('\0') != std::string_view::npos) return std::nullopt;

  RecordReader reader;
  try {
    const bool accepted =
        platform::json::Json::sax_parse(bytes.begin(), bytes.end(), &reader,
                                        platform::json::Json::input_format_t::json,
                                        /*strict=*/true, /*ignore_comments=*/false);
    if (!accepted) return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;  // only allocation can throw here
  }
  return reader.result();
}

Settings load(const std::filesystem::path& config_dir) {
  const auto bytes = platform::read_small_file(config_dir / kFileName, kMaxFileBytes);
  if (!bytes || !bytes.value()) return Settings{};
  return parse(*bytes.value()).value_or(Settings{});
}

std::string serialize(const Settings& settings) {
  std::string text = "{\n  \"";
  text.append(kKey);
  text.append("\": ");
  text.append(settings.keep_in_background ? "true" : "false");
  text.append("\n}");
  return text;
}

platform::Result<void> save(const std::filesystem::path& config_dir, const Settings& settings) {
  const platform::Error failed{std::string(kSaveFailed)};

  std::error_code ec;
  std::filesystem::create_directories(config_dir, ec);
  if (ec || !std::filesystem::is_directory(config_dir, ec)) return failed;

  if (!platform::write_file_atomically(config_dir / kFileName, serialize(settings), 0600)) return failed;
  return {};
}

}  // namespace vemra::settings
