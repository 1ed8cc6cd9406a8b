#include "auth/service.hpp"

#include <utility>
#include <variant>

#include "auth/jwt.hpp"
#include "auth/validate.hpp"
#include "platform/json.hpp"

namespace vemra::auth {

namespace {

using platform::Result;

platform::Error error(std::string_view text) { return platform::fail(std::string(text)); }

platform::HttpRequest request(std::string method, std::string url) {
  platform::HttpRequest r;
  r.method = std::move(method);
  r.url = std::move(url);
  r.timeout = kRequestTimeout;
  r.follow_redirects = false;  // a 3xx answer is handed back and counts as a refusal
  r.trust = platform::Trust::BuiltinRoots;
  r.max_body = kMaxResponseBytes;
  return r;
}

// What the first hold of the session lock settles about a callback link.
struct Accepted {
  std::string code;
  PendingLogin login;
  std::uint64_t generation = 0;
};
struct Ignored {};
using LinkCheck = std::variant<platform::Error, Ignored, Accepted>;

}  // namespace

Result<TokenResponse> parse_token_response(std::string_view body) {
  auto parsed = platform::json::parse_strict(body, {.max_depth = 64, .max_bytes = kMaxResponseBytes});
  if (!parsed) return error(kInvalidResponse);
  auto id_token = platform::json::get_string(*parsed, "id_token");
  auto access_token = platform::json::get_string(*parsed, "access_token");
  auto refresh_token = platform::json::get_optional_string(*parsed, "refresh_token");
  if (!id_token || !access_token || !refresh_token) return error(kInvalidResponse);
  return TokenResponse{
      .id_token = std::move(id_token.value()),
      .access_token = std::move(access_token.value()),
      .refresh_token = std::move(refresh_token.value()),
  };
}

std::string service_name(const AuthConfig& config) { return std::string(kServicePrefix) + config.client_id; }

const credentials::JsonCodec<PendingLogin>& pending_login_codec() {
  static const credentials::JsonCodec<PendingLogin> codec{
      .encode = [](const PendingLogin& login) -> std::optional<std::string> { return serialize_pending_login(login); },
      .decode = [](std::string_view json) { return parse_pending_login(json); },
  };
  return codec;
}

AuthService::AuthService(credentials::SecretStoreSource secrets, std::unique_ptr<platform::HttpClient> client,
                         const platform::Clocks& clocks)
    : secrets_(std::move(secrets)), client_(std::move(client)), clocks_(clocks) {}

std::shared_ptr<AuthService> AuthService::make_default(platform::App& app) {
  // The application owns its managed state, so it outlives the service.
  return std::make_shared<AuthService>([&app] { return app.secret_store(); }, app.http_client());
}

credentials::Credentials AuthService::store(const AuthConfig& config) const {
  return credentials::Credentials(service_name(config), secrets_);
}

std::uint64_t AuthService::now_seconds() const {
  const auto since_epoch = std::chrono::duration_cast<std::chrono::seconds>(clocks_.wall().time_since_epoch());
  return since_epoch.count() < 0 ? 0 : static_cast<std::uint64_t>(since_epoch.count());
}

Result<void> AuthService::begin(platform::App& app, IdentityProvider provider) {
  auto config = AuthConfig::load();
  if (!config) return config.error();
  const auto credentials = store(*config);

  PendingLogin login;
  login.state = random_value();
  login.nonce = random_value();
  login.verifier = random_value();
  login.created_at = now_seconds();

  auto stored = session_.with([&](SessionState& session) {
    ++session.generation;
    return credentials.write(kPendingAccount, login, pending_login_codec());
  });
  if (!stored) return error(kSessionUnavailable);
  if (!*stored) return std::move(*stored);

  // The domain passed AuthConfig's check, so this cannot fail in practice; if it did, the pending
  // sign-in stays until the next begin replaces it.
  auto url = authorize_url(config->domain, config->client_id, kRedirectUri, provider, login);
  if (!url) return url.error();

  if (!app.open_external(url->href())) {
    if (auto removed = credentials.remove(kPendingAccount); !removed) return removed;
    return error(kBrowserFailed);
  }
  return {};
}

Result<void> AuthService::forget() {
  auto config = AuthConfig::load();
  if (!config) return config.error();
  const auto credentials = store(*config);
  auto removed = session_.with([&](SessionState& session) {
    ++session.generation;
    return credentials.remove(kPendingAccount);
  });
  if (!removed) return error(kSessionUnavailable);
  return std::move(*removed);
}

Result<void> AuthService::cancel() { return forget(); }

// NOTE: the removal happens under the session lock as in cancel. Removing it after releasing the
//       lock would let a completion that takes the lock in between find the pending sign-in, note
//       the already raised generation and hand out tokens after the user signed out.
Result<void> AuthService::sign_out() { return forget(); }

Result<std::optional<DesktopTokens>> AuthService::complete(std::string_view link) {
  auto config = AuthConfig::load();
  if (!config) return config.error();
  const auto credentials = store(*config);

  // Phase 1: read, check and remove the pending sign-in in one hold of the lock, so one pending
  // sign-in serves at most one callback.
  auto checked = session_.with([&](SessionState& session) -> LinkCheck {
    auto pending = credentials.read(kPendingAccount, pending_login_codec());
    if (!pending) return pending.error();
    if (!pending.value()) return Ignored{};
    const PendingLogin login = std::move(*pending.value());

    auto callback = parse_callback(link, login, now_seconds());
    if (const auto* refusal = std::get_if<CallbackError>(&callback)) {
      if (refusal->kind() == CallbackError::Kind::Rejected) return Ignored{};  // not this sign-in's
      if (auto removed = credentials.remove(kPendingAccount); !removed) return removed.error();
      return platform::fail(refusal->to_string());
    }
    if (auto removed = credentials.remove(kPendingAccount); !removed) return removed.error();
    return Accepted{std::move(std::get<std::string>(callback)), login, session.generation};
  });
  if (!checked) return error(kSessionUnavailable);
  if (auto* failed = std::get_if<platform::Error>(&*checked)) return std::move(*failed);
  if (std::holds_alternative<Ignored>(*checked)) return std::optional<DesktopTokens>{};
  Accepted accepted = std::move(std::get<Accepted>(*checked));

  // Phase 2: the exchange, with no lock held.
  auto tokens = exchange(*config, {
                                      {"grant_type", "authorization_code"},
                                      {"client_id", config->client_id},
                                      {"redirect_uri", std::string(kRedirectUri)},
                                      {"code", std::move(accepted.code)},
                                      {"code_verifier", accepted.login.verifier},
                                  });
  if (!tokens) return tokens.error();

  // Phase 3: the ID token, with no lock held.
  if (auto verified = verify(*config, tokens->id_token, accepted.login.nonce); !verified) return verified.error();

  // Phase 4: still the current sign-in?
  auto current = session_.with([&](SessionState& session) { return session.generation == accepted.generation; });
  if (!current) return error(kSessionUnavailable);
  if (!*current) return error(kCancelled);
  if (!tokens->refresh_token) return error(kNoRefreshToken);
  return std::optional<DesktopTokens>(DesktopTokens{
      .id_token = std::move(tokens->id_token),
      .access_token = std::move(tokens->access_token),
      .refresh_token = std::move(*tokens->refresh_token),
  });
}

Result<TokenResponse> AuthService::exchange(const AuthConfig& config, const platform::url::FormEntries& form) {
  auto post = request("POST", config.token_endpoint());
  post.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  post.body = platform::url::form_serialize(form);
  platform::HttpFailure failure = platform::HttpFailure::None;
  auto response = client_->send(post, &failure);
  if (!response) {
    // An oversized or incomplete body means the answer did arrive; it just cannot be read as one.
    const bool answered = failure == platform::HttpFailure::TooLarge || failure == platform::HttpFailure::BodyIncomplete;
    return error(answered ? kInvalidResponse : kCouldNotConnect);
  }
  if (!response->is_success()) return error(kNotAccepted);
  return parse_token_response(response->body);
}

Result<void> AuthService::verify(const AuthConfig& config, std::string_view id_token, std::string_view nonce) {
  // The header is checked before anything is fetched.
  auto kid = signing_key_id(id_token);
  if (!kid) return kid.error();

  platform::HttpFailure failure = platform::HttpFailure::None;
  auto response = client_->send(request("GET", config.key_set_endpoint()), &failure);
  if (!response) {
    const bool answered = failure == platform::HttpFailure::TooLarge || failure == platform::HttpFailure::BodyIncomplete;
    return error(answered ? kInvalidKeySet : kCouldNotVerify);
  }
  if (!response->is_success()) return error(kCouldNotVerify);
  auto keys = parse_key_set(response->body);
  if (!keys) return keys.error();
  auto key = verification_key(*keys, *kid);
  if (!key) return key.error();
  auto claims = validate_id(id_token, *key, config.issuer, config.client_id, nonce, clocks_);
  if (!claims) return claims.error();
  return {};
}

}  // namespace vemra::auth
