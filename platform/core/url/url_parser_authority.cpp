// The basic URL parser: the relative, authority, host and port states.
#include <array>
#include <cstdint>
#include <string>
#include <utility>

#include "url_parser.hpp"

namespace platform::url::detail {
namespace {

// The code points the host state looks at; all others are appended to buffer as they are.
constexpr std::array<bool, 256> kHostStateCodePoints = [] {
  std::array<bool, 256> table{};
  for (unsigned char c : std::string_view(":/?#\\[]")) table[c] = true;
  return table;
}();

}  // namespace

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
    if (!kHostStateCodePoints[static_cast<unsigned char>(next)]) continue;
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

}  // namespace platform::url::detail
