#pragma once
// The HttpClient backed by libcurl (OpenSSL), and the root certificates built into the program.
#include <functional>
#include <memory>
#include <string_view>

#include "platform/http.hpp"

namespace platform {

// A new client. Each send uses its own connection, so clients share no state and any thread may
// use its own client. HTTPS only; TLS 1.2 or newer; no User-Agent header; proxies come from the
// usual environment variables.
[[nodiscard]] std::unique_ptr<HttpClient> make_curl_client();

// The transfer that client's send() runs, with the body handed to `take_chunk` as it arrives
// (within the same cap) instead of collected into the response; send() passes an empty function,
// which collects it. A take_chunk that throws ends the transfer as a failed one ("The response
// could not be read"); the exception never reaches curl.
using BodyChunkSink = std::function<void(std::string_view chunk)>;
[[nodiscard]] Result<HttpResponse> curl_transfer(const HttpRequest& request, const BodyChunkSink& take_chunk,
                                                 HttpFailure* failure = nullptr);

// The PEM bundle that Trust::BuiltinRoots trusts: the system bundle as it was at build time, plus
// the extra test CA in test builds.
[[nodiscard]] std::string_view builtin_roots_pem();

// True when this build appended an extra CA (test builds) to the built-in roots.
[[nodiscard]] bool builtin_roots_include_extra_ca();

}  // namespace platform
