// The databases' statements: each Statement behaves as one prepared for it
// alone, however the connection keeps them between uses.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "../src/sqlite_db.h"

namespace {

using orb::win32::db::Database;
using orb::win32::db::Statement;
using orb::win32::db::Transaction;

class SqliteStatements : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/orb-sqlite-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    folder_ = dir;
    db_ = Database::Open(folder_ + "/test.db", "CREATE TABLE IF NOT EXISTS t(k INTEGER, v TEXT);", {"t"});
    ASSERT_TRUE(db_);
    Transaction tx(*db_, true);
    for (int k = 1; k <= 3; ++k) ASSERT_TRUE(Statement(*db_, kInsert).Bind(1, k).Bind(2, "v" + std::to_string(k)).Run());
    ASSERT_TRUE(tx.Commit());
  }
  void TearDown() override {
    db_.reset();
    Database::CloseUnder(folder_);
    std::filesystem::remove_all(folder_);
  }
  static constexpr const char* kInsert = "INSERT INTO t(k, v) VALUES(?1, ?2)";
  static constexpr const char* kAll = "SELECT k FROM t ORDER BY k";
  static constexpr const char* kOne = "SELECT v FROM t WHERE k = ?1";
  std::string folder_;
  std::shared_ptr<Database> db_;
};

// A statement of the same text made while another is in the middle of its
// rows runs from its own start, and the first goes on where it was.
TEST_F(SqliteStatements, TheSameTextTwiceAtOnceRunsAsTwoStatements) {
  Statement outer(*db_, kAll);
  std::string seen;
  while (outer.Step() == SQLITE_ROW) {
    Statement inner(*db_, kAll);
    int rows = 0;
    while (inner.Step() == SQLITE_ROW) ++rows;
    EXPECT_EQ(rows, 3);
    seen += std::to_string(outer.Int(0));
  }
  EXPECT_EQ(seen, "123");
}

// A statement let go in the middle of its rows holds nothing afterwards: a
// later one of the same text starts at the first row, with no value bound
// that the earlier one bound, and the table it read can be dropped and made
// again with other columns, which the same text then reads.
TEST_F(SqliteStatements, AStatementLetGoMidwayLeavesNothingBehind) {
  {
    Statement first(*db_, kAll);
    ASSERT_EQ(first.Step(), SQLITE_ROW);
    ASSERT_EQ(first.Int(0), 1);
    ASSERT_EQ(first.Step(), SQLITE_ROW);
  }
  {
    Statement again(*db_, kAll);
    ASSERT_EQ(again.Step(), SQLITE_ROW);
    EXPECT_EQ(again.Int(0), 1);
  }
  {
    Statement bound(*db_, kOne);
    ASSERT_EQ(bound.Bind(1, 2).Step(), SQLITE_ROW);
    EXPECT_EQ(bound.Text(0), "v2");
  }
  {
    Statement unbound(*db_, kOne);
    EXPECT_EQ(unbound.Step(), SQLITE_DONE) << "a value bound by an earlier statement was still bound";
  }
  {
    Statement left(*db_, kAll);
    ASSERT_EQ(left.Step(), SQLITE_ROW);
  }
  ASSERT_TRUE(db_->Exec("DROP TABLE t")) << sqlite3_errmsg(db_->handle());
  ASSERT_TRUE(db_->Exec("CREATE TABLE t(v TEXT, k INTEGER)"));
  ASSERT_TRUE(Statement(*db_, kInsert).Bind(1, 7).Bind(2, "seven").Run());
  Statement after(*db_, kOne);
  ASSERT_EQ(after.Bind(1, 7).Step(), SQLITE_ROW);
  EXPECT_EQ(after.Text(0), "seven");
}

// Texts that SQLite keeps otherwise than the caller wrote them (text after
// the statement's end, a second statement) are kept under the caller's
// text: asked again, each reuses its one statement and leaves no other
// behind, and the texts already kept are still handed back.
TEST_F(SqliteStatements, ATextKeptOtherwiseThanWrittenLeavesNoStatementBehind) {
  auto prepared = [&] {
    int n = 0;
    for (sqlite3_stmt* s = sqlite3_next_stmt(db_->handle(), nullptr); s; s = sqlite3_next_stmt(db_->handle(), s)) ++n;
    return n;
  };
  { Statement warm(*db_, kAll); }
  int before = prepared();
  for (const char* text : {"SELECT k FROM t ORDER BY k;  ", "SELECT k FROM t ORDER BY k; SELECT 2",
                           "SELECT k FROM t ORDER BY k -- the keys\n"}) {
    for (int i = 0; i < 100; ++i) {
      Statement s(*db_, text);
      ASSERT_EQ(s.Step(), SQLITE_ROW) << text;
      EXPECT_EQ(s.Int(0), 1) << text;
    }
    EXPECT_EQ(prepared(), before + 1) << text << ": one statement, kept for the next use";
    before = prepared();
  }
  const int kept = prepared();
  { Statement again(*db_, kAll); }
  EXPECT_EQ(prepared(), kept) << "the kept text is handed back, not prepared again";
}

// A transaction's begin and end keep their meaning when repeated: a write
// rolled back leaves nothing, one committed is kept.
TEST_F(SqliteStatements, TransactionsRepeatedRollBackAndCommitAsAsked) {
  for (int round = 0; round < 3; ++round) {
    {
      Transaction dropped(*db_, true);
      ASSERT_TRUE(dropped.ok());
      ASSERT_TRUE(Statement(*db_, kInsert).Bind(1, 100 + round).Bind(2, "gone").Run());
    }
    Transaction kept(*db_, true);
    ASSERT_TRUE(kept.ok());
    ASSERT_TRUE(Statement(*db_, kInsert).Bind(1, 200 + round).Bind(2, "kept").Run());
    ASSERT_TRUE(kept.Commit());
  }
  Statement count(*db_, "SELECT count(*), sum(v = 'gone') FROM t");
  ASSERT_EQ(count.Step(), SQLITE_ROW);
  EXPECT_EQ(count.Int(0), 6);
  EXPECT_EQ(count.Int(1), 0);
}

}  // namespace
