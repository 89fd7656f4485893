/*
 * Implements the keychain's file store and its cooperation with an optional SecretStore. A random
 * master key in its own file is created on the first file write, and two subkeys come from it: one
 * keys the hash that names item files, the other seals item contents. Each item file holds a magic
 * prefix, a random nonce and the AEAD ciphertext, with service and account as associated data. The
 * public methods check arguments, prefer the SecretStore when there is one, and fall back to
 * readItem, writeItem and removeItem for files.
 */
#include "platform/Keychain.h"

#include <sodium.h>
#include <sys/stat.h>

#include <array>
#include <cstring>
#include <system_error>
#include <vector>

#include "platform/Base64.h"
#include "platform/Files.h"
#include "platform/Log.h"

namespace kv::platform {
namespace {

namespace fs = std::filesystem;

constexpr char kKeyFileName[] = "keychain.key";
constexpr char kItemSuffix[] = ".item";
// Every item file must start with these four bytes; readItem refuses files without them.
constexpr char kMagic[4] = {'K', 'V', 'K', '1'};
// Exactly crypto_kdf_CONTEXTBYTES characters with no terminator, as the KDF expects.
constexpr char kKdfContext[crypto_kdf_CONTEXTBYTES] = {'K', 'V', 'K', 'e', 'y', 'c', 'h', 'n'};
// Distinct subkey ids give independent name and seal keys from the one master key.
constexpr std::uint64_t kNameSubkey = 1;
constexpr std::uint64_t kSealSubkey = 2;
constexpr std::size_t kKeyBytes = crypto_kdf_KEYBYTES;
constexpr std::size_t kNonceBytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t kTagBytes = crypto_aead_xchacha20poly1305_ietf_ABYTES;

// Derived subkeys are used directly as AEAD keys, so the two sizes must agree.
static_assert(crypto_aead_xchacha20poly1305_ietf_KEYBYTES == crypto_kdf_KEYBYTES);

// sodium_init returns 0, or 1 when already initialised, and -1 on failure, which CHECK turns into
// an abort.
void ensureSodium() { CHECK(sodium_init() >= 0) << "libsodium could not be initialised"; }

// Service and account, unambiguously joined (a NUL cannot occur in either).
std::string associatedData(const std::string& service, const std::string& account) {
  std::string ad = "kelvora-keychain-v1";
  // NUL separators keep ("ab", "c") apart from ("a", "bc"); validArguments rejects NUL in either
  // part.
  ad += '\0';
  ad += service;
  ad += '\0';
  ad += account;
  return ad;
}

Error keychainError(KeychainError code, const std::string& what) { return Error(what, code); }

}  // namespace

// Key material, wiped when it goes.
struct Keychain::Key {
  std::array<unsigned char, kKeyBytes> master{};
  std::array<unsigned char, kKeyBytes> names{};
  std::array<unsigned char, kKeyBytes> seal{};
  Key() = default;
  Key(const Key& other) = default;
  Key& operator=(const Key&) = default;
  // Every copy wipes its own three keys when destroyed, including copies returned by value.
  ~Key() {
    sodium_memzero(master.data(), master.size());
    sodium_memzero(names.data(), names.size());
    sodium_memzero(seal.data(), seal.size());
  }
  // Must run after master is filled; both subkeys share the context and differ only by subkey id.
  void derive() {
    crypto_kdf_derive_from_key(names.data(), names.size(), kNameSubkey, kKdfContext, master.data());
    crypto_kdf_derive_from_key(seal.data(), seal.size(), kSealSubkey, kKdfContext, master.data());
  }
};

Keychain::Keychain(fs::path directory, std::unique_ptr<SecretStore> secrets)
    : directory_(std::move(directory)), secrets_(std::move(secrets)) {
  ensureSodium();
}

Keychain::~Keychain() = default;

fs::path Keychain::keyFilePath() const { return directory_ / kKeyFileName; }

// A missing key file is "not found" for readers; only with createIfMissing is a new key generated,
// and it is returned only after it has been written.
Result<Keychain::Key> Keychain::loadKey(bool createIfMissing) {
  std::error_code ec;
  const fs::path path = keyFilePath();
  if (!fs::exists(path, ec)) {
    if (!createIfMissing) return keychainError(kKeychainItemNotFound, "keychain is empty");
    if (auto s = makeDirectories(directory_, 0700); !s) {
      return keychainError(kKeychainIOError, "keychain directory: " + s.error().message);
    }
    ::chmod(directory_.c_str(), 0700);
    Key key;
    randombytes_buf(key.master.data(), key.master.size());
    auto s = writeFileAtomically(path, std::span<const std::uint8_t>(key.master.data(), kKeyBytes),
                                 0600);
    if (!s) return keychainError(kKeychainIOError, "keychain key: " + s.error().message);
    key.derive();
    return key;
  }
  auto bytes = readFile(path);
  if (!bytes) return keychainError(kKeychainIOError, "keychain key: " + bytes.error().message);
  // A key file of any other length is refused and the bytes read from it wiped.
  if (bytes->size() != kKeyBytes) {
    sodium_memzero(bytes->data(), bytes->size());
    return keychainError(kKeychainKeyUnavailable, "keychain key file is malformed");
  }
  Key key;
  std::memcpy(key.master.data(), bytes->data(), kKeyBytes);
  sodium_memzero(bytes->data(), bytes->size());
  key.derive();
  return key;
}

namespace {

// The name is a keyed generic hash of the associated data under the names subkey: 32 bytes,
// written as 64 hex characters plus ".item".
fs::path itemPathFor(const fs::path& dir, const std::array<unsigned char, kKeyBytes>& nameKey,
                     const std::string& service, const std::string& account) {
  const std::string ad = associatedData(service, account);
  unsigned char digest[32];
  crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(ad.data()),
                     ad.size(), nameKey.data(), nameKey.size());
  return dir / (hexEncode(digest) + kItemSuffix);
}

bool validArguments(const std::string& service, const std::string& account) {
  return !service.empty() && !account.empty() && service.find('\0') == std::string::npos &&
         account.find('\0') == std::string::npos;
}

}  // namespace

