/*
 * Tests the store's round trip through its file, the single write per burst through a run loop,
 * and the setting aside of torn, very deep or oversized files. It also tests Config's address and
 * timeout checks and the atomic file write. Each test works in its own TempDir and checks what
 * reached disk by opening a fresh UserDefaults on the same file.
 */
#include "platform/UserDefaults.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/Config.h"
#include "platform/Files.h"
#include "platform/RunLoop.h"
#include "platform/testing/TestMain.h"

namespace kv::platform {
namespace {

TEST(UserDefaults, AbsentKeyIsDistinctFromStoredZeroAndSurvivesReopen) {
  kv::testing::TempDir dir;
  auto file = dir.path() / "defaults.json";
  {
    UserDefaults d(file);
    EXPECT_FALSE(d.hasKey("KVApplicationDefaultsLocationCount"));
    EXPECT_EQ(d.integerForKey("KVApplicationDefaultsLocationCount"), 0);
    // With no loop, each set writes the file at once, so the stored zero is on disk before the
    // scope closes.
    d.setInteger("KVApplicationDefaultsLocationCount", 0);
    d.setDouble("KVApplicationDefaultsLocationRadius", 1000.0);
    d.setData("KVCredentialsAPNToken", {0x00, 0xff, 0x10, 0x20});
  }
  UserDefaults again(file);
  EXPECT_TRUE(again.hasKey("KVApplicationDefaultsLocationCount"));
  EXPECT_EQ(again.doubleForKey("KVApplicationDefaultsLocationRadius"), 1000.0);
  EXPECT_EQ(again.dataForKey("KVCredentialsAPNToken"),
            (std::vector<std::uint8_t>{0x00, 0xff, 0x10, 0x20}));
  // This store also has no loop, so the removal is written immediately and the store opened on the
  // next line already sees the key gone.
  again.removeObjectForKey("KVApplicationDefaultsLocationCount");
  EXPECT_FALSE(UserDefaults(file).hasKey("KVApplicationDefaultsLocationCount"));
}

TEST(UserDefaults, ABurstOfChangesIsWrittenOnceWhenTheLoopRuns) {
  kv::testing::TempDir dir;
  auto file = dir.path() / "defaults.json";
  ManualClock clock;
  RunLoop loop(clock);
  {
    UserDefaults d(file, &loop);
    d.setInteger("a", 1);
    d.setString("b", "two");
    // These calls change values but share one posted task, so the write count stays 0 and the file
    // does not exist until the loop runs.
    d.removeObjectForKey("a");
    d.setBool("c", true);
    d.removeObjectForKey("absent");  // no change, no write
    EXPECT_EQ(d.writeCount(), 0u);
    EXPECT_FALSE(std::filesystem::exists(file));
    loop.runUntilIdle();
    EXPECT_EQ(d.writeCount(), 1u);
    // A second store on the same file shows that the single write holds the final state: "a", set
    // and then removed, is absent.
    UserDefaults written(file);
    EXPECT_FALSE(written.hasKey("a"));
    EXPECT_EQ(written.stringForKey("b"), "two");
    EXPECT_TRUE(written.boolForKey("c"));

    loop.runUntilIdle();  // nothing changed since: no second write
    EXPECT_EQ(d.writeCount(), 1u);
    d.setInteger("d", 4);
    // synchronize() clears dirty_, so the task posted by setInteger finds nothing to do and the
    // count ends at 2, not 3.
    ASSERT_TRUE(d.synchronize());  // written now, and the posted write has nothing left to do
    loop.runUntilIdle();
    EXPECT_EQ(d.writeCount(), 2u);
    d.setInteger("e", 5);  // pending when the store closes: written by its destructor
  }
  // The destructor cancelled its own posted task, so nothing of the store is left on the loop.
  EXPECT_EQ(loop.pendingCount(), 0u);
  UserDefaults reopened(file);
  EXPECT_EQ(reopened.integerForKey("d"), 4);
  EXPECT_EQ(reopened.integerForKey("e"), 5);
}

TEST(UserDefaults, TornFileIsSetAsideNotTrusted) {
  kv::testing::TempDir dir;
  auto file = dir.path() / "defaults.json";
  // The object is cut off in the middle of a key, so it cannot parse.
  std::ofstream(file) << "{\"KVApplicationDefaultsLocationCount\": 3, \"KVAppl";
  UserDefaults d(file);
  EXPECT_FALSE(d.hasKey("KVApplicationDefaultsLocationCount"));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "defaults.json.corrupt"));
  // After the bad file is set aside, the store saves to the original path again.
  d.setInteger("k", 1);
  EXPECT_TRUE(UserDefaults(file).hasKey("k"));
}

