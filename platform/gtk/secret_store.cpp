// The credential store on the Secret Service (libsecret): generic items keyed by service and
// account in the default collection. The synchronous calls run a main context of their own, so
// they serve the workers that call them; each waits for the service's answer (libsecret's D-Bus
// time-out, or an unlock prompt for as long as the user takes).
#include <libsecret/secret.h>

#include "secret_store.hpp"

#include "gobject_ptr.hpp"
#include "gtk_app.hpp"
#include "platform/c_handle.hpp"

namespace platform::gtk {

namespace {

const SecretSchema* schema() {
  static const SecretSchema kSchema = {
      "io.vemra.desktop.Credential",
      SECRET_SCHEMA_NONE,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &kSchema;
}

void free_item_list(GList* list) { g_list_free_full(list, g_object_unref); }

using HashTable = CHandle<GHashTable, g_hash_table_unref>;
using ItemList = CHandle<GList, free_item_list>;
using SecretValuePtr = CHandle<SecretValue, secret_value_unref>;

HashTable attributes(const std::string& service, const std::string& account) {
  HashTable table(g_hash_table_new(g_str_hash, g_str_equal));
  g_hash_table_insert(table.get(), const_cast<char*>("service"), const_cast<char*>(service.c_str()));
  g_hash_table_insert(table.get(), const_cast<char*>("account"), const_cast<char*>(account.c_str()));
  return table;
}

// The service's own error text stays out of what the page sees: it may name paths or objects.
constexpr const char* kUnavailable = "The credential store is unavailable";

class SecretServiceStore final : public SecretStore {
 public:
  Result<std::optional<std::string>> read(const std::string& service, const std::string& account) override {
    ErrorSlot error;
    GObjectPtr<SecretService> secrets(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, error.out()));
    if (!secrets || error.failed()) return fail(kUnavailable);
    auto attrs = attributes(service, account);
    // Unlocking and loading in the search tells a locked item apart from a missing one: the
    // simple lookup answers "nothing" for both.
    ErrorSlot search_error;
    ItemList items(secret_service_search_sync(
        secrets.get(), schema(), attrs.get(),
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr,
        search_error.out()));
    if (search_error.failed()) return fail(kUnavailable);
    if (!items) return std::optional<std::string>{};
    auto* item = static_cast<SecretItem*>(items->data);
    if (secret_item_get_locked(item)) return fail(std::string(kSecretStoreLockedText));
    SecretValuePtr value(secret_item_get_secret(item));
    if (!value) return fail(std::string(kSecretStoreLockedText));
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    return std::optional<std::string>{std::string(bytes, length)};
  }

  Result<void> write(const std::string& service, const std::string& account, const std::string& secret) override {
    auto attrs = attributes(service, account);
    const std::string label = service + " " + account;
    ErrorSlot error;
    const gboolean stored = secret_password_storev_sync(schema(), attrs.get(), SECRET_COLLECTION_DEFAULT,
                                                        label.c_str(), secret.c_str(), nullptr, error.out());
    if (!stored || error.failed()) return fail(kUnavailable);
    return {};
  }

  Result<void> remove(const std::string& service, const std::string& account) override {
    auto attrs = attributes(service, account);
    ErrorSlot error;
    (void)secret_password_clearv_sync(schema(), attrs.get(), nullptr, error.out());  // false: nothing to remove
    if (error.failed()) return fail(kUnavailable);
    return {};
  }
};

}  // namespace

std::shared_ptr<SecretStore> secret_service_store() {
  static const std::shared_ptr<SecretStore> store = std::make_shared<SecretServiceStore>();
  return store;
}

Result<std::shared_ptr<SecretStore>> GtkApp::secret_store() { return secret_service_store(); }

}  // namespace platform::gtk
