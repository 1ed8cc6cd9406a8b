/*
 * Lets WebKit accept the certificate of hosts served under a test CA named at build time, one host
 * at a time. When VEMRA_EXTRA_CA_FILE is defined, the three constants carry the CA file, the
 * server certificate file and a comma-separated host list; otherwise they are empty views, and
 * that emptiness is what makes both public functions return at once. trust_test_servers reads both
 * certificates once and walks the host list. allow_if_trusted rereads the CA on every call and
 * takes the host from a failed load's URI. Both decide through allow_if_issued, and problems are
 * only written to stderr.
 */
#include "tls_trust.hpp"

#include <gio/gio.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "gobject_ptr.hpp"

namespace platform::gtk {

namespace {

#ifdef VEMRA_EXTRA_CA_FILE
constexpr std::string_view kExtraCaFile = VEMRA_EXTRA_CA_FILE;
constexpr std::string_view kServerCertFile = VEMRA_TEST_SERVER_CERT;
constexpr std::string_view kTestServers = VEMRA_TEST_TLS_SERVERS;  // "host:port,host:port"
#else
constexpr std::string_view kExtraCaFile;
constexpr std::string_view kServerCertFile;
constexpr std::string_view kTestServers;
#endif

// Returns null when the file cannot be read or parsed, after writing the GLib error to stderr;
// callers then give up.
GObjectPtr<GTlsCertificate> certificate_from(std::string_view file) {
  ErrorSlot error;
  GObjectPtr<GTlsCertificate> certificate(g_tls_certificate_new_from_file(std::string(file).c_str(), error.out()));
  if (!certificate) std::fprintf(stderr, "vemra: %s could not be read: %s\n", std::string(file).c_str(), error.message());
  return certificate;
}

// Allows `certificate` for `host` when the extra CA issued it for that host.
bool allow_if_issued(WebKitWebContext* context, GTlsCertificate* certificate, GTlsCertificate* ca, const char* host) {
  GObjectPtr<GSocketConnectable> identity(g_network_address_new(host, 443));
  // g_tls_certificate_verify returns a set of flags, which is empty only when the certificate
  // chains to `ca` and matches `host`.
  if (g_tls_certificate_verify(certificate, identity.get(), ca) != 0) return false;
  webkit_web_context_allow_tls_certificate_for_host(context, certificate, host);
  return true;
}

// Cuts at the last colon: "test.example:8443" gives "test.example"; an entry without a colon is
// taken whole.
std::string host_of(const std::string& server) {
  const auto colon = server.rfind(':');
  return colon == std::string::npos ? server : server.substr(0, colon);
}

}  // namespace

void trust_test_servers(WebKitWebContext* context) {
  if (kExtraCaFile.empty() || kServerCertFile.empty()) return;
  auto ca = certificate_from(kExtraCaFile);
  auto server = certificate_from(kServerCertFile);
  if (!ca || !server) return;
  std::string_view rest = kTestServers;
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    const std::string host = host_of(std::string(rest.substr(0, comma)));
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    // An empty entry, such as the one a trailing comma leaves, is skipped.
    if (host.empty()) continue;
    if (!allow_if_issued(context, server.get(), ca.get(), host.c_str())) {
      std::fprintf(stderr, "vemra: %s is not the test CA's certificate for %s\n", std::string(kServerCertFile).c_str(),
                   host.c_str());
    }
  }
}

bool allow_if_trusted(WebKitWebContext* context, const char* uri, GTlsCertificate* certificate) {
  if (kExtraCaFile.empty() || uri == nullptr || certificate == nullptr) return false;
  auto ca = certificate_from(kExtraCaFile);
  if (!ca) return false;
  ErrorSlot error;
  // A URI that does not parse, or that has no host, ends here with false.
  GObjectPtr<GSocketConnectable> identity(g_network_address_parse_uri(uri, 443, error.out()));
  if (!identity) return false;
  const char* hostname = g_network_address_get_hostname(G_NETWORK_ADDRESS(identity.get()));
  if (hostname == nullptr) return false;
  return allow_if_issued(context, certificate, ca.get(), hostname);
}

}  // namespace platform::gtk
