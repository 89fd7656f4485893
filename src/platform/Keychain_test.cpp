/*
 * Tests the Keychain password store on its own files and its hand-over of items to a SecretStore.
 * Each test gets a fresh temporary directory with a Keychain rooted at its "Keychain"
 * subdirectory. Tests write through setPassword, then open the files directly through itemPath and
 * keyFilePath, damage or swap them, and check the error code the next read returns. The second
 * fixture gives a Keychain a map-backed FakeSecretStore. Its map and its refuse flag are shared by
 * reference, so a test can lock or unlock the store between calls and can see where each item
 * ended up.
 */
#include "platform/Keychain.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <map>

#include "platform/Files.h"
#include "platform/LazySecretStore.h"
#include "platform/testing/TestMain.h"

namespace kv::platform {
namespace {

namespace fs = std::filesystem;

constexpr char kService[] = "KelvoraService";

class KeychainTest : public ::testing::Test {
 protected:
  // Subdirectory of the temporary directory; the Keychain is given this path and the tests read
  // its files from here.
  fs::path dir() const { return temp_.path() / "Keychain"; }
  // Joins the bytes of every file directly in the keychain directory, not recursing. One search of
  // the result then covers every item and the key file at once.
  std::string everythingOnDisk() const {
    std::string all;
    for (const auto& e : fs::directory_iterator(dir())) {
      std::ifstream in(e.path(), std::ios::binary);
      all.append(std::istreambuf_iterator<char>(in), {});
    }
    return all;
  }
  // Keeps only the permission bits, e.g. 0100600 becomes 0600. The stat result is not checked: st
  // starts zeroed, so a missing path gives 0 and fails the comparisons below.
  static unsigned modeOf(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
  }

  // Declared before keychain_, so it is constructed first and dir() already names a real directory
  // when keychain_ is built from it.
  kv::testing::TempDir temp_;
  Keychain keychain_{dir()};
};

// Replacing one account's password leaves the other account's item as it was, and a fresh Keychain
// on the same directory reads what the first one wrote.
TEST_F(KeychainTest, RoundTripAndReplace) {
  ASSERT_TRUE(keychain_.setPassword("hunter2!", kService, "ann@example.org"));
  ASSERT_TRUE(keychain_.setPassword("other", kService, "bob@example.org"));
  EXPECT_EQ(keychain_.passwordForService(kService, "ann@example.org").valueOr(""), "hunter2!");
  ASSERT_TRUE(keychain_.setPassword("n3w pässword", kService, "ann@example.org"));
  EXPECT_EQ(keychain_.passwordForService(kService, "ann@example.org").valueOr(""), "n3w pässword");
  EXPECT_EQ(keychain_.passwordForService(kService, "bob@example.org").valueOr(""), "other");
  // A second keychain object on the same directory reads the same items.
  Keychain again(dir());
  EXPECT_EQ(again.passwordForService(kService, "bob@example.org").valueOr(""), "other");
}

// Neither the password nor the account name may appear in any file's bytes or in any file name.
// Items must be mode 0600 and the directory 0700.
TEST_F(KeychainTest, NothingReadableOnDisk) {
  ASSERT_TRUE(keychain_.setPassword("hunter2!", kService, "ann@example.org"));
  const std::string disk = everythingOnDisk();
  EXPECT_EQ(disk.find("hunter2"), std::string::npos);
  EXPECT_EQ(disk.find("ann@example.org"), std::string::npos);
  for (const auto& e : fs::directory_iterator(dir())) {
    EXPECT_EQ(e.path().filename().string().find("ann"), std::string::npos);
    EXPECT_EQ(modeOf(e.path()), 0600u) << e.path();
  }
  EXPECT_EQ(modeOf(dir()), 0700u);
}

// Writing the same password twice must still change the item file's bytes.
TEST_F(KeychainTest, EveryWriteUsesAFreshNonce) {
  ASSERT_TRUE(keychain_.setPassword("same", kService, "ann@example.org"));
  auto path = *keychain_.itemPath(kService, "ann@example.org");
  auto first = *readFile(path);
  ASSERT_TRUE(keychain_.setPassword("same", kService, "ann@example.org"));
  EXPECT_NE(*readFile(path), first);
}

// Not found covers four cases: no key file yet, another account, another service, and deleting an
// absent item. An empty account name is a bad argument instead.
TEST_F(KeychainTest, MissingEntries) {
  auto none = keychain_.passwordForService(kService, "ann@example.org");  // no key file yet
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().code, kKeychainItemNotFound);
  ASSERT_TRUE(keychain_.setPassword("pw", kService, "ann@example.org"));
  auto other = keychain_.passwordForService(kService, "bob@example.org");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().code, kKeychainItemNotFound);
  EXPECT_FALSE(keychain_.passwordForService("OtherService", "ann@example.org"));
  EXPECT_EQ(keychain_.deletePasswordForService(kService, "bob@example.org").error().code,
            kKeychainItemNotFound);
  EXPECT_EQ(keychain_.passwordForService(kService, "").error().code, kKeychainBadArgument);
}

