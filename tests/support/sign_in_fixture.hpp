#pragma once
// A sign-in over the fake platform: the sign-in service with the in-memory credential store, a
// scripted token endpoint and key set, manual clocks and RSA keys made for the test suite.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "auth/config.hpp"
#include "auth/protocol.hpp"
#include "auth/service.hpp"
#include "auth/credentials.hpp"
#include "fake_app.hpp"
#include "id_tokens.hpp"
#include "platform/clock.hpp"
#include "platform/json.hpp"
#include "platform/url.hpp"
#include "main_window.hpp"
#include "scratch_dir.hpp"
#include "scripted_http.hpp"

namespace vemra::testing {

// storage_root can be set once per process, so every test of a process shares this folder; each
// test empties it first.
inline const std::filesystem::path& shared_storage_root() {
  static const ScratchDir dir;
  static const std::filesystem::path root = dir / "credential-guards";
  static const bool offered [[maybe_unused]] = auth::credentials::storage_root.offer(root);
  return root;
}

class SignInTest : public ::testing::Test {
 public:  // table rows (lambdas) reach into the fixture
  static void SetUpTestSuite() {
    if (!key_a_) key_a_ = generate_rsa(2048);
    if (!key_b_) key_b_ = generate_rsa(2048);
  }
  static EVP_PKEY* key_a() { return key_a_.get(); }  // published in the key set as "key-a"
  static EVP_PKEY* key_b() { return key_b_.get(); }  // not published

  void SetUp() override {
    storage = shared_storage_root();
    ASSERT_EQ(auth::credentials::storage_root.get(), storage) << "someone else set the storage root in this process";
    std::filesystem::remove_all(storage);
    auto loaded = auth::AuthConfig::load();
    ASSERT_TRUE(loaded.ok()) << loaded.message();
    config = *loaded;
    service = std::make_shared<auth::AuthService>([this] { return app.secret_store(); }, http.client(), clocks);
  }

  static platform::WindowConfig main_window() {
    platform::WindowConfig config;
    config.label = vemra::window::kMainLabel;
    config.page = "index.html";
    return config;
  }

  // --- The pending sign-in ---
  std::string service_name() const { return auth::service_name(config); }
  std::optional<std::string> pending_item() { return app.secrets().item(service_name(), "pending-login"); }
  std::optional<auth::PendingLogin> pending() {
    auto item = pending_item();
    if (!item) return std::nullopt;
    auto parsed = auth::parse_pending_login(*item);
    if (!parsed) return std::nullopt;
    return *parsed;
  }
  std::filesystem::path marker() const { return storage / service_name() / "pending-login"; }
  // Begins a Google sign-in that must succeed; its pending sign-in.
  auth::PendingLogin begin() {
    auto begun = service->begin(app, auth::IdentityProvider::Google);
    EXPECT_TRUE(begun.ok()) << begun.message();
    auto login = pending();
    EXPECT_TRUE(login.has_value());
    return login.value_or(auth::PendingLogin{});
  }

  static std::string callback(const auth::PendingLogin& login, const std::string& code = "the-code") {
    return "vemra-desktop://auth/callback?code=" + code + "&state=" + login.state;
  }

  // --- The server side ---
  std::int64_t now() const {
    return std::chrono::duration_cast<std::chrono::seconds>(clocks.wall().time_since_epoch()).count();
  }
  platform::json::Json claims(const std::string& nonce) const {
    platform::json::Json c;
    c["sub"] = "user-1";
    c["aud"] = config.client_id;
    c["iss"] = config.issuer;
    c["token_use"] = "id";
    c["exp"] = now() + 3600;
    c["nonce"] = nonce;
    return c;
  }
  static platform::json::Json header(const std::string& kid = "key-a") {
    return platform::json::Json{{"alg", "RS256"}, {"kid", kid}, {"typ", "JWT"}};
  }
  std::string id_token(const std::string& nonce) const { return rs256_token(header(), claims(nonce), key_a()); }
  // A token response; `refresh` nullopt leaves "refresh_token" out.
  static std::string token_body(const std::string& id_token,
                                const std::optional<platform::json::Json>& refresh = platform::json::Json("refresh-1")) {
    platform::json::Json body;
    body["id_token"] = id_token;
    body["access_token"] = "access-1";
    if (refresh) body["refresh_token"] = *refresh;
    body["expires_in"] = 3600;
    body["token_type"] = "Bearer";
    return body.dump();
  }
  void script_token(fake::ScriptedHttp::Handler handler) { http.on(config.token_endpoint(), std::move(handler)); }
  void script_keys(fake::ScriptedHttp::Handler handler) { http.on(config.key_set_endpoint(), std::move(handler)); }
  std::string published_keys() const { return key_set({jwk(key_a(), "key-a")}); }
  // A provider that accepts the code and signs a good ID token for `login`.
  void script_good(const auth::PendingLogin& login) {
    script_token(fake::ScriptedHttp::respond(200, token_body(id_token(login.nonce))));
    script_keys(fake::ScriptedHttp::respond(200, published_keys()));
  }

  ScratchDir scratch;
  fake::FakeApp app{scratch.path()};
  platform::ManualClocks clocks{std::chrono::sys_days{std::chrono::year{2030} / std::chrono::March / 1}};
  fake::ScriptedHttp http;
  auth::AuthConfig config;
  std::filesystem::path storage;
  std::shared_ptr<auth::AuthService> service;

 private:
  static inline Pkey key_a_;
  static inline Pkey key_b_;
};

}  // namespace vemra::testing
