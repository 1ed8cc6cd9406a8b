#pragma once
// The desktop sign-in: begins it in the browser, completes it from the callback link (code
// exchange at the token endpoint, ID-token check against the pool's published keys, generation
// check) and forgets it on cancel and sign-out.
//
// Tokens are never stored: the only thing kept outside memory is the pending sign-in, one item of
// the credential store from begin until the sign-in ends. No text produced here carries a code,
// verifier, state, nonce or token, and nothing is logged.
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "auth/config.hpp"
#include "auth/jwt.hpp"
#include "auth/protocol.hpp"
#include "auth/state.hpp"
#include "auth/tokens.hpp"
#include "auth/credentials.hpp"
#include "platform/app.hpp"
#include "platform/breakable_mutex.hpp"
#include "platform/clock.hpp"
#include "platform/http.hpp"
#include "platform/result.hpp"
#include "platform/url.hpp"

namespace vemra::auth {

inline constexpr std::string_view kRedirectUri = "vemra-desktop://auth/callback";
// Credential-store names: the service is the prefix followed by the client identifier.
inline constexpr std::string_view kServicePrefix = "io.vemra.desktop.";
inline constexpr std::string_view kPendingAccount = "pending-login";

// Every request: 20 s for the whole exchange, no redirects, the built-in roots, 1 MiB of body.
inline constexpr std::chrono::milliseconds kRequestTimeout{20000};
inline constexpr std::size_t kMaxResponseBytes = 1024 * 1024;

// Texts the page sees.
inline constexpr std::string_view kSessionUnavailable = "Session unavailable";
inline constexpr std::string_view kBrowserFailed = "Could not open your browser. Please try again.";
inline constexpr std::string_view kCouldNotConnect = "Sign-in could not connect. Check your connection and try again.";
inline constexpr std::string_view kNotAccepted = "Sign-in was not accepted. Please start again.";
inline constexpr std::string_view kInvalidResponse = "Sign-in returned an invalid response";
inline constexpr std::string_view kCouldNotVerify = "Could not verify sign-in";
inline constexpr std::string_view kCancelled = "Sign-in was cancelled";
inline constexpr std::string_view kNoRefreshToken = "Sign-in returned no refresh credential";

// The token endpoint's JSON body.
struct TokenResponse {
  std::string id_token;
  std::string access_token;
  std::optional<std::string> refresh_token;  // missing or null: absent
};

// One JSON object with string "id_token" and "access_token" and an optional string-or-null
// "refresh_token"; other keys skipped; no repeated keys, nothing after it. kInvalidResponse.
[[nodiscard]] platform::Result<TokenResponse> parse_token_response(std::string_view body);

// "io.vemra.desktop." + client_id.
[[nodiscard]] std::string service_name(const AuthConfig& config);

// The pending sign-in's stored form.
[[nodiscard]] const credentials::JsonCodec<PendingLogin>& pending_login_codec();

class AuthService {
 public:
  // `secrets` is asked for the credential store by every operation; `client` serves every request
  // of the service and may be used from several threads at once.
  AuthService(credentials::SecretStoreSource secrets, std::unique_ptr<platform::HttpClient> client,
              const platform::Clocks& clocks = platform::system_clocks());

  // The service of the running program: the application's HTTP client and credential store.
  [[nodiscard]] static std::shared_ptr<AuthService> make_default(platform::App& app);

  // Stores a new pending sign-in (replacing any earlier one) and then opens the authorize URL in
  // the browser, blocking until the opener reports. Blocks on the credential store, which may
  // hang or wait for the user: call it from a worker, never on the main loop.
  [[nodiscard]] platform::Result<void> begin(platform::App& app, IdentityProvider provider);
  // Forgets the pending sign-in; a completion in flight ends with kCancelled. Blocks on the
  // credential store like begin.
  [[nodiscard]] platform::Result<void> cancel();
  // The same as cancel: local only, no server is contacted.
  [[nodiscard]] platform::Result<void> sign_out();

  // Finishes the sign-in that `link` answers: an error text; nothing when the link is ignored (no
  // pending sign-in, or a link that is not its callback); or the tokens. Blocks on the network for
  // up to two requests: call it from a worker.
  [[nodiscard]] platform::Result<std::optional<DesktopTokens>> complete(std::string_view link);

 private:
  [[nodiscard]] platform::Result<TokenResponse> exchange(const AuthConfig& config,
                                                         const platform::url::FormEntries& form);
  [[nodiscard]] platform::Result<void> verify(const AuthConfig& config, std::string_view id_token,
                                              std::string_view nonce);
  // Raises the generation and removes the pending sign-in in one hold of the lock.
  [[nodiscard]] platform::Result<void> forget();
  [[nodiscard]] credentials::Credentials store(const AuthConfig& config) const;
  [[nodiscard]] std::uint64_t now_seconds() const;

  credentials::SecretStoreSource secrets_;
  std::unique_ptr<platform::HttpClient> client_;
  const platform::Clocks& clocks_;
  platform::BreakableMutex<SessionState> session_;
};

}  // namespace vemra::auth