TEST_F(KeychainTest, DeleteRemovesTheFile) {
  ASSERT_TRUE(keychain_.setPassword("pw", kService, "ann@example.org"));
  auto path = *keychain_.itemPath(kService, "ann@example.org");
  ASSERT_TRUE(fs::exists(path));
  ASSERT_TRUE(keychain_.deletePasswordForService(kService, "ann@example.org"));
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(keychain_.passwordForService(kService, "ann@example.org"));
}

// An item file copied over another account's path must not decrypt as that account's item; it
// reads as unreadable, not as the first account's password.
TEST_F(KeychainTest, ItemMovedToAnotherAccountDoesNotDecrypt) {
  ASSERT_TRUE(keychain_.setPassword("ann-pw", kService, "ann@example.org"));
  ASSERT_TRUE(keychain_.setPassword("bob-pw", kService, "bob@example.org"));
  auto ann = *keychain_.itemPath(kService, "ann@example.org");
  auto bob = *keychain_.itemPath(kService, "bob@example.org");
  fs::copy_file(ann, bob, fs::copy_options::overwrite_existing);
  auto read = keychain_.passwordForService(kService, "bob@example.org");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().code, kKeychainItemUnreadable);
}

// A well-formed key of 32 bytes that is not the right one makes reads fail. A 7-byte key file
// gives key-unavailable for both reads and writes, and the file keeps its 7 bytes afterwards.
TEST_F(KeychainTest, WrongOrDamagedKeyFile) {
  ASSERT_TRUE(keychain_.setPassword("pw", kService, "ann@example.org"));
  const auto keyFile = keychain_.keyFilePath();
  std::vector<std::uint8_t> otherKey(32, 0x5A);
  ASSERT_TRUE(writeFileAtomically(keyFile, otherKey, 0600));
  EXPECT_FALSE(keychain_.passwordForService(kService, "ann@example.org"));

  std::vector<std::uint8_t> truncated(7, 1);
  ASSERT_TRUE(writeFileAtomically(keyFile, truncated, 0600));
  auto read = keychain_.passwordForService(kService, "ann@example.org");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().code, kKeychainKeyUnavailable);
  // A write does not replace a damaged key (that would lose every other item).
  EXPECT_EQ(keychain_.setPassword("pw", kService, "ann@example.org").error().code,
            kKeychainKeyUnavailable);
  EXPECT_EQ(readFile(keyFile)->size(), 7u);
}

// Flipping the lowest bit of an item file's last byte is enough to make the item unreadable.
TEST_F(KeychainTest, DamagedItem) {
  ASSERT_TRUE(keychain_.setPassword("pw", kService, "ann@example.org"));
  auto path = *keychain_.itemPath(kService, "ann@example.org");
  auto bytes = *readFile(path);
  bytes.back() ^= 1;
  ASSERT_TRUE(writeFileAtomically(path, bytes, 0600));
  EXPECT_EQ(keychain_.passwordForService(kService, "ann@example.org").error().code,
            kKeychainItemUnreadable);
}

