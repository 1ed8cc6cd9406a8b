// The basic URL parser: entry points, the state machine loop and the scheme states.
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "url_parser.hpp"

namespace platform::url {
namespace detail {
namespace {

// https://infra.spec.whatwg.org/#c0-control-or-space
constexpr bool is_c0_control_or_space(unsigned char c) { return c <= 0x20; }
// https://infra.spec.whatwg.org/#ascii-tab-or-newline
constexpr bool is_ascii_tab_or_newline(unsigned char c) {
  return c == 0x09 || c == 0x0A || c == 0x0D;
}

}  // namespace

std::string_view prepare_input(std::string_view input, std::string& storage) {
  // Eight bytes at a time: a byte is non-ASCII when its top bit is set, and a word holds a
  // byte b when word ^ (b * 0x01..01) has a zero byte.
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kHighs = 0x8080808080808080u;
  auto has_zero_byte = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  std::uint64_t all_bits = 0;
  std::uint64_t tab_or_newline = 0;
  std::size_t i = 0;
  for (; i + 8 <= input.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, input.data() + i, 8);
    all_bits |= word;
    tab_or_newline |= has_zero_byte(word ^ (kOnes * 0x09)) | has_zero_byte(word ^ (kOnes * 0x0A)) |
                      has_zero_byte(word ^ (kOnes * 0x0D));
  }
  if (i < input.size()) {
    // The tail, zero-padded: a zero byte is neither non-ASCII nor a tab or newline.
    std::uint64_t word = 0;
    std::memcpy(&word, input.data() + i, input.size() - i);
    all_bits |= word;
    tab_or_newline |= has_zero_byte(word ^ (kOnes * 0x09)) | has_zero_byte(word ^ (kOnes * 0x0A)) |
                      has_zero_byte(word ^ (kOnes * 0x0D));
  }
  const bool has_tab_or_newline = tab_or_newline != 0;
  const bool has_non_ascii = (all_bits & kHighs) != 0;
  if (has_tab_or_newline) {
    storage.reserve(input.size());
    for (char c : input) {
      if (!is_ascii_tab_or_newline(static_cast<unsigned char>(c))) storage.push_back(c);
    }
    input = storage;
  }
  // NOTE: the input is a byte string; it is read as UTF-8 with replacement, as if it had been
  //       decoded into the scalar value string the standard starts from.
  if (has_non_ascii && !is_valid_utf8(input)) {
    storage = utf8_with_replacement(input);
    input = storage;
  }
  return input;
}

bool Parser::run() {
  // 9. Keep running the following state machine by switching on state. If after a run pointer
  //    points to the EOF code point, go to the next step. Otherwise, increase pointer by 1 and
  //    continue with the state machine.
  const auto end = static_cast<std::ptrdiff_t>(input.size());
  for (;;) {
    Step step = Step::Continue;
    switch (state) {
      case State::SchemeStart: step = scheme_start_state(); break;
      case State::Scheme: step = scheme_state(); break;
      case State::NoScheme: step = no_scheme_state(); break;
      case State::SpecialRelativeOrAuthority: step = special_relative_or_authority_state(); break;
      case State::PathOrAuthority: step = path_or_authority_state(); break;
      case State::Relative: step = relative_state(); break;
      case State::RelativeSlash: step = relative_slash_state(); break;
      case State::SpecialAuthoritySlashes: step = special_authority_slashes_state(); break;
      case State::SpecialAuthorityIgnoreSlashes:
        step = special_authority_ignore_slashes_state();
        break;
      case State::Authority: step = authority_state(); break;
      case State::Host:
      case State::Hostname: step = host_state(); break;
      case State::Port: step = port_state(); break;
      case State::File: step = file_state(); break;
      case State::FileSlash: step = file_slash_state(); break;
      case State::FileHost: step = file_host_state(); break;
      case State::PathStart: step = path_start_state(); break;
      case State::Path: step = path_state(); break;
      case State::OpaquePath: step = opaque_path_state(); break;
      case State::Query: step = query_state(); break;
      case State::Fragment: step = fragment_state(); break;
    }
    if (step == Step::Failure) return false;
    if (step == Step::Return) return true;
    if (pointer >= end) break;
    ++pointer;
  }
  // 10. Return url.
  return true;
}

// https://url.spec.whatwg.org/#scheme-start-state
Step Parser::scheme_start_state() {
  // 1. If c is an ASCII alpha, append c, lowercased, to buffer, and set state to scheme state.
  if (c() != kEof && is_ascii_alpha(c())) {
    buffer.push_back(ascii_lower(static_cast<char>(c())));
    state = State::Scheme;
  }
  // 2. Otherwise, if state override is not given, set state to no scheme state and decrease
  //    pointer by 1.
  else if (!state_override) {
    state = State::NoScheme;
    --pointer;
  }
  // 3. Otherwise, return failure.
  else {
    return Step::Failure;
  }
  return Step::Continue;
}

// https://url.spec.whatwg.org/#scheme-state
Step Parser::scheme_state() {
  // 1. If c is an ASCII alphanumeric, U+002B (+), U+002D (-), or U+002E (.), append c,
  //    lowercased, to buffer.
  // NOTE: the whole run of such code points is taken at once.
  auto is_scheme_code_point = [](char next) {
    return is_ascii_alphanumeric(next) || next == '+' || next == '-' || next == '.';
  };
  if (c() != kEof && is_scheme_code_point(static_cast<char>(c()))) {
    std::size_t end = static_cast<std::size_t>(pointer);
    while (end < input.size() && is_scheme_code_point(input[end])) ++end;
    std::size_t old_size = buffer.size();
    buffer.append(input.data() + pointer, end - static_cast<std::size_t>(pointer));
    for (std::size_t i = old_size; i < buffer.size(); ++i) buffer[i] = ascii_lower(buffer[i]);
    pointer = static_cast<std::ptrdiff_t>(end) - 1;
    return Step::Continue;
  }
  // 2. Otherwise, if c is U+003A (:), then:
  if (c() == ':') {
    // 1. If state override is given, then:
    if (state_override) {
      bool buffer_special = is_special_scheme(buffer);
      // 1. If url's scheme is a special scheme and buffer is not a special scheme, then return.
      if (special() && !buffer_special) return Step::Return;
      // 2. If url's scheme is not a special scheme and buffer is a special scheme, then return.
      if (!special() && buffer_special) return Step::Return;
      // 3. If url includes credentials or has a non-null port, and buffer is "file", then
      //    return.
      if ((url.includes_credentials() || url.port) && buffer == "file") return Step::Return;
      // 4. If url's scheme is "file" and its host is an empty host, then return.
      if (url_file && url.host && std::holds_alternative<EmptyHost>(*url.host)) {
        return Step::Return;
      }
    }
    // 2. Set url's scheme to buffer.
    url.scheme = std::move(buffer);
    scheme_changed();
    // 3. If state override is given, then:
    if (state_override) {
      // 1. If url's port is url's scheme's default port, then set url's port to null.
      if (url.port && url.port == default_port(url.scheme)) url.port.reset();
      // 2. Return.
      return Step::Return;
    }
    // 4. Set buffer to the empty string.
    buffer.clear();
    // 5. If url's scheme is "file", then: (validation error if remaining does not start with
    //    "//"); set state to file state.
    if (url_file) {
      state = State::File;
    }
    // 6. Otherwise, if url is special, base is non-null, and base's scheme is url's scheme:
    //    assert base is special; set state to special relative or authority state.
    else if (special() && base && base->scheme == url.scheme) {
      state = State::SpecialRelativeOrAuthority;
    }
    // 7. Otherwise, if url is special, set state to special authority slashes state.
    else if (special()) {
      state = State::SpecialAuthoritySlashes;
    }
    // 8. Otherwise, if remaining starts with an U+002F (/), set state to path or authority
    //    state and increase pointer by 1.
    else if (remaining().starts_with('/')) {
      state = State::PathOrAuthority;
      ++pointer;
    }
    // 9. Otherwise, set url's path to the empty string and set state to opaque path state.
    else {
      url.path = std::string{};
      state = State::OpaquePath;
    }
    return Step::Continue;
  }
  // 3. Otherwise, if state override is not given, set buffer to the empty string, state to no
  //    scheme state, and start over (from the first code point in input).
  if (!state_override) {
    buffer.clear();
    state = State::NoScheme;
    pointer = -1;
    return Step::Continue;
  }
  // 4. Otherwise, return failure.
  return Step::Failure;
}

// https://url.spec.whatwg.org/#no-scheme-state
Step Parser::no_scheme_state() {
  // 1. If base is null, or base has an opaque path and c is not U+0023 (#),
  //    missing-scheme-non-relative-URL validation error, return failure.
  if (!base || (base->has_opaque_path() && c() != '#')) return Step::Failure;
  // 2. Otherwise, if base has an opaque path and c is U+0023 (#), set url's scheme to base's
  //    scheme, url's path to base's path, url's query to base's query, url's fragment to the
  //    empty string, and set state to fragment state.
  if (base->has_opaque_path() && c() == '#') {
    url.scheme = base->scheme;
    scheme_changed();
    url.path = base->path;
    url.query = base->query;
    url.fragment.emplace();
    state = State::Fragment;
  }
  // 3. Otherwise, if base's scheme is not "file", set state to relative state and decrease
  //    pointer by 1.
  else if (base->scheme != "file") {
    state = State::Relative;
    --pointer;
  }
  // 4. Otherwise, set state to file state and decrease pointer by 1.
  else {
    state = State::File;
    --pointer;
  }
  return Step::Continue;
}

}  // namespace detail

