/*
 * Implements SecretStore on libsecret's synchronous password calls, all keyed by one static schema
 * with string attributes "service" and "account". connectSecretService returns a store only when a
 * session bus address is set and a service answers on it; otherwise it returns null. openKeychain
 * passes connectSecretService as a factory to LazySecretStore unless the config says otherwise.
 * GErrors become Error values through takeError, which frees them.
 */
#include "platform/SecretService.h"

#include <libsecret/secret.h>

#include <cstdlib>

#include "platform/LazySecretStore.h"
#include "platform/Log.h"

namespace kv::platform {
namespace {

const SecretSchema* schema() {
  // Static, so the pointer handed to libsecret stays valid across calls; the null-named entry ends
  // the attribute list, and the zero and nullptrs fill the struct's remaining fields.
  static const SecretSchema kSchema = {
      "org.kelvora.Password",
      SECRET_SCHEMA_NONE,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &kSchema;
}

// Takes a GError's message and frees it.
Error takeError(GError* error, const char* what) {
  // error can be null when a call reports failure without setting one, as store may.
  std::string message = std::string(what) + ": " + (error ? error->message : "unknown failure");
  if (error) g_error_free(error);
  return Error(message);
}

class LibsecretStore : public SecretStore {
 public:
  Result<std::optional<std::string>> lookup(const std::string& service,
                                            const std::string& account) override {
    GError* error = nullptr;
    // Variadic name/value pairs ending in nullptr; the names must match the schema's attributes.
    gchar* password = secret_password_lookup_sync(schema(), nullptr, &error, "service",
                                                   service.c_str(), "account", account.c_str(),
                                                   nullptr);
    // Error is checked first: a missing item returns a null password with no error, which becomes
    // an empty optional rather than a failure.
    if (error) return takeError(error, "the session's keyring");
    if (!password) return std::optional<std::string>();
    std::optional<std::string> found(password);
    secret_password_free(password);  // wipes it
    return found;
  }

  Status store(const std::string& password, const std::string& service,
               const std::string& account) override {
    GError* error = nullptr;
    const std::string label = "Kelvora: " + service;
    const gboolean ok = secret_password_store_sync(
        schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), password.c_str(), nullptr, &error,
        "service", service.c_str(), "account", account.c_str(), nullptr);
    // FALSE without a GError is still a failure, reported as "unknown failure".
    if (!ok || error) return takeError(error, "the session's keyring");
    return Status::Ok();
  }

  Result<bool> clear(const std::string& service, const std::string& account) override {
    GError* error = nullptr;
    const gboolean removed = secret_password_clear_sync(schema(), nullptr, &error, "service",
                                                        service.c_str(), "account",
                                                        account.c_str(), nullptr);
    if (error) return takeError(error, "the session's keyring");
    // false with no error means no matching item existed.
    return removed == TRUE;
  }
};

}  // namespace

std::unique_ptr<SecretStore> connectSecretService() {
  // Without an address GLib would try to start a bus of its own (X11 autolaunch).
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // An unset or empty address both count as no session bus.
  if (!bus || !*bus) return nullptr;
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  // Each of error and service is released if it was set before returning null.
  if (!service || error) {
    LOG(INFO) << "no Secret Service in this session ("
                 << (error ? error->message : "no answer") << "); passwords stay in files";
    if (error) g_error_free(error);
    if (service) g_object_unref(service);
    return nullptr;
  }
  g_object_unref(service);  // libsecret keeps its shared proxy for the password calls
  return std::make_unique<LibsecretStore>();
}

std::unique_ptr<Keychain> openKeychain(const std::filesystem::path& directory,
                                       const Config& config) {
  // Any value other than "auto" gives file storage only.
  if (config.keychain != "auto") return std::make_unique<Keychain>(directory);
  return std::make_unique<Keychain>(directory,
                                    std::make_unique<LazySecretStore>(connectSecretService));
}

}  // namespace kv::platform
