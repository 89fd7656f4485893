/*
 * Forwards each SecretStore call to the store made by the connect function at the first call. When
 * that function gave null, lookup reports no item, store fails, and clear reports nothing removed.
 */
#include "platform/LazySecretStore.h"

namespace kv::platform {

// Calls connect_ at most once; emptying it afterwards means a null result is kept rather than
// retried.
SecretStore* LazySecretStore::connected() {
  if (connect_) {
    store_ = connect_();
    connect_ = nullptr;
  }
  return store_.get();
}

Result<std::optional<std::string>> LazySecretStore::lookup(const std::string& service,
                                                           const std::string& account) {
  SecretStore* s = connected();
  if (!s) return std::optional<std::string>();
  return s->lookup(service, account);
}

Status LazySecretStore::store(const std::string& password, const std::string& service,
                              const std::string& account) {
  SecretStore* s = connected();
  if (!s) return Error("no Secret Service in this session");
  return s->store(password, service, account);
}

Result<bool> LazySecretStore::clear(const std::string& service, const std::string& account) {
  SecretStore* s = connected();
  if (!s) return false;
  return s->clear(service, account);
}

}  // namespace kv::platform
