#include "platform/SqliteTransaction.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <stdexcept>

namespace kv {
namespace {

class SqliteTransactionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
    exec("CREATE TABLE t (v INTEGER UNIQUE)");
  }
  void TearDown() override { sqlite3_close(db_); }

  int exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr); }
  int rows() {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db_, "SELECT COUNT(*) FROM t", -1, &st, nullptr);
    sqlite3_step(st);
    int n = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
    return n;
  }
  bool inTransaction() { return sqlite3_get_autocommit(db_) == 0; }

  // Inserts 1, then a duplicate that fails in the middle of the work.
  Status insertThenFail() {
    auto tx = SqliteTransaction::begin(db_);
    if (!tx) return tx.error();
    if (exec("INSERT INTO t VALUES (1)") != SQLITE_OK) return Error("first insert");
    if (exec("INSERT INTO t VALUES (1)") != SQLITE_OK) return Error("second insert");
    return tx->commit();
  }

  sqlite3* db_ = nullptr;
};

TEST_F(SqliteTransactionTest, CommitKeepsEveryWayOutRollsBack) {
  {
    auto tx = SqliteTransaction::begin(db_);
    ASSERT_TRUE(tx);
    EXPECT_TRUE(inTransaction());
    exec("INSERT INTO t VALUES (7)");
    ASSERT_TRUE(tx->commit());
    EXPECT_FALSE(tx->isActive());
    EXPECT_FALSE(tx->commit()) << "a second commit is refused";
  }
  EXPECT_EQ(rows(), 1);

  // A failing step in the middle returns early: the first insert goes with it.
  EXPECT_EQ(insertThenFail().error().message, "second insert");
  EXPECT_FALSE(inTransaction());
  EXPECT_EQ(rows(), 1);

  // An exception leaves the scope.
  try {
    auto tx = SqliteTransaction::begin(db_);
    exec("INSERT INTO t VALUES (8)");
    throw std::runtime_error("thrown mid-way");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(inTransaction());
  EXPECT_EQ(rows(), 1);

  // A moved guard rolls back once, from its new owner.
  {
    auto tx = SqliteTransaction::begin(db_);
    exec("INSERT INTO t VALUES (9)");
    SqliteTransaction moved(std::move(*tx));
    EXPECT_FALSE(tx->isActive());
    EXPECT_TRUE(moved.isActive());
  }
  EXPECT_FALSE(inTransaction());
  EXPECT_EQ(rows(), 1);
}

TEST_F(SqliteTransactionTest, NestedBeginIsRefusedAndTheOuterOneIsUntouched) {
  auto outer = SqliteTransaction::begin(db_);
  ASSERT_TRUE(outer);
  exec("INSERT INTO t VALUES (1)");
  auto inner = SqliteTransaction::begin(db_);
  ASSERT_FALSE(inner);
  EXPECT_TRUE(inner.error().is(ErrorKind::kInvalidArgument));
  EXPECT_TRUE(inTransaction());
  ASSERT_TRUE(outer->commit());
  EXPECT_EQ(rows(), 1);

  // A transaction the caller began by hand counts as well.
  exec("BEGIN");
  EXPECT_FALSE(SqliteTransaction::begin(db_));
  exec("ROLLBACK");
}

}  // namespace
}  // namespace kv