// The session's keyring as the tests see it: a map, which can be made to refuse everything
// (a locked keyring, a service that went away).
class FakeSecretStore : public SecretStore {
 public:
  using Items = std::map<std::pair<std::string, std::string>, std::string>;
  // Keeps references, not copies, so the fixture's map and flag stay visible and changeable after
  // the Keychain owns this store.
  explicit FakeSecretStore(Items& items, bool& refuse) : items_(items), refuse_(refuse) {}
  Result<std::optional<std::string>> lookup(const std::string& service,
                                            const std::string& account) override {
    if (refuse_) return Error("locked");
    auto it = items_.find({service, account});
    // An absent item is an empty optional, a success; only refusal is an error.
    return it == items_.end() ? std::optional<std::string>() : it->second;
  }
  Status store(const std::string& password, const std::string& service,
               const std::string& account) override {
    if (refuse_) return Error("locked");
    items_[{service, account}] = password;
    return Status::Ok();
  }
  Result<bool> clear(const std::string& service, const std::string& account) override {
    if (refuse_) return Error("locked");
    // True only when an entry was actually erased.
    return items_.erase({service, account}) > 0;
  }

 private:
  Items& items_;
  bool& refuse_;
};

class KeychainWithSecretStoreTest : public KeychainTest {
 protected:
  // Each call makes a new Keychain on the same directory whose store shares items_ and refuse_
  // with every other store made here.
  Keychain withStore() {
    return Keychain(dir(), std::make_unique<FakeSecretStore>(items_, refuse_));
  }
  // An itemPath that fails counts as no file.
  bool fileExists(const std::string& account) {
    auto path = keychain_.itemPath(kService, account);
    return path && fs::exists(*path);
  }
  FakeSecretStore::Items items_;
  bool refuse_ = false;
};

// An item from the days of the file store moves to the session's keyring on its first read, once.
TEST_F(KeychainWithSecretStoreTest, FileItemMovesToTheStoreOnFirstRead) {
  // Written by the store-less keychain_, so the item exists only as a file when k reads it.
  ASSERT_TRUE(keychain_.setPassword("old secret", kService, "ann@example.org"));
  Keychain k = withStore();
  EXPECT_EQ(k.passwordForService(kService, "ann@example.org").valueOr(""), "old secret");
  EXPECT_EQ(items_.at(std::make_pair(std::string(kService), std::string("ann@example.org"))),
            "old secret");
  EXPECT_FALSE(fileExists("ann@example.org"));
  EXPECT_EQ(k.passwordForService(kService, "ann@example.org").valueOr(""), "old secret");
  // New items go to the store only, and deleting removes them there.
  ASSERT_TRUE(k.setPassword("new", kService, "bob@example.org"));
  EXPECT_FALSE(fileExists("bob@example.org"));
  ASSERT_TRUE(k.deletePasswordForService(kService, "bob@example.org"));
  // Only the item moved on the first read may remain.
  EXPECT_TRUE(items_.empty() || items_.size() == 1);  // ann's only
  EXPECT_EQ(items_.count(std::make_pair(std::string(kService), std::string("bob@example.org"))),
            0u);
  EXPECT_EQ(k.deletePasswordForService(kService, "bob@example.org").error().code,
            kKeychainItemNotFound);
  EXPECT_EQ(k.passwordForService(kService, "bob@example.org").error().code,
            kKeychainItemNotFound);
}

