// The basic URL parser: entry points, and the scheme, authority, host and port states.
#include <cstdint>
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
  // One branch-free pass (which the compiler vectorises) answers both questions.
  unsigned char tab_or_newline = 0;
  unsigned char all_bits = 0;
  for (char c : input) {
    auto byte = static_cast<unsigned char>(c);
    tab_or_newline |= static_cast<unsigned char>((byte == 0x09) | (byte == 0x0A) | (byte == 0x0D));
    all_bits |= byte;
  }
  const bool has_tab_or_newline = tab_or_newline != 0;
  const bool has_non_ascii = (all_bits & 0x80) != 0;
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

// https://url.spec.whatwg.org/#special-relative-or-authority-state
Step Parser::special_relative_or_authority_state() {
  // 1. If c is U+002F (/) and remaining starts with U+002F (/), then set state to special
  //    authority ignore slashes state and increase pointer by 1.
  if (c() == '/' && remaining().starts_with('/')) {
    state = State::SpecialAuthorityIgnoreSlashes;
    ++pointer;
  }
  // 2. Otherwise, special-scheme-missing-following-solidus validation error, set state to
  //    relative state and decrease pointer by 1.
  else {
    state = State::Relative;
    --pointer;
  }
  return Step::Continue;
}

// https://url.spec.whatwg.org/#path-or-authority-state
Step Parser::path_or_authority_state() {
  // 1. If c is U+002F (/), then set state to authority state.
  if (c() == '/') {
    state = State::Authority;
  }
  // 2. Otherwise, set state to path state, and decrease pointer by 1.
  else {
    state = State::Path;
    --pointer;
  }
  return Step::Continue;
}

// https://url.spec.whatwg.org/#relative-state
Step Parser::relative_state() {
  // 1. Assert: base's scheme is not "file".
  // 2. Set url's scheme to base's scheme.
  url.scheme = base->scheme;
  scheme_changed();
  // 3. If c is U+002F (/), then set state to relative slash state.
  if (c() == '/') {
    state = State::RelativeSlash;
  }
  // 4. Otherwise, if url is special and c is U+005C (\), invalid-reverse-solidus validation
  //    error, set state to relative slash state.
  else if (special() && c() == '\\') {
    state = State::RelativeSlash;
  }
  // 5. Otherwise:
  else {
    // 1. Set url's username to base's username, url's password to base's password, url's host
    //    to base's host, url's port to base's port, url's path to a clone of base's path, and
    //    url's query to base's query.
    url.username = base->username;
    url.password = base->password;
    url.host = base->host;
    url.port = base->port;
    url.path = base->path;
    url.query = base->query;
    // 2. If c is U+003F (?), then set url's query to the empty string, and state to query
    //    state.
    if (c() == '?') {
      url.query.emplace();
      state = State::Query;
    }
    // 3. Otherwise, if c is U+0023 (#), set url's fragment to the empty string and state to
    //    fragment state.
    else if (c() == '#') {
      url.fragment.emplace();
      state = State::Fragment;
    }
    // 4. Otherwise, if c is not the EOF code point: set url's query to null, shorten url's
    //    path, set state to path state and decrease pointer by 1.
    else if (c() != kEof) {
      url.query.reset();
      shorten_path(url);
      state = State::Path;
      --pointer;
    }
  }
  return Step::Continue;
}

// https://url.spec.whatwg.org/#relative-slash-state
Step Parser::relative_slash_state() {
  // 1. If url is special and c is U+002F (/) or U+005C (\), then: (validation error for \);
  //    set state to special authority ignore slashes state.
  if (special() && (c() == '/' || c() == '\\')) {
    state = State::SpecialAuthorityIgnoreSlashes;
  }
  // 2. Otherwise, if c is U+002F (/), then set state to authority state.
  else if (c() == '/') {
    state = State::Authority;
  }
  // 3. Otherwise, set url's username to base's username, url's password to base's password,
  //    url's host to base's host, url's port to base's port, state to path state, and then,
  //    decrease pointer by 1.
  else {
    url.username = base->username;
    url.password = base->password;
    url.host = base->host;
    url.port = base->port;
    state = State::Path;
    --pointer;
  }
  return Step::Continue;
}

