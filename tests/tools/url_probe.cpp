// url-probe: parses "input<TAB>base" lines from stdin (an empty base means none) and prints one
// compact JSON object per line with the URL API getters, or {"failure":true}.
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/url.hpp"

int main() {
  std::ios::sync_with_stdio(false);
  std::string line;
  while (std::getline(std::cin, line)) {
    auto tab = line.find('\t');
    std::string_view input = line;
    std::string_view base;
    bool has_base = false;
    if (tab != std::string::npos) {
      input = std::string_view(line).substr(0, tab);
      base = std::string_view(line).substr(tab + 1);
      has_base = !base.empty();
    }
    auto url = has_base ? platform::url::parse(input, base) : platform::url::parse(input);
    nlohmann::ordered_json out;
    if (!url) {
      out["failure"] = true;
    } else {
      auto f = url->fields();
      out = {{"href", f.href},         {"origin", f.origin},     {"protocol", f.protocol},
             {"username", f.username}, {"password", f.password}, {"host", f.host},
             {"hostname", f.hostname}, {"port", f.port},         {"pathname", f.pathname},
             {"search", f.search},     {"hash", f.hash}};
    }
    // Replacement rather than an exception: a URL's fields are valid UTF-8, but stay safe.
    std::cout << out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
  }
  return 0;
}
