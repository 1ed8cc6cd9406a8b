#include "internal/curl_http.hpp"

#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "platform/c_handle.hpp"
#include "internal/guard.hpp"
#include "platform/runtime.hpp"
#include "platform/text.hpp"
#include "internal/trace.hpp"

namespace platform {

namespace {

using Easy = CHandle<CURL, curl_easy_cleanup>;
using Slist = CHandle<curl_slist, curl_slist_free_all>;
using Store = CHandle<X509_STORE, X509_STORE_free>;
using Bio = CHandle<BIO, BIO_free>;
using InfoStack = CHandle<STACK_OF(X509_INFO), [](STACK_OF(X509_INFO) * infos) {
  sk_X509_INFO_pop_free(infos, X509_INFO_free);
}>;

// The built-in roots, parsed once per process and shared by the TLS context of every request:
// CURLOPT_CAINFO_BLOB would parse the whole bundle again for each one. Null when they cannot be
// parsed; requests then hand curl the bundle itself.
X509_STORE* builtin_store() {
  static const Store store = []() -> Store {
    const std::string_view pem = builtin_roots_pem();
    Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) return nullptr;
    InfoStack infos(PEM_X509_INFO_read_bio(bio.get(), nullptr, nullptr, nullptr));
    Store parsed(X509_STORE_new());
    if (!infos || !parsed) return nullptr;
    int added = 0;
    for (int i = 0; i < sk_X509_INFO_num(infos.get()); ++i) {
      const X509_INFO* info = sk_X509_INFO_value(infos.get(), i);
      if (info->x509 != nullptr && X509_STORE_add_cert(parsed.get(), info->x509) == 1) ++added;
      if (info->crl != nullptr) X509_STORE_add_crl(parsed.get(), info->crl);
    }
    if (added == 0) return nullptr;
    // The flags curl sets on a store it fills itself, so that verification does not change.
    X509_STORE_set_flags(parsed.get(), X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
    return parsed;
  }();
  return store.get();
}

// curl's last step in setting up a request's TLS context (its OpenSSL backend): the shared roots
// replace the empty store.
CURLcode use_builtin_store(CURL*, void* ssl_ctx, void*) noexcept {
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), builtin_store());  // takes its own reference
  return CURLE_OK;
}

// Trust only the built-in roots: the shared store where curl runs on OpenSSL, else the bundle.
void trust_builtin_roots(CURL* h) {
  // Without these curl would also trust the system's CA file and folder.
  curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  if (builtin_store() != nullptr && curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, &use_builtin_store) == CURLE_OK) {
    return;
  }
  const std::string_view roots = builtin_roots_pem();
  curl_blob blob{const_cast<char*>(roots.data()), roots.size(), CURL_BLOB_NOCOPY};
  curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
}

// Collects one transfer's response; the body stops at `max_body` bytes.
struct Sink {
  HttpResponse response;
  const BodyChunkSink* take_chunk = nullptr;  // empty: the body is collected into the response
  std::size_t body_bytes = 0;
  std::size_t max_body = 0;
  bool too_large = false;
  bool failed = false;  // a callback threw; the transfer was aborted
};

// What a callback answers when its work threw: never a size curl could take for success.
constexpr std::size_t kThrew = static_cast<std::size_t>(-1);

// Runs a callback's work without letting an exception unwind through curl. Any answer other than
// `n` makes curl abort the transfer with CURLE_WRITE_ERROR.
template <class Fn>
std::size_t take(Sink& sink, const char* where, Fn&& work) noexcept {
  const std::size_t taken = guarded(where, kThrew, std::forward<Fn>(work));
  if (taken != kThrew) return taken;
  sink.failed = true;
  return 0;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) noexcept {
  auto& sink = *static_cast<Sink*>(user);
  return take(sink, "an HTTP body callback", [&]() -> std::size_t {
    const std::size_t n = size * count;
    if (n > sink.max_body - sink.body_bytes) {
      sink.too_large = true;
      return 0;  // anything but n aborts the transfer with CURLE_WRITE_ERROR
    }
    if (*sink.take_chunk) {
      (*sink.take_chunk)(std::string_view(data, n));
    } else {
      sink.response.body.append(data, n);
    }
    sink.body_bytes += n;
    return n;
  });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) noexcept {
  auto& sink = *static_cast<Sink*>(user);
  return take(sink, "an HTTP header callback", [&]() -> std::size_t {
    const std::size_t n = size * count;
    std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {
      // A new status line (an interim 1xx or a followed redirect): only the final head counts.
      sink.response.headers.clear();
      return n;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return n;  // the blank line ending the head
    sink.response.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                       std::string(trim(line.substr(colon + 1))));
    return n;
  });
}

bool has_line_break(std::string_view s) {
  for (char c : s) {
    if (c == '\r' || c == '\n' || c == '\0') return true;
  }
  return false;
}

