#pragma once
// The basic URL parser's state machine, one member function per state: url_parser.cpp has the
// loop and the scheme states, url_parser_authority.cpp the relative, authority, host and port
// states, url_parser_path.cpp the file, path, query and fragment states.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "url_internal.hpp"

namespace platform::url::detail {

// What a state's steps ask for once they are done.
enum class Step {
  Continue,  // move the pointer on and run the (possibly new) state
  Return,    // "return": the algorithm ends without failure (state override runs)
  Failure,   // "return failure"
};

constexpr int kEof = -1;

struct Parser {
  Parser(std::string_view input, const Url* base, Url& url, std::optional<State> state_override,
         State state)
      : input(input), base(base), url(url), state_override(state_override), state(state) {}

  std::string_view input;
  const Url* base;
  Url& url;
  std::optional<State> state_override;

  State state;
  std::string buffer;
  bool at_sign_seen = false;
  bool inside_brackets = false;
  bool password_token_seen = false;
  std::ptrdiff_t pointer = 0;
  // Whether url's scheme is special / is "file", kept up to date by scheme_changed(): the
  // states ask on nearly every code point.
  bool url_special = false;
  bool url_file = false;

  // The code point at pointer, or kEof past the end.
  [[nodiscard]] int c() const {
    return pointer < static_cast<std::ptrdiff_t>(input.size())
               ? static_cast<unsigned char>(input[pointer])
               : kEof;
  }
  // https://url.spec.whatwg.org/#remaining: the input after c.
  [[nodiscard]] std::string_view remaining() const {
    auto next = static_cast<std::size_t>(pointer + 1);
    return next < input.size() ? input.substr(next) : std::string_view{};
  }
  [[nodiscard]] bool special() const { return url_special; }
  void scheme_changed() {
    url_special = is_special_scheme(url.scheme);
    url_file = url.scheme == "file";
  }
  [[nodiscard]] std::vector<std::string>& segments() { return std::get<0>(url.path); }

  [[nodiscard]] bool run();

  Step scheme_start_state();
  Step scheme_state();
  Step no_scheme_state();
  Step special_relative_or_authority_state();
  Step path_or_authority_state();
  Step relative_state();
  Step relative_slash_state();
  Step special_authority_slashes_state();
  Step special_authority_ignore_slashes_state();
  Step authority_state();
  Step host_state();
  Step port_state();
  Step file_state();
  Step file_slash_state();
  Step file_host_state();
  Step path_start_state();
  Step path_state();
  Step opaque_path_state();
  Step query_state();
  Step fragment_state();
};

// Removes ASCII tab or newline from input and reads it as UTF-8 with replacement; `storage`
// holds the result when it differs from `input`.
std::string_view prepare_input(std::string_view input, std::string& storage);

// https://url.spec.whatwg.org/#shorten-a-urls-path
void shorten_path(Url& url);
// https://url.spec.whatwg.org/#windows-drive-letter
bool is_windows_drive_letter(std::string_view input);
bool is_normalized_windows_drive_letter(std::string_view input);
// https://url.spec.whatwg.org/#start-with-a-windows-drive-letter
bool starts_with_windows_drive_letter(std::string_view input);

}  // namespace platform::url::detail
