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
constexpr std::string_view kTestServers = VEMRA_TEST_TLS_SERVERS;  // "host:port,host:port"
#else
constexpr std::string_view kExtraCaFile;
constexpr std::string_view kTestServers;
#endif

constexpr guint kHandshakeTimeoutSeconds = 3;

GObjectPtr<GTlsCertificate> handshake(const std::string& server, GTlsDatabase* database) {
  ErrorSlot error;
  GObjectPtr<GSocketConnectable> address(g_network_address_parse(server.c_str(), 443, error.out()));
  if (!address) return nullptr;
  GObjectPtr<GSocketClient> client(g_socket_client_new());
  g_socket_client_set_timeout(client.get(), kHandshakeTimeoutSeconds);
  GObjectPtr<GSocketConnection> tcp(g_socket_client_connect(client.get(), address.get(), nullptr, error.out()));
  if (!tcp) return nullptr;
  GObjectPtr<GIOStream> tls(g_tls_client_connection_new(G_IO_STREAM(tcp.get()), address.get(), error.out()));
  if (!tls) return nullptr;
  g_tls_connection_set_database(G_TLS_CONNECTION(tls.get()), database);
  if (!g_tls_connection_handshake(G_TLS_CONNECTION(tls.get()), nullptr, error.out())) {
    std::fprintf(stderr, "vemra: TLS handshake with %s failed: %s\n", server.c_str(), error.message());
    return nullptr;
  }
  GObjectPtr<GTlsCertificate> peer = retain(g_tls_connection_get_peer_certificate(G_TLS_CONNECTION(tls.get())));
  g_io_stream_close(tls.get(), nullptr, nullptr);
  return peer;
}

std::string host_of(const std::string& server) {
  const auto colon = server.rfind(':');
  return colon == std::string::npos ? server : server.substr(0, colon);
}

}  // namespace

void trust_test_servers(WebKitWebContext* context) {
  if (kExtraCaFile.empty()) return;
  ErrorSlot error;
  GObjectPtr<GTlsDatabase> database(g_tls_file_database_new(std::string(kExtraCaFile).c_str(), error.out()));
  if (!database) {
    std::fprintf(stderr, "vemra: the test CA could not be read: %s\n", error.message());
    return;
  }
  std::string_view rest = kTestServers;
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    const std::string server(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    if (server.empty()) continue;
    if (auto peer = handshake(server, database.get())) {
      webkit_web_context_allow_tls_certificate_for_host(context, peer.get(), host_of(server).c_str());
    }
  }
}

bool allow_if_trusted(WebKitWebContext* context, const char* uri, GTlsCertificate* certificate) {
  if (kExtraCaFile.empty() || uri == nullptr || certificate == nullptr) return false;
  ErrorSlot error;
  GObjectPtr<GTlsCertificate> ca(g_tls_certificate_new_from_file(std::string(kExtraCaFile).c_str(), error.out()));
  if (!ca) return false;
  GObjectPtr<GSocketConnectable> identity(g_network_address_parse_uri(uri, 443, error.out()));
  if (!identity) return false;
  if (g_tls_certificate_verify(certificate, identity.get(), ca.get()) != 0) return false;
  const char* hostname = g_network_address_get_hostname(G_NETWORK_ADDRESS(identity.get()));
  if (hostname == nullptr) return false;
  webkit_web_context_allow_tls_certificate_for_host(context, certificate, hostname);
  return true;
}

}  // namespace platform::gtk