// Neither checks the arguments nor whether the file exists; it only needs an existing key.
Result<fs::path> Keychain::itemPath(const std::string& service, const std::string& account) {
  auto key = loadKey(false);
  if (!key) return key.error();
  return itemPathFor(directory_, key->names, service, account);
}

struct Keychain::Item {
  Key key;
  fs::path path;
};

Result<Keychain::Item> Keychain::existingItem(const std::string& service,
                                              const std::string& account) {
  if (!validArguments(service, account)) {
    return keychainError(kKeychainBadArgument, "keychain: service and account are required");
  }
  auto key = loadKey(false);
  if (!key) return key.error();
  fs::path path = itemPathFor(directory_, key->names, service, account);
  std::error_code ec;
  if (!fs::exists(path, ec)) return keychainError(kKeychainItemNotFound, "no keychain item");
  return Item{std::move(*key), std::move(path)};
}

Result<std::string> Keychain::passwordForService(const std::string& service,
                                                 const std::string& account) {
  if (!validArguments(service, account)) {
    return keychainError(kKeychainBadArgument, "keychain: service and account are required");
  }
  // Without a store, only the file store is consulted.
  if (!secrets_) return readItem(service, account);
  auto found = secrets_->lookup(service, account);
  if (found && *found) return std::move(**found);
  // Not in the store (or the store failed): the file store may hold it from before.
  auto fromFile = readItem(service, account);
  // Migration happens only when the store answered "no such item" and the file read succeeded; if
  // the store's lookup failed, the file's password is returned without moving it.
  if (fromFile && found) {
    // Moves once: the file goes only after the store has the item.
    if (secrets_->store(*fromFile, service, account)) (void)removeItem(service, account);
  }
  return fromFile;
}

Status Keychain::setPassword(const std::string& password, const std::string& service,
                             const std::string& account) {
  if (!validArguments(service, account)) {
    return keychainError(kKeychainBadArgument, "keychain: service and account are required");
  }
  // A store that accepts the password wins, and any file copy is removed; "not found" there is
  // fine, other removal failures are returned. A refused store write goes to a file.
  if (secrets_ && secrets_->store(password, service, account)) {
    // An older copy in a file must not come back after this one is deleted.
    auto removed = removeItem(service, account);
    if (!removed && removed.error().code != kKeychainItemNotFound) return removed;
    return Status::Ok();
  }
  return writeItem(password, service, account);
}

