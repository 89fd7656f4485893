// Keychain: generic-password items by service and account (stands in for the platform's
// keychain). Each item is a file in one directory (0700), encrypted at rest with libsodium's
// XChaCha20-Poly1305 AEAD under a key kept in a separate file only the user can read (0600):
//   - the service and the account are bound in as associated data, so an item file copied or
//     renamed to another account does not decrypt;
//   - every write uses a fresh random nonce;
//   - file names are a keyed hash of (service, account): no e-mail address appears on disk;
//   - files are written atomically; deleting an item removes its file.
// Nothing here logs a password, an account or key material.
//
// With a SecretStore (the desktop session's Secret Service, see SecretService.h) items live there
// instead, and the files are the fallback: an item still in a file moves to the store the first
// time it is read (stored there, then its file removed); a write the store refuses goes to a file,
// so nothing is lost when the session's keyring is locked or gone.
//
//   platform::Keychain keychain(paths.library / "Keychain");
//   if (auto s = keychain.setPassword(pw, "KelvoraService", email); !s) ...
//   auto pw = keychain.passwordForService("KelvoraService", email);   // Result<std::string>
//
// Lives on the main thread. Methods are virtual so tests can make one fail.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/Result.h"

namespace kv::platform {

// Error codes of the keychain's failures (Error::code).
enum KeychainError : int {
  kKeychainItemNotFound = 1,     // no item for this service and account
  kKeychainItemUnreadable = 2,   // the item does not decrypt (damaged, moved, another key)
  kKeychainKeyUnavailable = 3,   // the key file is missing where it must exist, or malformed
  kKeychainIOError = 4,          // reading or writing a file failed
  kKeychainBadArgument = 5,      // empty service or account
};

// A password store outside our own files, keyed by (service, account).
class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // nullopt: no such item.
  virtual Result<std::optional<std::string>> lookup(const std::string& service,
                                                    const std::string& account) = 0;
  virtual Status store(const std::string& password, const std::string& service,
                       const std::string& account) = 0;
  // true: an item was removed.
  virtual Result<bool> clear(const std::string& service, const std::string& account) = 0;
};

class Keychain {
 public:
  explicit Keychain(std::filesystem::path directory,
                    std::unique_ptr<SecretStore> secrets = nullptr);
  virtual ~Keychain();
  Keychain(const Keychain&) = delete;
  Keychain& operator=(const Keychain&) = delete;

  virtual Result<std::string> passwordForService(const std::string& service,
                                                 const std::string& account);
  // Stores (or replaces) the item.
  virtual Status setPassword(const std::string& password, const std::string& service,
                             const std::string& account);
  // Removes the item; kKeychainItemNotFound when there is none.
  virtual Status deletePasswordForService(const std::string& service, const std::string& account);

  const std::filesystem::path& directory() const { return directory_; }
  bool usesSecretStore() const { return secrets_ != nullptr; }
  // Where the key lives (tests).
  std::filesystem::path keyFilePath() const;
  // The item file for (service, account), if the key exists (tests).
  Result<std::filesystem::path> itemPath(const std::string& service, const std::string& account);

 private:
  struct Key;
  struct Item;
  Result<Key> loadKey(bool createIfMissing);
  // The key and the file of an item that exists: bad arguments, no key and no item are errors.
  Result<Item> existingItem(const std::string& service, const std::string& account);
  // The file store.
  Result<std::string> readItem(const std::string& service, const std::string& account);
  Status writeItem(const std::string& password, const std::string& service,
                   const std::string& account);
  Status removeItem(const std::string& service, const std::string& account);

  std::filesystem::path directory_;
  std::unique_ptr<SecretStore> secrets_;
};

}  // namespace kv::platform