// https://url.spec.whatwg.org/#special-authority-slashes-state
Step Parser::special_authority_slashes_state() {
  // 1. If c is U+002F (/) and remaining starts with U+002F (/), then set state to special
  //    authority ignore slashes state and increase pointer by 1.
  if (c() == '/' && remaining().starts_with('/')) {
    state = State::SpecialAuthorityIgnoreSlashes;
    ++pointer;
  }
  // 2. Otherwise, special-scheme-missing-following-solidus validation error, set state to
  //    special authority ignore slashes state and decrease pointer by 1.
  else {
    state = State::SpecialAuthorityIgnoreSlashes;
    --pointer;
  }
  return Step::Continue;
}

// https://url.spec.whatwg.org/#special-authority-ignore-slashes-state
Step Parser::special_authority_ignore_slashes_state() {
  // 1. If c is neither U+002F (/) nor U+005C (\), then set state to authority state and
  //    decrease pointer by 1.
  if (c() != '/' && c() != '\\') {
    state = State::Authority;
    --pointer;
  }
  // 2. Otherwise, special-scheme-missing-following-solidus validation error.
  return Step::Continue;
}

// https://url.spec.whatwg.org/#authority-state
Step Parser::authority_state() {
  // 1. If c is U+0040 (@), then:
  if (c() == '@') {
    // 1. Invalid-credentials validation error.
    // 2. If atSignSeen is true, then prepend "%40" to buffer.
    if (at_sign_seen) buffer.insert(0, "%40");
    // 3. Set atSignSeen to true.
    at_sign_seen = true;
    // 4. For each codePoint in buffer:
    for (char code_point : buffer) {
      // 1. If codePoint is U+003A (:) and passwordTokenSeen is false, then set
      //    passwordTokenSeen to true and continue.
      if (code_point == ':' && !password_token_seen) {
        password_token_seen = true;
        continue;
      }
      // 2. Let encodedCodePoints be the result of running UTF-8 percent-encode codePoint using
      //    the userinfo percent-encode set.
      // 3. If passwordTokenSeen is true, then append encodedCodePoints to url's password.
      // 4. Otherwise, append encodedCodePoints to url's username.
      append_percent_encoded(password_token_seen ? url.password : url.username,
                             static_cast<unsigned char>(code_point), EncodeSet::Userinfo);
    }
    // 5. Set buffer to the empty string.
    buffer.clear();
    return Step::Continue;
  }
  // 2. Otherwise, if one of the following is true: c is the EOF code point, U+002F (/), U+003F
  //    (?), or U+0023 (#); url is special and c is U+005C (\), then:
  if (c() == kEof || c() == '/' || c() == '?' || c() == '#' || (special() && c() == '\\')) {
    // 1. If atSignSeen is true and buffer is the empty string, host-missing validation error,
    //    return failure.
    if (at_sign_seen && buffer.empty()) return Step::Failure;
    // 2. Decrease pointer by buffer's code point length + 1, set buffer to the empty string,
    //    and set state to host state.
    // NOTE: buffer holds the input's bytes unchanged, so its byte length is the distance back.
    pointer -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
    buffer.clear();
    state = State::Host;
    return Step::Continue;
  }
  // 3. Otherwise, append c to buffer.
  // NOTE: the run of code points that none of the steps above treat specially is appended in
  //       one go.
  std::size_t end = static_cast<std::size_t>(pointer) + 1;
  while (end < input.size()) {
    char next = input[end];
    if (next == '@' || next == '/' || next == '?' || next == '#' || next == '\\') break;
    ++end;
  }
  buffer.append(input.data() + pointer, end - static_cast<std::size_t>(pointer));
  pointer = static_cast<std::ptrdiff_t>(end) - 1;
  return Step::Continue;
}

