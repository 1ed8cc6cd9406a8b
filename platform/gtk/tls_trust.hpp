#pragma once
// Test builds only (VEMRA_EXTRA_CA_FILE set at configure time): WebKit's network process trusts
// no extra CA, so the test CA's servers are allowed certificate by certificate. Both functions do
// nothing in a build without the extra CA. The TLS errors policy stays "fail" throughout.
#include <webkit2/webkit2.h>

namespace platform::gtk {

// For each test host:port, a TLS handshake verified against the extra CA alone; on success the
// peer's certificate is allowed for that host. Blocks for at most a few seconds per host.
void trust_test_servers(WebKitWebContext* context);

// Fallback for a load that failed with TLS errors: when `certificate` verifies against the
// extra CA for the URI's host, it is allowed for that host and true is returned.
[[nodiscard]] bool allow_if_trusted(WebKitWebContext* context, const char* uri, GTlsCertificate* certificate);

}  // namespace platform::gtk
