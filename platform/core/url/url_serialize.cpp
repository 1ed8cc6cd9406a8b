// URL serialisation, the URL API getters and origins.
#include <string>

#include "url_internal.hpp"

namespace platform::url {

// https://url.spec.whatwg.org/#special-scheme
bool is_special_scheme(std::string_view scheme) {
  switch (scheme.size()) {
    case 2: return scheme == "ws";
    case 3: return scheme == "ftp" || scheme == "wss";
    case 4: return scheme == "http" || scheme == "file";
    case 5: return scheme == "https";
    default: return false;
  }
}

// https://url.spec.whatwg.org/#default-port
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool Url::is_special() const { return is_special_scheme(scheme); }

// https://url.spec.whatwg.org/#cannot-have-a-username-password-port
bool Url::cannot_have_username_password_port() const {
  return !host || std::holds_alternative<EmptyHost>(*host) || scheme == "file";
}

// https://url.spec.whatwg.org/#url-path-serializer
std::string Url::serialize_path() const {
  // 1. If url has an opaque path, then return url's path.
  if (has_opaque_path()) return std::get<1>(path);
  // 2. Let output be the empty string.
  // 3. For each segment of url's path: append U+002F (/) followed by segment to output.
  const auto& segments = std::get<0>(path);
  std::size_t size = segments.size();
  for (const auto& segment : segments) size += segment.size();
  std::string output;
  output.reserve(size);
  for (const auto& segment : segments) {
    output.push_back('/');
    output += segment;
  }
  // 4. Return output.
  return output;
}

// https://url.spec.whatwg.org/#concept-url-serializer
std::string Url::serialize(bool exclude_fragment) const {
  std::string serialized_host;
  if (host) serialized_host = serialize_host(*host);
  std::size_t size = scheme.size() + 3 + username.size() + password.size() + 2 +
                     serialized_host.size() + 6 + (query ? query->size() + 1 : 0) +
                     (fragment ? fragment->size() + 1 : 0) + 2;
  if (has_opaque_path()) {
    size += std::get<1>(path).size();
  } else {
    for (const auto& segment : std::get<0>(path)) size += segment.size() + 1;
  }
  // 1. Let output be url's scheme and U+003A (:) concatenated.
  std::string output;
  output.reserve(size);
  output += scheme;
  output.push_back(':');
  // 2. If url's host is non-null:
  if (host) {
    // 1. Append "//" to output.
    output += "//";
    // 2. If url includes credentials, then:
    if (includes_credentials()) {
      // 1. Append url's username to output.
      output += username;
      // 2. If url's password is not the empty string, then append U+003A (:), followed by
      //    url's password, to output.
      if (!password.empty()) {
        output.push_back(':');
        output += password;
      }
      // 3. Append U+0040 (@) to output.
      output.push_back('@');
    }
    // 3. Append url's host, serialized, to output.
    output += serialized_host;
    // 4. If url's port is non-null, append U+003A (:) followed by url's port, serialized, to
    //    output.
    if (port) {
      output.push_back(':');
      output += std::to_string(*port);
    }
  }
  // 3. If url's host is null, url does not have an opaque path, url's path's size is greater
  //    than 1, and url's path[0] is the empty string, then append U+002F (/) followed by U+002E
  //    (.) to output.
  if (!host && !has_opaque_path()) {
    const auto& segments = std::get<0>(path);
    if (segments.size() > 1 && segments[0].empty()) output += "/.";
  }
  // 4. Append the result of URL path serializing url to output.
  if (has_opaque_path()) {
    output += std::get<1>(path);
  } else {
    for (const auto& segment : std::get<0>(path)) {
      output.push_back('/');
      output += segment;
    }
  }
  // 5. If url's query is non-null, append U+003F (?), followed by url's query, to output.
  if (query) {
    output.push_back('?');
    output += *query;
  }
  // 6. If exclude fragment is false and url's fragment is non-null, then append U+0023 (#),
  //    followed by url's fragment, to output.
  if (!exclude_fragment && fragment) {
    output.push_back('#');
    output += *fragment;
  }
  // 7. Return output.
  return output;
}

// https://url.spec.whatwg.org/#concept-url-origin
Origin Url::origin_tuple() const {
  // If url's scheme is "blob":
  if (scheme == "blob") {
    // 1. If url's blob URL entry is non-null, then return url's blob URL entry's environment's
    //    origin. (There is no blob URL store here.)
    // 2. Let pathURL be the result of parsing the result of URL path serializing url.
    auto path_url = parse(serialize_path());
    // 3. If pathURL is failure, then return a new opaque origin.
    // 4. If pathURL's scheme is "http" or "https", then return pathURL's origin.
    if (path_url && (path_url->scheme == "http" || path_url->scheme == "https")) {
      return path_url->origin_tuple();
    }
    // 5. Return a new opaque origin.
    return Origin{};
  }
  // "ftp", "http", "https", "ws", "wss": return the tuple origin (url's scheme, url's host,
  // url's port, null).
  if (scheme == "ftp" || scheme == "http" || scheme == "https" || scheme == "ws" ||
      scheme == "wss") {
    return Origin{false, scheme, host.value_or(EmptyHost{}), port};
  }
  // "file": unfortunate as it is, this is left as an exercise to the reader. When in doubt,
  // return a new opaque origin. Otherwise: return a new opaque origin.
  return Origin{};
}

// https://html.spec.whatwg.org/multipage/browsers.html#ascii-serialisation-of-an-origin
std::string Origin::serialize() const {
  // 1. If origin is an opaque origin, then return "null".
  if (opaque) return "null";
  // 2. Otherwise, let result be origin's scheme.
  std::string result = scheme;
  // 3. Append "://" to result.
  result += "://";
  // 4. Append origin's host, serialized, to result.
  result += serialize_host(host);
  // 5. If origin's port is non-null, append a U+003A COLON character (:), and origin's port,
  //    serialized, to result.
  if (port) {
    result.push_back(':');
    result += std::to_string(*port);
  }
  // 6. Return result.
  return result;
}

// https://html.spec.whatwg.org/multipage/browsers.html#same-origin
bool same_origin(const Origin& a, const Origin& b) {
  // 1. If A and B are the same opaque origin, then return true.
  // NOTE: see the header: opaque origins have no identity here, so this never holds.
  if (a.opaque || b.opaque) return false;
  // 2. If A and B are both tuple origins and their schemes, hosts, and port are identical,
  //    then return true.
  // 3. Return false.
  return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

// The URL API getters: https://url.spec.whatwg.org/#api

std::string Url::host_text() const {
  // 1. Let url be this's URL. 2. If url's host is null, then return the empty string.
  if (!host) return {};
  // 3. If url's port is null, return url's host, serialized.
  // 4. Return url's host, serialized, followed by U+003A (:) and url's port, serialized.
  std::string output = serialize_host(*host);
  if (port) {
    output.push_back(':');
    output += std::to_string(*port);
  }
  return output;
}

std::string Url::hostname() const { return host ? serialize_host(*host) : std::string{}; }

std::string Url::port_text() const { return port ? std::to_string(*port) : std::string{}; }

std::string Url::search() const {
  // If this's URL's query is either null or the empty string, then return the empty string.
  if (!query || query->empty()) return {};
  // Return U+003F (?), followed by this's URL's query.
  return '?' + *query;
}

std::string Url::hash() const {
  // If this's URL's fragment is either null or the empty string, then return the empty string.
  if (!fragment || fragment->empty()) return {};
  // Return U+0023 (#), followed by this's URL's fragment.
  return '#' + *fragment;
}

Fields Url::fields() const {
  return Fields{href(),     origin(),   protocol(),  username, password, host_text(),
                hostname(), port_text(), pathname(), search(), hash()};
}

}  // namespace platform::url