// https://url.spec.whatwg.org/#host-state
Step Parser::host_state() {
  // 1. If state override is given and url's scheme is "file", then decrease pointer by 1 and
  //    set state to file host state.
  if (state_override && url_file) {
    --pointer;
    state = State::FileHost;
    return Step::Continue;
  }
  // 2. Otherwise, if c is U+003A (:) and insideBrackets is false, then:
  if (c() == ':' && !inside_brackets) {
    // 1. If buffer is the empty string, host-missing validation error, return failure.
    if (buffer.empty()) return Step::Failure;
    // 2. If state override is given and state override is hostname state, then return failure.
    if (state_override == State::Hostname) return Step::Failure;
    // 3. Let host be the result of host parsing buffer with url is not special.
    // 4. If host is failure, then return failure.
    auto host = parse_host(buffer, !special());
    if (!host) return Step::Failure;
    // 5. Set url's host to host, buffer to the empty string, and state to port state.
    url.host = std::move(*host);
    buffer.clear();
    state = State::Port;
    return Step::Continue;
  }
  // 3. Otherwise, if one of the following is true: c is the EOF code point, U+002F (/), U+003F
  //    (?), or U+0023 (#); url is special and c is U+005C (\), then decrease pointer by 1, and:
  if (c() == kEof || c() == '/' || c() == '?' || c() == '#' || (special() && c() == '\\')) {
    --pointer;
    // 1. If url is special and buffer is the empty string, host-missing validation error,
    //    return failure.
    if (special() && buffer.empty()) return Step::Failure;
    // 2. Otherwise, if state override is given, buffer is the empty string, and either url
    //    includes credentials or url's port is non-null, return.
    if (state_override && buffer.empty() && (url.includes_credentials() || url.port)) {
      return Step::Return;
    }
    // 3. Let host be the result of host parsing buffer with url is not special.
    // 4. If host is failure, then return failure.
    // NOTE: for a non-special URL an empty buffer is the empty host; the opaque-host parser
    //       would return the empty string for it, which is the same thing.
    std::optional<Host> host;
    if (buffer.empty()) {
      host = EmptyHost{};
    } else {
      host = parse_host(buffer, !special());
    }
    if (!host) return Step::Failure;
    // 5. Set url's host to host, buffer to the empty string, and state to path start state.
    url.host = std::move(*host);
    buffer.clear();
    state = State::PathStart;
    // 6. If state override is given, then return.
    if (state_override) return Step::Return;
    return Step::Continue;
  }
  // 4. Otherwise:
  //    1. If c is U+005B ([), then set insideBrackets to true.
  //    2. If c is U+005D (]), then set insideBrackets to false.
  //    3. Append c to buffer.
  // NOTE: code points that none of the steps above look at are appended as a run.
  //    The code point at pointer is never one that ends the run: steps 2 and 3 took those.
  const bool is_special = special();
  std::size_t end = static_cast<std::size_t>(pointer);
  for (; end < input.size(); ++end) {
    char next = input[end];
    if ((next == ':' && !inside_brackets) || next == '/' || next == '?' || next == '#' ||
        (is_special && next == '\\')) {
      break;
    }
    if (next == '[') inside_brackets = true;
    if (next == ']') inside_brackets = false;
  }
  buffer.append(input.data() + pointer, end - static_cast<std::size_t>(pointer));
  pointer = static_cast<std::ptrdiff_t>(end) - 1;
  return Step::Continue;
}

// https://url.spec.whatwg.org/#port-state
Step Parser::port_state() {
  // 1. If c is an ASCII digit, append c to buffer.
  if (c() != kEof && is_ascii_digit(c())) {
    buffer.push_back(static_cast<char>(c()));
    return Step::Continue;
  }
  // 2. Otherwise, if one of the following is true: c is the EOF code point, U+002F (/), U+003F
  //    (?), or U+0023 (#); url is special and c is U+005C (\); state override is given, then:
  if (c() == kEof || c() == '/' || c() == '?' || c() == '#' || (special() && c() == '\\') ||
      state_override) {
    // 1. If buffer is not the empty string:
    if (!buffer.empty()) {
      // 1. Let port be the mathematical integer value that is represented by buffer in
      //    radix-10 using ASCII digits for digits with values 0 through 9.
      // NOTE: the value saturates just past the limit, so any number of digits is safe.
      std::uint32_t port = 0;
      for (char digit : buffer) {
        port = port * 10 + static_cast<std::uint32_t>(digit - '0');
        if (port > 0xFFFF) break;
      }
      // 2. If port is greater than 2^16 − 1, port-out-of-range validation error, return
      //    failure.
      if (port > 0xFFFF) return Step::Failure;
      // 3. Set url's port to null, if port is url's scheme's default port; otherwise to port.
      if (default_port(url.scheme) == port) {
        url.port.reset();
      } else {
        url.port = static_cast<std::uint16_t>(port);
      }
      // 4. Set buffer to the empty string.
      buffer.clear();
      // 5. If state override is given, then return.
      if (state_override) return Step::Return;
    }
    // 2. If state override is given, then return failure.
    if (state_override) return Step::Failure;
    // 3. Set state to path start state and decrease pointer by 1.
    state = State::PathStart;
    --pointer;
    return Step::Continue;
  }
  // 3. Otherwise, port-invalid validation error, return failure.
  return Step::Failure;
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

}  // namespace platform::url
