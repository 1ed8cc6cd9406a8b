#pragma once
// The HttpClient backed by libcurl (OpenSSL), and the root certificates built into the program.
#include <memory>
#include <string_view>

#include "platform/http.hpp"

namespace platform {

// A new client. Each send uses its own connection, so clients share no state and any thread may
// use its own client. HTTPS only; TLS 1.2 or newer; no User-Agent header; proxies come from the
// usual environment variables.
[[nodiscard]] std::unique_ptr<HttpClient> make_curl_client();

// The PEM bundle that Trust::BuiltinRoots trusts: the system bundle as it was at build time, plus
// the extra test CA in test builds.
[[nodiscard]] std::string_view builtin_roots_pem();

// True when this build appended an extra CA (test builds) to the built-in roots.
[[nodiscard]] bool builtin_roots_include_extra_ca();

}  // namespace platform
