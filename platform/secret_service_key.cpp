#include "platform/secret_service_key.hpp"

#include <libsecret/secret.h>

#include <cstdlib>

namespace vt {
namespace {

const SecretSchema& key_schema() {
  static const SecretSchema schema = {
      "org.vantorelle.Studio.ProtectedStore",
      SECRET_SCHEMA_NONE,
      {{"use", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
  return schema;
}

constexpr const char* key_use = "protected-store-key";
constexpr const char* key_label = "Vantorelle protected store key";

boost::system::error_code unreachable() {
  return make_error_code(boost::system::errc::host_unreachable);
}

}  // namespace

bool session_bus_offered() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  return address != nullptr && *address != '\0';
}

boost::system::result<std::optional<Secret>> look_up_keyring_key() {
  if (!session_bus_offered()) return unreachable();
  GError* error = nullptr;
  gchar* text = secret_password_lookup_sync(&key_schema(), nullptr, &error, "use", key_use, nullptr);
  if (error) {
    g_error_free(error);
    return unreachable();
  }
  if (!text) return std::optional<Secret>();
  Secret key{std::string_view(text)};
  secret_password_free(text);  // wipes the service's copy
  return std::optional<Secret>(std::move(key));
}

boost::system::result<void> store_keyring_key(std::string_view key_text) {
  if (!session_bus_offered()) return unreachable();
  const Secret text(key_text);  // NUL-terminated, wiped on the way out
  GError* error = nullptr;
  const gboolean stored =
      secret_password_store_sync(&key_schema(), SECRET_COLLECTION_DEFAULT, key_label, text.view().data(),
                                 nullptr, &error, "use", key_use, nullptr);
  if (error) g_error_free(error);
  if (!stored) return unreachable();
  return {};
}

}  // namespace vt
