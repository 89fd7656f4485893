// LazySecretStore: a SecretStore that connects to the real one at the first item operation, so
// a command that opens the keychain but never reads or writes a password (most of them) never
// asks the session bus for the Secret Service. When the connection gives no store, it answers as
// an empty store that refuses writes: the Keychain then keeps its items in its own files, exactly
// as without a store (reads find no item here and fall back to the file, which stays; writes go
// to the file; deleting removes the file).
//
//   auto keychain = Keychain(dir, std::make_unique<LazySecretStore>(connectSecretService));
//
// Main thread, like the Keychain that owns it; the connection is made (or found missing) once.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/Keychain.h"

namespace kv::platform {

class LazySecretStore : public SecretStore {
 public:
  using Connect = std::function<std::unique_ptr<SecretStore>()>;
  explicit LazySecretStore(Connect connect) : connect_(std::move(connect)) {}

  Result<std::optional<std::string>> lookup(const std::string& service,
                                            const std::string& account) override;
  Status store(const std::string& password, const std::string& service,
               const std::string& account) override;
  Result<bool> clear(const std::string& service, const std::string& account) override;

  // Whether the connection has been tried (tests).
  bool hasConnected() const { return !connect_; }

 private:
  SecretStore* connected();

  Connect connect_;  // emptied once called
  std::unique_ptr<SecretStore> store_;
};

}  // namespace kv::platform
