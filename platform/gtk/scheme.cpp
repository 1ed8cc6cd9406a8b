// The built-in page origin: our URI scheme, host "localhost", served from the embedded table
// with the configured security policy.
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <string>

#include "gobject_ptr.hpp"
#include "gtk_app.hpp"
#include "platform/assets.hpp"
#include "platform/builtin_origin.hpp"
#include "internal/guard.hpp"
#include "internal/trace.hpp"
#include "platform/url.hpp"
#include "preconnect.hpp"
#include "scheme.hpp"

namespace platform::gtk {

namespace {

// Finishes a request with a whole in-memory body; g_bytes_new copies the bytes, so the string may
// go when this returns. The CSP and Link headers are added only when present.
void respond(WebKitURISchemeRequest* request, int status, const char* reason, std::string body,
             const std::string& content_type, const std::optional<std::string>& csp,
             const std::optional<std::string>& links = std::nullopt) {
  const gsize size = body.size();
  GBytesPtr bytes(g_bytes_new(body.data(), size));
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), reason);
  webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (csp) soup_message_headers_append(headers, "Content-Security-Policy", csp->c_str());
  if (links) soup_message_headers_append(headers, "Link", links->c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void not_found(WebKitURISchemeRequest* request) {
  respond(request, 404, "Not Found", "Not Found", "text/plain; charset=utf-8", std::nullopt);
}

// Answers 404 for anything outside the built-in origin, 500 when the asset table cannot serve the
// path, and otherwise 200 with the asset's own content type and policy.
void serve_request(GtkApp& app, WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  // A null URI gives no address and so falls to the 404 below.
  auto address = uri != nullptr ? url::parse(uri) : std::nullopt;
  // The one rule of what a built-in page is, which the permission check uses as well.
  if (!address || !is_builtin_page(*address)) return not_found(request);
  // The lookup uses the path as the parser re-serialises it, not the request's raw text.
  auto served = assets::serve(app.context().assets, address->serialize_path(), app.context().csp);
  if (!served) {
    return respond(request, 500, "Internal Server Error", "Internal Server Error", "text/plain; charset=utf-8",
                   std::nullopt);
  }
  // A page (not a style sheet or script) of a window that names origins to connect to.
  std::optional<std::string> links;
  // Style sheets, scripts and other assets never carry the Link header, nor does a page whose view
  // belongs to no known window.
  if (served->content_type.starts_with("text/html")) {
    if (auto window = app.find_native_by_view(webkit_uri_scheme_request_get_web_view(request))) {
      // Stays nullopt when no listed origin qualifies, and respond then adds no Link header.
      links = preconnect_link_header(window->config.preconnect);
    }
  }
  respond(request, 200, "OK", std::move(served->body), served->content_type, served->csp, links);
}

// When the lambda does not complete, answered stays false and the request is still finished with a
// generic error, so WebKit is not left waiting for it.
void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto& app = *static_cast<GtkApp*>(data);
  if (tracing()) trace(std::string("built-in request ") + webkit_uri_scheme_request_get_path(request));
  bool answered = false;
  guarded("a built-in page request", [&] {
    serve_request(app, request);
    answered = true;
  });
  if (!answered) {
    GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "The page could not be served"));
    webkit_uri_scheme_request_finish_error(request, error.get());
  }
}

}  // namespace

void register_builtin_scheme(GtkApp& app, WebKitWebContext* context) {
  const std::string scheme(kBuiltinScheme);
  // The app's pointer reaches every request handler with no destroy notify, so the app has to
  // outlive the context.
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), &on_scheme_request, &app, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Secure, so its pages count as a secure context; CORS-enabled, so they can make cross-origin
  // requests under CORS rules.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace platform::gtk