TEST(UserDefaults, DeepOrHugeFileIsSetAsideAndTheStoreStillSaves) {
  struct Case {
    const char* name;
    std::string text;
  };
  // Both cases must be rejected at load. The second exceeds kMaxFileBytes by the eight bytes of
  // JSON around the string.
  const Case cases[] = {
      // Parsing alone copes, but writing such a document back overflows the stack.
      {"200000 deep", "{\"k\":" + std::string(200000, '[') + std::string(200000, ']') + "}"},
      {"over the size bound", "{\"k\":\"" + std::string(UserDefaults::kMaxFileBytes, 'x') + "\"}"},
  };
  for (const Case& c : cases) {
    kv::testing::TempDir dir;
    auto file = dir.path() / "defaults.json";
    std::ofstream(file) << c.text;
    UserDefaults d(file);
    EXPECT_FALSE(d.hasKey("k")) << c.name;
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "defaults.json.corrupt")) << c.name;
    d.setInteger("n", 1);
    // A size under 100 bytes shows the new file holds only the new key and none of the set-aside
    // contents.
    EXPECT_LT(std::filesystem::file_size(file), 100u) << c.name;
    EXPECT_TRUE(UserDefaults(file).hasKey("n")) << c.name;
  }
}

TEST(Config, AddressesMustBeHttpsAndTheFileBounded) {
  struct Case {
    const char* name;
    std::string text;
    const char* error;  // nullptr: loads
  };
  // Only the first case loads. Every other case names a substring its error message must contain.
  const Case cases[] = {
      {"https", R"({"webUrl": "https://kelvora.example/", "httpTimeoutSeconds": 20})", nullptr},
      {"http web", R"({"webUrl": "http://kelvora.example/"})", "is not an https:// address"},
      {"http service", R"({"serviceBaseUrl": "HTTP://x/mapi/"})", "is not an https:// address"},
      {"no host", R"({"webUrl": "https:///"})", "is not an https:// address"},
      {"timeout zero", R"({"httpTimeoutSeconds": 0})", "httpTimeoutSeconds"},
      {"timeout text", R"({"httpTimeoutSeconds": "5"})", "httpTimeoutSeconds"},
      {"deep", "{\"a\":" + std::string(1000, '[') + std::string(1000, ']') + "}", "nested deeper"},
  };
  for (const Case& c : cases) {
    kv::testing::TempDir dir;
    std::ofstream(dir.path() / "config.json") << c.text;
    auto config = Config::load(dir.path() / "config.json");
    // The loading case also checks that both fields came through as written.
    if (!c.error) {
      ASSERT_TRUE(config) << c.name << ": " << config.error().message;
      EXPECT_EQ(config->webUrl, "https://kelvora.example/");
      EXPECT_EQ(config->httpTimeoutSeconds, 20);
      continue;
    }
    ASSERT_FALSE(config) << c.name;
    EXPECT_NE(config.error().message.find(c.error), std::string::npos)
        << c.name << ": " << config.error().message;
  }
}

TEST(Files, AtomicWriteLeavesNoTemporaryAndReplacesWhole) {
  kv::testing::TempDir dir;
  auto file = dir.path() / "f";
  // Reading exactly "new" after a longer first write shows the file was replaced as a whole.
  ASSERT_TRUE(writeFileAtomically(file, std::string_view("old contents, longer")));
  ASSERT_TRUE(writeFileAtomically(file, std::string_view("new"), 0600));
  EXPECT_EQ(*readTextFile(file), "new");
  // Exactly one entry in the directory means no temporary file was left beside the target.
  int entries = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1);
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // Writing into a directory that does not exist must fail rather than create it.
  EXPECT_FALSE(writeFileAtomically(dir.path() / "missing-dir" / "f", std::string_view("x")));
}

}  // namespace
}  // namespace kv::platform
