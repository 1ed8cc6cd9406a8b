// The Secret Service store against a real gnome-keyring on a private session bus (see
// tests/support/with_keyring.sh); started anywhere else, the test runs itself again under it.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "rerun_test.hpp"
#include "secret_store.hpp"

namespace {

bool secret_service_on_bus() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    g_clear_error(&error);
    return false;
  }
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner",
                                                g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"),
                                                G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
  bool owned = false;
  if (reply != nullptr) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  g_clear_error(&error);
  g_object_unref(bus);
  return owned;
}

TEST(SecretStore, WritesReadsReplacesAndRemovesItems) {
  // Only on the private bus of with_keyring.sh: never against a user's own keyring.
  if (std::getenv("VEMRA_IN_BUS") == nullptr) {
    vemra::testing::rerun_current_test({VEMRA_SOURCE_DIR "/tests/support/with_keyring.sh"}, {});
    return;
  }
  ASSERT_TRUE(secret_service_on_bus()) << "with_keyring.sh started no Secret Service";
  auto store = platform::gtk::secret_service_store();
  const std::string service = "io.vemra.desktop.test-" + std::to_string(::getpid());
  struct Step {
    const char* name;
    std::optional<std::string> write;  // nullopt: remove
    std::optional<std::string> expect;
  };
  const Step steps[] = {
      {"write", std::string("{\"state\":\"a\"}"), std::string("{\"state\":\"a\"}")},
      {"replace", std::string("second value"), std::string("second value")},
      {"binary-safe text", std::string("caf\xc3\xa9 \xf0\x9f\x98\x80"), std::string("caf\xc3\xa9 \xf0\x9f\x98\x80")},
      {"remove", std::nullopt, std::nullopt},
      {"remove again is fine", std::nullopt, std::nullopt},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    if (step.write) {
      ASSERT_TRUE(store->write(service, "pending-login", *step.write).ok());
    } else {
      ASSERT_TRUE(store->remove(service, "pending-login").ok());
    }
    auto got = store->read(service, "pending-login");
    ASSERT_TRUE(got.ok()) << got.message();
    EXPECT_EQ(got.value(), step.expect);
  }
  // Items are told apart by both attributes.
  ASSERT_TRUE(store->write(service, "one", "1").ok());
  EXPECT_EQ(store->read(service, "two").value(), std::nullopt);
  EXPECT_EQ(store->read(service + "x", "one").value(), std::nullopt);
  ASSERT_TRUE(store->remove(service, "one").ok());
}

}  // namespace
