#include "platform/UserDefaults.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/Files.h"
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
    d.setInteger("KVApplicationDefaultsLocationCount", 0);
    d.setDouble("KVApplicationDefaultsLocationRadius", 1000.0);
    d.setData("KVCredentialsAPNToken", {0x00, 0xff, 0x10, 0x20});
  }
  UserDefaults again(file);
  EXPECT_TRUE(again.hasKey("KVApplicationDefaultsLocationCount"));
  EXPECT_EQ(again.doubleForKey("KVApplicationDefaultsLocationRadius"), 1000.0);
  EXPECT_EQ(again.dataForKey("KVCredentialsAPNToken"),
            (std::vector<std::uint8_t>{0x00, 0xff, 0x10, 0x20}));
  again.removeObjectForKey("KVApplicationDefaultsLocationCount");
  EXPECT_FALSE(UserDefaults(file).hasKey("KVApplicationDefaultsLocationCount"));
}

TEST(UserDefaults, TornFileIsSetAsideNotTrusted) {
  kv::testing::TempDir dir;
  auto file = dir.path() / "defaults.json";
  std::ofstream(file) << "{\"KVApplicationDefaultsLocationCount\": 3, \"KVAppl";
  UserDefaults d(file);
  EXPECT_FALSE(d.hasKey("KVApplicationDefaultsLocationCount"));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "defaults.json.corrupt"));
  d.setInteger("k", 1);
  EXPECT_TRUE(UserDefaults(file).hasKey("k"));
}

TEST(Files, AtomicWriteLeavesNoTemporaryAndReplacesWhole) {
  kv::testing::TempDir dir;
  auto file = dir.path() / "f";
  ASSERT_TRUE(writeFileAtomically(file, std::string_view("old contents, longer")));
  ASSERT_TRUE(writeFileAtomically(file, std::string_view("new"), 0600));
  EXPECT_EQ(*readTextFile(file), "new");
  int entries = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1);
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_FALSE(writeFileAtomically(dir.path() / "missing-dir" / "f", std::string_view("x")));
}

}  // namespace
}  // namespace kv::platform
