// The basic URL parser: file, path, query and fragment states.
#include <array>
#include <string>
#include <utility>

#include "url_parser.hpp"

namespace platform::url::detail {
namespace {

// https://url.spec.whatwg.org/#single-dot-path-segment
bool is_single_dot_segment(std::string_view s) {
  return s == "." || (s.size() == 3 && s[0] == '%' && s[1] == '2' && (s[2] | 0x20) == 'e');
}

// https://url.spec.whatwg.org/#double-dot-path-segment
bool is_double_dot_segment(std::string_view s) {
  auto is_dot = [](std::string_view part) {
    return part == "." || (part.size() == 3 && part[0] == '%' && part[1] == '2' &&
                           (part[2] | 0x20) == 'e');
  };
  switch (s.size()) {
    case 2: return s == "..";
    case 4: return (is_dot(s.substr(0, 1)) && is_dot(s.substr(1))) ||
                   (is_dot(s.substr(0, 3)) && is_dot(s.substr(3)));
    case 6: return is_dot(s.substr(0, 3)) && is_dot(s.substr(3));
    default: return false;
  }
}

// The code points the path state looks at; all others only get percent-encoded.
constexpr std::array<bool, 256> kPathStateCodePoints = [] {
  std::array<bool, 256> table{};
  for (unsigned char c : std::string_view("/\\?#")) table[c] = true;
  return table;
}();

}  // namespace

bool is_windows_drive_letter(std::string_view input) {
  return input.size() == 2 && is_ascii_alpha(input[0]) && (input[1] == ':' || input[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view input) {
  return input.size() == 2 && is_ascii_alpha(input[0]) && input[1] == ':';
}

bool starts_with_windows_drive_letter(std::string_view input) {
  // 1. Its length is greater than or equal to 2.
  // 2. Its first two code points are a Windows drive letter.
  // 3. Its length is 2 or its third code point is U+002F (/), U+005C (\), U+003F (?), or
  //    U+0023 (#).
  return input.size() >= 2 && is_windows_drive_letter(input.substr(0, 2)) &&
         (input.size() == 2 || input[2] == '/' || input[2] == '\\' || input[2] == '?' ||
          input[2] == '#');
}

void shorten_path(Url& url) {
  // 1. Assert: url does not have an opaque path.
  // 2. Let path be url's path.
  auto& path = std::get<0>(url.path);
  // 3. If url's scheme is "file", path's size is 1, and path[0] is a normalized Windows drive
  //    letter, then return.
  if (url.scheme == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) {
    return;
  }
  // 4. Remove path's last item, if any.
  if (!path.empty()) path.pop_back();
}

// https://url.spec.whatwg.org/#file-state
Step Parser::file_state() {
  // 1. Set url's scheme to "file".
  url.scheme = "file";
  scheme_changed();
  // 2. Set url's host to the empty string.
  url.host = EmptyHost{};
  // 3. If c is U+002F (/) or U+005C (\), then: (validation error for \); set state to file
  //    slash state.
  if (c() == '/' || c() == '\\') {
    state = State::FileSlash;
  }
  // 4. Otherwise, if base is non-null and base's scheme is "file":
  else if (base && base->scheme == "file") {
    // 1. Set url's host to base's host, url's path to a clone of base's path, and url's query
    //    to base's query.
    url.host = base->host;
    url.path = base->path;
    url.query = base->query;
    // 2. If c is U+003F (?), then set url's query to the empty string and state to query state.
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
    // 4. Otherwise, if c is not the EOF code point:
    else if (c() != kEof) {
      // 1. Set url's query to null.
      url.query.reset();
      // 2. If the code point substring from pointer to the end of input does not start with a
      //    Windows drive letter, then shorten url's path.
      if (!starts_with_windows_drive_letter(input.substr(pointer))) {
        shorten_path(url);
      }
      // 3. Otherwise: (validation error); set url's path to « ».
      else {
        segments().clear();
      }
      // 4. Set state to path state and decrease pointer by 1.
      state = State::Path;
      --pointer;
    }
  }
  // 5. Otherwise, set state to path state, and decrease pointer by 1.
  else {
    state = State::Path;
    --pointer;
  }
  return Step::Continue;
}

// https://url.spec.whatwg.org/#file-slash-state
Step Parser::file_slash_state() {
  // 1. If c is U+002F (/) or U+005C (\), then: (validation error for \); set state to file
  //    host state.
  if (c() == '/' || c() == '\\') {
    state = State::FileHost;
    return Step::Continue;
  }
  // 2. Otherwise:
  //    1. If base is non-null and base's scheme is "file", then:
  if (base && base->scheme == "file") {
    // 1. Set url's host to base's host.
    url.host = base->host;
    // 2. If the code point substring from pointer to the end of input does not start with a
    //    Windows drive letter and base's path[0] is a normalized Windows drive letter, then
    //    append base's path[0] to url's path.
    const auto& base_path = std::get<0>(base->path);
    if (!starts_with_windows_drive_letter(input.substr(pointer)) && !base_path.empty() &&
        is_normalized_windows_drive_letter(base_path[0])) {
      segments().push_back(base_path[0]);
    }
  }
  //    2. Set state to path state, and decrease pointer by 1.
  state = State::Path;
  --pointer;
  return Step::Continue;
}

// https://url.spec.whatwg.org/#file-host-state
Step Parser::file_host_state() {
  // 1. If c is the EOF code point, U+002F (/), U+005C (\), U+003F (?), or U+0023 (#), then
  //    decrease pointer by 1 and then:
  if (c() == kEof || c() == '/' || c() == '\\' || c() == '?' || c() == '#') {
    --pointer;
    // 1. If state override is not given and buffer is a Windows drive letter,
    //    file-invalid-Windows-drive-letter-host validation error, set state to path state.
    //    (buffer is not reset here and instead used in the path state.)
    if (!state_override && is_windows_drive_letter(buffer)) {
      state = State::Path;
    }
    // 2. Otherwise, if buffer is the empty string, then:
    else if (buffer.empty()) {
      // 1. Set url's host to the empty string.
      url.host = EmptyHost{};
      // 2. If state override is given, then return.
      if (state_override) return Step::Return;
      // 3. Set state to path start state.
      state = State::PathStart;
    }
    // 3. Otherwise, run these steps:
    else {
      // 1. Let host be the result of host parsing buffer with url is not special.
      // 2. If host is failure, then return failure.
      auto host = parse_host(buffer, !special());
      if (!host) return Step::Failure;
      // 3. If host is "localhost", then set host to the empty string.
      if (auto* domain = std::get_if<Domain>(&*host); domain && domain->value == "localhost") {
        host = EmptyHost{};
      }
      // 4. Set url's host to host.
      url.host = std::move(*host);
      // 5. If state override is given, then return.
      if (state_override) return Step::Return;
      // 6. Set buffer to the empty string and state to path start state.
      buffer.clear();
      state = State::PathStart;
    }
    return Step::Continue;
  }
  // 2. Otherwise, append c to buffer.
  buffer.push_back(static_cast<char>(c()));
  return Step::Continue;
}

// https://url.spec.whatwg.org/#path-start-state
Step Parser::path_start_state() {
  // 1. If url is special, then:
  if (special()) {
    // 1. Set state to path state.
    state = State::Path;
    // 2. If c is neither U+002F (/) nor U+005C (\), then decrease pointer by 1.
    if (c() != '/' && c() != '\\') --pointer;
  }
  // 2. Otherwise, if state override is not given and c is U+003F (?), set url's query to the
  //    empty string and state to query state.
  else if (!state_override && c() == '?') {
    url.query.emplace();
    state = State::Query;
  }
  // 3. Otherwise, if state override is not given and c is U+0023 (#), set url's fragment to the
  //    empty string and state to fragment state.
  else if (!state_override && c() == '#') {
    url.fragment.emplace();
    state = State::Fragment;
  }
  // 4. Otherwise, if c is not the EOF code point: set state to path state; if c is not U+002F
  //    (/), then decrease pointer by 1.
  else if (c() != kEof) {
    state = State::Path;
    if (c() != '/') --pointer;
  }
  // 5. Otherwise, if state override is given and url's host is null, append the empty string
  //    to url's path.
  else if (state_override && !url.host) {
    segments().emplace_back();
  }
  return Step::Continue;
}

// https://url.spec.whatwg.org/#path-state
Step Parser::path_state() {
  const bool is_special = special();
  // 1. If one of the following is true: c is the EOF code point or U+002F (/); url is special
  //    and c is U+005C (\); state override is not given and c is U+003F (?) or U+0023 (#), then:
  if (c() == kEof || c() == '/' || (is_special && c() == '\\') ||
      (!state_override && (c() == '?' || c() == '#'))) {
    const bool slash = c() == '/' || (is_special && c() == '\\');
    // 1. If url is special and c is U+005C (\), invalid-reverse-solidus validation error.
    // 2. If buffer is a double-dot URL path segment, then:
    if (is_double_dot_segment(buffer)) {
      // 1. Shorten url's path.
      shorten_path(url);
      // 2. If neither c is U+002F (/), nor url is special and c is U+005C (\), append the
      //    empty string to url's path.
      if (!slash) segments().emplace_back();
    }
    // 3. Otherwise, if buffer is a single-dot URL path segment and if neither c is U+002F (/),
    //    nor url is special and c is U+005C (\), append the empty string to url's path.
    else if (is_single_dot_segment(buffer)) {
      if (!slash) segments().emplace_back();
    }
    // 4. Otherwise, if buffer is not a single-dot URL path segment, then:
    else {
      // 1. If url's scheme is "file", url's path is empty, and buffer is a Windows drive
      //    letter, then replace the second code point in buffer with U+003A (:).
      if (url_file && segments().empty() && is_windows_drive_letter(buffer)) {
        buffer[1] = ':';
      }
      // 2. Append buffer to url's path.
      // NOTE: room for a few segments up front saves the vector's first regrowths.
      auto& path = segments();
      if (path.capacity() == 0) path.reserve(4);
      path.push_back(std::move(buffer));
    }
    // 5. Set buffer to the empty string.
    buffer.clear();
    // 6. If c is U+003F (?), then set url's query to the empty string and state to query state.
    if (c() == '?') {
      url.query.emplace();
      state = State::Query;
    }
    // 7. If c is U+0023 (#), then set url's fragment to the empty string and state to fragment
    //    state.
    if (c() == '#') {
      url.fragment.emplace();
      state = State::Fragment;
    }
    return Step::Continue;
  }
  // 2. Otherwise, run these steps:
  //    1-2. (Validation errors for code points that are not URL code points, and for "%" not
  //         followed by two ASCII hex digits.)
  //    3. UTF-8 percent-encode c using the path percent-encode set and append the result to
  //       buffer.
  // NOTE: done for the whole run of code points up to the next one that step 1 looks at.
  std::size_t end = static_cast<std::size_t>(pointer) + 1;
  for (; end < input.size(); ++end) {
    char next = input[end];
    if (!kPathStateCodePoints[static_cast<unsigned char>(next)]) continue;
    if (next == '/' || (is_special && next == '\\') ||
        (!state_override && (next == '?' || next == '#'))) {
      break;
    }
  }
  append_percent_encoded(buffer, input.substr(pointer, end - pointer), EncodeSet::Path);
  pointer = static_cast<std::ptrdiff_t>(end) - 1;
  return Step::Continue;
}

// https://url.spec.whatwg.org/#cannot-be-a-base-url-path-state
Step Parser::opaque_path_state() {
  auto& path = std::get<1>(url.path);
  // 1. If c is U+003F (?), then set url's query to the empty string and state to query state.
  if (c() == '?') {
    url.query.emplace();
    state = State::Query;
  }
  // 2. Otherwise, if c is U+0023 (#), then set url's fragment to the empty string and state to
  //    fragment state.
  else if (c() == '#') {
    url.fragment.emplace();
    state = State::Fragment;
  }
  // 3. Otherwise, if c is U+0020 SPACE:
  else if (c() == ' ') {
    // 1. If remaining starts with U+003F (?) or U+0023 (#), then append "%20" to url's path.
    if (remaining().starts_with('?') || remaining().starts_with('#')) {
      path += "%20";
    }
    // 2. Otherwise, append U+0020 SPACE to url's path.
    else {
      path.push_back(' ');
    }
  }
  // 4. Otherwise, if c is not the EOF code point:
  //    1-2. (Validation errors.)
  //    3. UTF-8 percent-encode c using the C0 control percent-encode set and append the result
  //       to url's path.
  // NOTE: done for the whole run of code points that are none of the above.
  else if (c() != kEof) {
    std::size_t end = static_cast<std::size_t>(pointer) + 1;
    while (end < input.size() && input[end] != '?' && input[end] != '#' && input[end] != ' ') {
      ++end;
    }
    append_percent_encoded(path, input.substr(pointer, end - pointer), EncodeSet::C0Control);
    pointer = static_cast<std::ptrdiff_t>(end) - 1;
  }
  return Step::Continue;
}

// https://url.spec.whatwg.org/#query-state
Step Parser::query_state() {
  // 1. If encoding is not UTF-8 and ... (encoding is always UTF-8 here.)
  // 2. If one of the following is true: state override is not given and c is U+0023 (#); c is
  //    the EOF code point, then:
  //    1. Let queryPercentEncodeSet be the special-query percent-encode set if url is special;
  //       otherwise the query percent-encode set.
  //    2. Percent-encode after encoding, with encoding, buffer, and queryPercentEncodeSet, and
  //       append the result to url's query.
  //    3. Set buffer to the empty string.
  //    4. If c is U+0023 (#), then set url's fragment to the empty string and state to
  //       fragment state.
  // 3. Otherwise, if c is not the EOF code point: append c to buffer.
  // NOTE: with UTF-8 as the encoding, encoding the buffer at the end is the same as encoding
  //       each code point as it comes, so the run up to "#" (or the end) is encoded straight
  //       into url's query without going through buffer.
  if (!url.query) url.query.emplace();
  std::size_t end = input.size();
  if (!state_override) {
    end = input.find('#', static_cast<std::size_t>(pointer));
    if (end == std::string_view::npos) end = input.size();
  }
  if (static_cast<std::size_t>(pointer) < end) {
    append_percent_encoded(*url.query, input.substr(pointer, end - pointer),
                           special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
  }
  pointer = static_cast<std::ptrdiff_t>(end);
  if (c() == '#') {
    url.fragment.emplace();
    state = State::Fragment;
  }
  return Step::Continue;
}

// https://url.spec.whatwg.org/#fragment-state
Step Parser::fragment_state() {
  // 1. If c is not the EOF code point: (validation errors); UTF-8 percent-encode c using the
  //    fragment percent-encode set and append the result to url's fragment.
  // NOTE: everything up to the end of input belongs to the fragment, so it is encoded at once.
  if (!url.fragment) url.fragment.emplace();
  if (static_cast<std::size_t>(pointer) < input.size()) {
    append_percent_encoded(*url.fragment, input.substr(pointer), EncodeSet::Fragment);
    pointer = static_cast<std::ptrdiff_t>(input.size());
  }
  return Step::Continue;
}

}  // namespace platform::url::detail
