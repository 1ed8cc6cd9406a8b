#pragma once
// Test builds only (VEMRA_EXTRA_CA_FILE set at configure time): WebKit's network process trusts
// no extra CA, so the test CA's servers are allowed certificate by certificate. Both functions do
// nothing in a build without the extra CA. The TLS errors policy stays "fail" throughout.
#include <webkit2/webkit2.h>

namespace platform::gtk {

// The test servers' certificate (VEMRA_TEST_SERVER_CERT, one certificate for every test host) is
// allowed for each test host it verifies for against the extra CA alone. Reads two small files and
// touches no network, so the test build's start-up waits for no server (the release build has no
// such step at all).
void trust_test_servers(WebKitWebContext* context);

// Fallback for a load that failed with TLS errors: when `certificate` verifies against the
// extra CA for the URI's host, it is allowed for that host and true is returned.
[[nodiscard]] bool allow_if_trusted(WebKitWebContext* context, const char* uri, GTlsCertificate* certificate);

}  // namespace platform::gtk
