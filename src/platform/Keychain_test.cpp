#include "platform/Keychain.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "platform/Files.h"
#include "platform/testing/TestMain.h"

namespace kv::platform {
namespace {

namespace fs = std::filesystem;

constexpr char kService[] = "KelvoraService";

class KeychainTest : public ::testing::Test {
 protected:
  fs::path dir() const { return temp_.path() / "Keychain"; }
  std::string everythingOnDisk() const {
    std::string all;
    for (const auto& e : fs::directory_iterator(dir())) {
      std::ifstream in(e.path(), std::ios::binary);
      all.append(std::istreambuf_iterator<char>(in), {});
    }
    return all;
  }
  static unsigned modeOf(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
  }

  kv::testing::TempDir temp_;
  Keychain keychain_{dir()};
};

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

TEST_F(KeychainTest, EveryWriteUsesAFreshNonce) {
  ASSERT_TRUE(keychain_.setPassword("same", kService, "ann@example.org"));
  auto path = *keychain_.itemPath(kService, "ann@example.org");
  auto first = *readFile(path);
  ASSERT_TRUE(keychain_.setPassword("same", kService, "ann@example.org"));
  EXPECT_NE(*readFile(path), first);
}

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

TEST_F(KeychainTest, DamagedItem) {
  ASSERT_TRUE(keychain_.setPassword("pw", kService, "ann@example.org"));
  auto path = *keychain_.itemPath(kService, "ann@example.org");
  auto bytes = *readFile(path);
  bytes.back() ^= 1;
  ASSERT_TRUE(writeFileAtomically(path, bytes, 0600));
  EXPECT_EQ(keychain_.passwordForService(kService, "ann@example.org").error().code,
            kKeychainItemUnreadable);
}

}  // namespace
}  // namespace kv::platform