// https://url.spec.whatwg.org/#concept-basic-url-parser (url and state override given)
bool basic_parse(std::string_view input, const Url* base, Url& url, State state_override) {
  // 1. (url is given: leading and trailing C0 control or space are kept.)
  // 2. If input contains any ASCII tab or newline, invalid-URL-unit validation error.
  // 3. Remove all ASCII tab or newline from input.
  std::string storage;
  input = detail::prepare_input(input, storage);
  // 4. Let state be state override if given, or scheme start state otherwise.
  // 5. Set encoding to UTF-8. (Always UTF-8 here.)
  // 6-8. buffer, atSignSeen, insideBrackets, passwordTokenSeen and pointer start out empty,
  //      false and at the first code point.
  detail::Parser parser(input, base, url, state_override, state_override);
  parser.scheme_changed();
  return parser.run();
}

std::optional<Url> basic_parse(std::string_view input, const Url* base) {
  // 1. If url is not given:
  //    1. Set url to a new URL.
  //    2. If input contains any leading or trailing C0 control or space, invalid-URL-unit
  //       validation error.
  //    3. Remove any leading and trailing C0 control or space from input.
  while (!input.empty() && detail::is_c0_control_or_space(input.front())) input.remove_prefix(1);
  while (!input.empty() && detail::is_c0_control_or_space(input.back())) input.remove_suffix(1);
  // 2-3. Remove all ASCII tab or newline from input.
  std::string storage;
  input = detail::prepare_input(input, storage);
  // 4-8. As above, with state set to scheme start state.
  std::optional<Url> url(std::in_place);
  detail::Parser parser(input, base, *url, std::nullopt, State::SchemeStart);
  if (!parser.run()) return std::nullopt;
  return url;
}

// https://url.spec.whatwg.org/#concept-url-parser
std::optional<Url> parse(std::string_view input, const Url* base) {
  // 1. If encoding is not given, set it to UTF-8.
  // 2. Let url be the result of running the basic URL parser on input with base and encoding.
  // 3. If url is failure, return failure.
  // 4. If url's scheme is not "blob", return url.
  // 5-6. (Blob URL entry resolution: no blob URL store here, so the entry stays null.)
  return basic_parse(input, base);
}

std::optional<Url> parse(std::string_view input, std::string_view base) {
  auto base_url = basic_parse(base, nullptr);
  if (!base_url) return std::nullopt;
  return basic_parse(input, &*base_url);
}

bool is_https(std::string_view input) {
  auto parsed = parse(input);
  return parsed && parsed->scheme == "https";
}

}  // namespace platform::url