// One line per request for the start-up trace: where its time went. The query is left out (it may
// carry secrets).
void trace_transfer(CURL* h, const HttpRequest& request, CURLcode code) {
  const auto ms = [h](CURLINFO what) {
    curl_off_t us = 0;
    curl_easy_getinfo(h, what, &us);
    return std::to_string(us / 1000) + "." + std::to_string(us % 1000 / 100);
  };
  const std::string_view url = std::string_view(request.url).substr(0, request.url.find('?'));
  trace("http " + request.method + " " + std::string(url) + " " + curl_easy_strerror(code) + ": dns " +
        ms(CURLINFO_NAMELOOKUP_TIME_T) + " connected " + ms(CURLINFO_CONNECT_TIME_T) + " tls " +
        ms(CURLINFO_APPCONNECT_TIME_T) + " first byte " + ms(CURLINFO_STARTTRANSFER_TIME_T) + " total " +
        ms(CURLINFO_TOTAL_TIME_T) + " ms");
}

HttpFailure classify(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return HttpFailure::Timeout;
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return HttpFailure::Connect;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
      return HttpFailure::Tls;
    default:
      return HttpFailure::Other;
  }
}

void init_curl_once() {
  static std::once_flag initialised;
  std::call_once(initialised, [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // The first client is made at start-up: the roots are parsed on a worker meanwhile, not by
    // the first request (the reachability probe) while the user waits for it.
    runtime().spawn([] { (void)builtin_store(); });
  });
}

Result<HttpResponse> failed(HttpFailure kind, std::string message, HttpFailure* out) {
  if (out) *out = kind;
  return Error{std::move(message)};
}

}  // namespace

Result<HttpResponse> curl_transfer(const HttpRequest& request, const BodyChunkSink& take_chunk, HttpFailure* failure) {
  init_curl_once();
  if (failure) *failure = HttpFailure::None;
  const bool head = request.method == "HEAD";
  const bool post = request.method == "POST";
  if (!head && !post && request.method != "GET") {
    return failed(HttpFailure::Other, "Unsupported HTTP method", failure);
  }

  Easy easy(curl_easy_init());
  if (!easy) return failed(HttpFailure::Other, "HTTP client unavailable", failure);
  CURL* h = easy.get();

  // Headers go onto the wire as given; a line break would let a value add headers of its own.
  Slist headers;
  bool content_type_given = false;
  for (const auto& [name, value] : request.headers) {
    if (name.empty() || has_line_break(name) || has_line_break(value) || name.find(':') != std::string::npos) {
      return failed(HttpFailure::Other, "Invalid HTTP header", failure);
    }
    if (text::equals_ignoring_ascii_case(name, "Content-Type")) content_type_given = true;
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (!grown) return failed(HttpFailure::Other, "HTTP client unavailable", failure);
    (void)headers.release();
    headers.reset(grown);
  }
  if (post && !content_type_given) {
    curl_slist* grown = curl_slist_append(headers.get(), "Content-Type: application/x-www-form-urlencoded");
    if (!grown) return failed(HttpFailure::Other, "HTTP client unavailable", failure);
    (void)headers.release();
    headers.reset(grown);
  }

  Sink sink;
  sink.take_chunk = &take_chunk;
  sink.max_body = request.max_body;
  const long timeout_ms = static_cast<long>(request.timeout.count());

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);  // signals and worker threads do not mix
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout_ms);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
  if (request.trust == Trust::BuiltinRoots) trust_builtin_roots(h);
  if (head) {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (post) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, request.body.c_str());
  } else {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }
  if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &sink);

  if (tracing()) trace("http " + request.method + " start");
  const CURLcode code = curl_easy_perform(h);
  if (tracing()) trace_transfer(h, request, code);
  if (sink.failed) return failed(HttpFailure::Other, "The response could not be read", failure);
  if (sink.too_large) return failed(HttpFailure::TooLarge, "Response too large", failure);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &sink.response.status);
  if (code != CURLE_OK && sink.response.status != 0) {
    // The answer arrived; only its body is missing.
    if (!sink.response.is_success()) {
      sink.response.body.clear();
      return std::move(sink.response);
    }
    return failed(HttpFailure::BodyIncomplete, "The response body did not arrive in full", failure);
  }
  // curl's own text names the failure without the URL, which may carry secrets.
  if (code != CURLE_OK) return failed(classify(code), curl_easy_strerror(code), failure);
  return std::move(sink.response);
}

namespace {

class CurlClient final : public HttpClient {
 public:
  Result<HttpResponse> send(const HttpRequest& request, HttpFailure* failure) override {
    return curl_transfer(request, {}, failure);
  }
};

}  // namespace

std::unique_ptr<HttpClient> make_curl_client() {
  init_curl_once();
  return std::make_unique<CurlClient>();
}

}  // namespace platform
