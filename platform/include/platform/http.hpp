#pragma once
// HTTPS requests for the program: GET, HEAD and form POST, with a whole-request time-out,
// no redirects unless asked, and a capped response body.
#include <chrono>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "platform/result.hpp"

namespace platform {

enum class Trust {
  BuiltinRoots,  // the fixed set of root certificates built into the program
  System,        // the system's trust store
};

struct HttpRequest {
  std::string method = "GET";  // GET, HEAD or POST
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // POST: application/x-www-form-urlencoded body
  std::chrono::milliseconds timeout{20000};
  bool follow_redirects = false;
  Trust trust = Trust::BuiltinRoots;
  std::size_t max_body = 1 << 20;
};

struct HttpResponse {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // A 2xx status: the server did what was asked.
  [[nodiscard]] bool is_success() const { return status >= 200 && status <= 299; }
};

// Why a request failed, so callers can tell "no network" from "server trouble".
// BodyIncomplete: a success status and the headers arrived, the body did not (cut off, or still
// arriving at the time-out). A status outside 200-299 is returned as a response even then, with an
// empty body: the status is the server's answer.
enum class HttpFailure { None, Connect, Timeout, Tls, TooLarge, BodyIncomplete, Other };

struct HttpError {
  HttpFailure kind = HttpFailure::Other;
  std::string message;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Blocks until the response, an error or the time-out. Call it from a worker, never the main thread.
  [[nodiscard]] virtual Result<HttpResponse> send(const HttpRequest& request, HttpFailure* failure = nullptr) = 0;
};

}  // namespace platform