// A keyring that refuses loses nothing: writes go to the files, reads find them there, and the
// item moves to the keyring once it answers again.
TEST_F(KeychainWithSecretStoreTest, RefusingStoreFallsBackToFilesWithoutLoss) {
  // The store is refused only after the Keychain is built, so refusal starts at the first item
  // operation.
  Keychain k = withStore();
  refuse_ = true;
  ASSERT_TRUE(k.setPassword("kept", kService, "ann@example.org"));
  EXPECT_TRUE(fileExists("ann@example.org"));
  EXPECT_EQ(k.passwordForService(kService, "ann@example.org").valueOr(""), "kept");
  EXPECT_TRUE(fileExists("ann@example.org"));  // not moved while the store refuses
  // Deleting fails while the store refuses, even though the item exists as a file.
  EXPECT_FALSE(k.deletePasswordForService(kService, "ann@example.org"));
  refuse_ = false;
  EXPECT_EQ(k.passwordForService(kService, "ann@example.org").valueOr(""), "kept");
  EXPECT_FALSE(fileExists("ann@example.org"));
  // A stale file copy never outlives a newer keyring item.
  ASSERT_TRUE(keychain_.setPassword("stale", kService, "bob@example.org"));
  ASSERT_TRUE(k.setPassword("fresh", kService, "bob@example.org"));
  EXPECT_FALSE(fileExists("bob@example.org"));
  ASSERT_TRUE(k.deletePasswordForService(kService, "bob@example.org"));
  EXPECT_FALSE(k.passwordForService(kService, "bob@example.org"));
}

// The session bus is asked only when a password is read, written or deleted; without a Secret
// Service the keychain behaves exactly as its files alone.
TEST_F(KeychainWithSecretStoreTest, SecretServiceIsConnectedAtTheFirstItemOperationOnly) {
  // Counts calls of the connection factory; serviceAnswers decides whether a call yields a store
  // or null.
  int connections = 0;
  bool serviceAnswers = false;
  // Builds a new LazySecretStore each time, so each Keychain below makes its own connection
  // attempt.
  auto lazy = [&] {
    return std::make_unique<LazySecretStore>([&]() -> std::unique_ptr<SecretStore> {
      ++connections;
      if (!serviceAnswers) return nullptr;
      return std::make_unique<FakeSecretStore>(items_, refuse_);
    });
  };
  {
    // Only opening and destroying the Keychain must not connect.
    Keychain opened(dir(), lazy());
    EXPECT_EQ(connections, 0);
  }
  // No service: files as before, the one connection attempt is not repeated.
  ASSERT_TRUE(keychain_.setPassword("in a file", kService, "ann@example.org"));
  Keychain withoutService(dir(), lazy());
  EXPECT_EQ(withoutService.passwordForService(kService, "ann@example.org").valueOr(""),
            "in a file");
  // The first read tried the connection and got null; read, write and deletes below keep the count
  // at 1.
  EXPECT_EQ(connections, 1);
  EXPECT_TRUE(fileExists("ann@example.org"));
  ASSERT_TRUE(withoutService.setPassword("new", kService, "bob@example.org"));
  EXPECT_TRUE(fileExists("bob@example.org"));
  ASSERT_TRUE(withoutService.deletePasswordForService(kService, "bob@example.org"));
  EXPECT_FALSE(fileExists("bob@example.org"));
  EXPECT_EQ(withoutService.deletePasswordForService(kService, "bob@example.org").error().code,
            kKeychainItemNotFound);
  EXPECT_EQ(connections, 1);
  EXPECT_TRUE(items_.empty());
  // A service: the first read connects and the file item moves there.
  serviceAnswers = true;
  Keychain withService(dir(), lazy());
  EXPECT_EQ(withService.passwordForService(kService, "ann@example.org").valueOr(""), "in a file");
  // Third Keychain, second connection: the first read moves the file item into the map and removes
  // the file.
  EXPECT_EQ(connections, 2);
  EXPECT_FALSE(fileExists("ann@example.org"));
  EXPECT_EQ(items_.size(), 1u);
}

}  // namespace
}  // namespace kv::platform