Status Keychain::deletePasswordForService(const std::string& service, const std::string& account) {
  if (!validArguments(service, account)) {
    return keychainError(kKeychainBadArgument, "keychain: service and account are required");
  }
  bool removedFromStore = false;
  if (secrets_) {
    auto cleared = secrets_->clear(service, account);
    // A failing store stops the delete before the file is touched.
    if (!cleared) return keychainError(kKeychainIOError, "keychain: " + cleared.error().message);
    removedFromStore = *cleared;
  }
  auto removed = removeItem(service, account);
  // Removed from the store with no file left is success; when neither held the item, the file's
  // "not found" is returned.
  if (removedFromStore && !removed && removed.error().code == kKeychainItemNotFound) {
    return Status::Ok();
  }
  return removed;
}

Result<std::string> Keychain::readItem(const std::string& service, const std::string& account) {
  auto item = existingItem(service, account);
  if (!item) return item.error();
  auto sealed = readFile(item->path);
  if (!sealed) return keychainError(kKeychainIOError, "keychain item: " + sealed.error().message);
  const auto& b = *sealed;
  // The smallest valid file holds magic, nonce and tag around an empty password.
  if (b.size() < sizeof kMagic + kNonceBytes + kTagBytes ||
      std::memcmp(b.data(), kMagic, sizeof kMagic) != 0) {
    return keychainError(kKeychainItemUnreadable, "keychain item is damaged");
  }
  const unsigned char* nonce = b.data() + sizeof kMagic;
  const unsigned char* cipher = nonce + kNonceBytes;
  const std::size_t cipherLen = b.size() - sizeof kMagic - kNonceBytes;
  // The plaintext is the ciphertext less the authentication tag.
  std::string password(cipherLen - kTagBytes, '\0');
  unsigned long long plainLen = 0;
  const std::string ad = associatedData(service, account);
  // Decryption fails when the key, nonce or ciphertext differ, or when the service or account
  // differ from those sealed in.
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(
          reinterpret_cast<unsigned char*>(password.data()), &plainLen, nullptr, cipher, cipherLen,
          reinterpret_cast<const unsigned char*>(ad.data()), ad.size(), nonce,
          item->key.seal.data()) != 0) {
    return keychainError(kKeychainItemUnreadable, "keychain item does not decrypt");
  }
  // plainLen is the actual plaintext length, so the buffer is trimmed to it.
  password.resize(plainLen);
  return password;
}

Status Keychain::writeItem(const std::string& password, const std::string& service,
                           const std::string& account) {
  auto key = loadKey(true);
  if (!key) return key.error();
  const std::string ad = associatedData(service, account);
  // Layout: magic, then nonce, then the ciphertext with its tag written straight after the nonce.
  std::vector<std::uint8_t> sealed(sizeof kMagic + kNonceBytes + password.size() + kTagBytes);
  std::memcpy(sealed.data(), kMagic, sizeof kMagic);
  unsigned char* nonce = sealed.data() + sizeof kMagic;
  randombytes_buf(nonce, kNonceBytes);  // fresh for every write
  unsigned long long cipherLen = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(
      nonce + kNonceBytes, &cipherLen, reinterpret_cast<const unsigned char*>(password.data()),
      password.size(), reinterpret_cast<const unsigned char*>(ad.data()), ad.size(), nullptr, nonce,
      key->seal.data());
  // The buffer is trimmed to the length the encryption reports.
  sealed.resize(sizeof kMagic + kNonceBytes + cipherLen);
  const fs::path path = itemPathFor(directory_, key->names, service, account);
  if (auto s = writeFileAtomically(path, sealed, 0600); !s) {
    return keychainError(kKeychainIOError, "keychain item: " + s.error().message);
  }
  return Status::Ok();
}

Status Keychain::removeItem(const std::string& service, const std::string& account) {
  auto item = existingItem(service, account);
  if (!item) return item.error();
  std::error_code ec;
  // fs::remove returns false when nothing was removed; that and a set error code both count as
  // failure.
  if (!fs::remove(item->path, ec) || ec) {
    return keychainError(kKeychainIOError, "keychain item could not be removed");
  }
  return Status::Ok();
}

}  // namespace kv::platform
