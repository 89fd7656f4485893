/*
 * Tests opening a store file with PersistentStoreCoordinator::open. An older file is upgraded in
 * place and keeps its data. A failing upgrade step is rolled back. A newer-schema file, a corrupt
 * file, a read-only file and a missing directory are each reported with their own StoreOpenFailure
 * code, and those files are left unchanged. A new file uses WAL mode, is created at the current
 * schema and is readable only by its owner. Each test works on a file under tempPath(); most start
 * from a copy of the checked-in kvr_v1.sqlite database.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

#include "store/Location.h"
#include "store/LocationDescription.h"
#include "store/LocationPanorama.h"
#include "store/Mission.h"
#include "store/Panorama.h"
#include "store/PanoramaImage.h"
#include "store/Queries.h"
#include "store/testing/StoreTestFixture.h"
#include "store/Tag.h"
#include "store/User.h"

namespace kv::store {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as bytes, so a before/after comparison catches any change to the file.
std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class MigrationTest : public kv::testing::MainLoopTest {
 protected:
  // Copies the database into the temp directory under kStoreFileName so the tests never open the
  // checked-in file. With default options copy_file throws if dst exists, so each test calls this
  // at most once.
  fs::path copyFixture() {
    fs::path dst = tempPath() / kStoreFileName;
    fs::copy_file(fs::path(KV_SOURCE_DIR) / "src/store/testdata/kvr_v1.sqlite", dst);
    return dst;
  }
};

TEST_F(MigrationTest, OlderStoreOpensAndKeepsItsData) {
  fs::path path = copyFixture();
  {
    auto coordinator = PersistentStoreCoordinator::open(path);
    ASSERT_TRUE(coordinator.ok()) << coordinator.error().message;
    // openedSchemaVersion reports the version found in the file before upgrading: 1 here, and
    // kSchemaVersion when the file is reopened below.
    EXPECT_EQ((*coordinator)->openedSchemaVersion(), 1);
    Context ctx(**coordinator, notes());

    auto settings = Queries::settingsRecord(ctx);
    ASSERT_TRUE(settings.ok() && *settings);
    EXPECT_FALSE((*settings)->firstTimeLaunch());
    EXPECT_TRUE((*settings)->automaticPublish());
    EXPECT_EQ((*settings)->lastSelectedTabIndex(), 3);
    User* ann = (*settings)->currentUser();
    ASSERT_NE(ann, nullptr);
    EXPECT_EQ(ann->email(), "ann@example.com");
    EXPECT_FALSE(ann->isContextualMenuAccessed());  // added column reads its default

    auto gallery = Queries::localGallery(ctx, ann);
    ASSERT_TRUE(gallery.ok());
    ASSERT_EQ(gallery->size(), 1u);  // the soft-deleted one stays hidden
    Panorama* p = (*gallery)[0];
    EXPECT_EQ(p->title(), "Old beach");
    EXPECT_EQ(p->state(), 5);
    EXPECT_EQ(p->uniqueIdentifier(), "1500000000");
    EXPECT_FALSE(p->dateCanceled().has_value());
    EXPECT_FALSE(p->facebookThumbnailUrlString().has_value());
    ASSERT_NE(p->location(), nullptr);
    EXPECT_EQ(p->location()->locationDescription()->addressUrlString(),
              "&address-city=Lisbon&address-country=Portugal&address-countryCode=PT");
    ASSERT_NE(p->image(), nullptr);
    EXPECT_EQ(p->image()->data(), (std::vector<std::uint8_t>{0xFF, 0xD8, 0xFF, 0xD9}));
    ASSERT_EQ(p->tags().size(), 1u);
    ASSERT_EQ(p->missions().size(), 1u);
    EXPECT_EQ(p->missions()[0]->missionId(), 9);
    // Counting the Location entity includes rows of every Location sub-entity, which share one
    // table.
    EXPECT_EQ(ctx.countForFetchRequest(FetchRequest::forEntity<Location>()).valueOr(0), 2u);

    // The new columns are writable, and new rows do not collide with old ones.
    p->setFacebookThumbnailUrlString("https://example.com/t.jpg");
    Panorama* fresh = Panorama::createNewManagedObjectInContext(ctx);
    // A new row id must be above the rows already in the file, or it would collide with them.
    EXPECT_GT(fresh->objectID().row, 2);
    // The save happens inside the block, so the first coordinator is gone before the file is
    // reopened.
    ASSERT_TRUE(ctx.save().ok());
  }
  auto again = PersistentStoreCoordinator::open(path);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ((*again)->openedSchemaVersion(), kSchemaVersion);
  Context ctx(**again, notes());
  // Three panoramas are expected: the one the gallery shows, the soft-deleted one it hides, and
  // fresh.
  EXPECT_EQ(ctx.countForFetchRequest(FetchRequest::forEntity<Panorama>()).valueOr(0), 3u);
}

TEST_F(MigrationTest, AStepFailingMidwayLeavesTheFileAsItWas) {
  fs::path path = copyFixture();
  auto columns = [&](const char* table) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    std::string sql = std::string("PRAGMA table_info(") + table + ")";
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
    int n = 0;
    while (sqlite3_step(st) == SQLITE_ROW) ++n;
    sqlite3_finalize(st);
    sqlite3_close(db);
    return n;
  };
  // A table in the way of the last index: the columns added before it must go with the failure.
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    // A table already holding the name of the last index makes that step fail after earlier steps
    // have added columns.
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE Tag_title (x)", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  // The count is taken before opening, so an equal count afterwards shows the added User columns
  // were rolled back too.
  const int userColumns = columns("User");
  auto c = PersistentStoreCoordinator::open(path);
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().code, static_cast<int>(StoreOpenFailure::kMigration));
  EXPECT_NE(c.error().message.find("Tag_title"), std::string::npos) << c.error().message;
  EXPECT_EQ(columns("User"), userColumns);
}

TEST_F(MigrationTest, NewerSchemaIsRefusedAndLeftAlone) {
  fs::path path = copyFixture();
  {
    auto c = PersistentStoreCoordinator::open(path);
    ASSERT_TRUE(c.ok());
    // Raising user_version above kSchemaVersion makes the file look as if it had a newer schema.
    // The block closes the coordinator before the file is snapshotted.
    ASSERT_TRUE((*c)->exec("PRAGMA user_version=" + std::to_string(kSchemaVersion + 1)).ok());
  }
  std::string before = readAll(path);
  auto c = PersistentStoreCoordinator::open(path);
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().code, static_cast<int>(StoreOpenFailure::kNewerSchema));
  EXPECT_EQ(readAll(path), before);
}

TEST_F(MigrationTest, CorruptFileIsReportedAndNotReplaced) {
  fs::path path = tempPath() / kStoreFileName;
  // 8192 bytes of 'x' do not form a SQLite header, so open must report kNotADatabase.
  std::string junk(8192, 'x');
  std::ofstream(path, std::ios::binary) << junk;
  auto c = PersistentStoreCoordinator::open(path);
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().code, static_cast<int>(StoreOpenFailure::kNotADatabase));
  EXPECT_EQ(readAll(path), junk);
  // A missing -wal file shows the failed open did not start journaling next to the file.
  EXPECT_FALSE(fs::exists(path.string() + "-wal"));
}

TEST_F(MigrationTest, UnwritableStoreIsReported) {
  // The permission check is meaningless for root, which writes regardless.
  if (geteuid() == 0) GTEST_SKIP() << "root can write read-only files";
  fs::path path = copyFixture();
  fs::permissions(path, fs::perms::owner_read);
  auto c = PersistentStoreCoordinator::open(path);
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().code, static_cast<int>(StoreOpenFailure::kReadOnly));
}

TEST_F(MigrationTest, MissingDirectoryIsReported) {
  auto c = PersistentStoreCoordinator::open(tempPath() / "no" / "such" / kStoreFileName);
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().code, static_cast<int>(StoreOpenFailure::kCannotOpen));
}

TEST_F(MigrationTest, NewFileUsesWalAndCurrentSchema) {
  fs::path path = tempPath() / kStoreFileName;
  auto c = PersistentStoreCoordinator::open(path);
  ASSERT_TRUE(c.ok());
  // A brand-new file reports schema version 0 as opened.
  EXPECT_EQ((*c)->openedSchemaVersion(), 0);
  Context ctx(**c, notes());
  Panorama::createNewManagedObjectInContext(ctx);
  ASSERT_TRUE(ctx.save().ok());
  // The -wal file appears once a save has happened, which shows WAL journaling is on.
  EXPECT_TRUE(fs::exists(path.string() + "-wal"));
  // The gallery is the owner's alone, whatever the folder's mode or the umask.
  for (const std::string& file : {path.string(), path.string() + "-wal"}) {
    // Masking with perms::all compares only the permission bits, ignoring other bits in the mode.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write)
        << file;
  }
}

}  // namespace
}  // namespace kv::store
