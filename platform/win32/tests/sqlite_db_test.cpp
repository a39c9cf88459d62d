// The databases' statements: each Statement behaves as one prepared for it
// alone, however the connection keeps them between uses.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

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

// The connection keeps few statements idle however many texts it was
// asked for (here 300, each twice, the second time while the first is in
// use): the statements prepared stay under a bound, and a text used over
// and over keeps its one statement.
TEST_F(SqliteStatements, ManyTextsKeepFewStatements) {
  auto prepared = [&] {
    int n = 0;
    for (sqlite3_stmt* s = sqlite3_next_stmt(db_->handle(), nullptr); s; s = sqlite3_next_stmt(db_->handle(), s)) ++n;
    return n;
  };
  std::vector<std::string> texts;
  for (int i = 0; i < 300; ++i) texts.push_back("SELECT k + " + std::to_string(i) + " FROM t ORDER BY k");
  for (int i = 0; i < 300; ++i) {
    Statement first(*db_, texts[i].c_str());
    Statement second(*db_, texts[i].c_str());
    ASSERT_EQ(first.Step(), SQLITE_ROW);
    ASSERT_EQ(second.Step(), SQLITE_ROW);
    EXPECT_EQ(first.Int(0), 1 + i);
    EXPECT_EQ(second.Int(0), 1 + i);
  }
  const int kept = prepared();
  EXPECT_LE(kept, 64) << "statements kept idle past the bound";
  EXPECT_GT(kept, 0);
  { Statement warm(*db_, kAll); }
  const int warmed = prepared();
  for (int i = 0; i < 100; ++i) {
    Statement again(*db_, kAll);
    ASSERT_EQ(again.Step(), SQLITE_ROW);
  }
  EXPECT_EQ(prepared(), warmed) << "a text used over and over was prepared again";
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

// A commit that rewrote pages its transaction had already spilled to the log
// (their frames' checksums written again at the commit) is kept when its
// process is killed right after it: the next process to open the database
// rebuilds the log's index from the frames and finds the commit whole.
TEST_F(SqliteStatements, ACommitOverSpilledFramesOutlivesItsProcessKilled) {
  using orb::win32::db::Sync;
  const std::string path = folder_ + "/killed.db";
  const pid_t pid = fork();
  if (pid == 0) {
    auto db = Database::Open(path, "CREATE TABLE IF NOT EXISTS t(k INTEGER, v TEXT);", {"t"}, Sync::kAtCheckpoint);
    bool ok = db && db->Exec("PRAGMA cache_size = 8");
    {
      Transaction tx(*db, true);
      for (int i = 0; ok && i < 300; ++i) ok = Statement(*db, kInsert).Bind(1, i).Bind(2, std::string(1500, 'a')).Run();
      ok = ok && db->Exec("UPDATE t SET v = 'rewritten' WHERE k % 2 = 0") && tx.Commit();
    }
    if (!ok) _exit(1);
    raise(SIGKILL);  // no close, no checkpoint
    _exit(2);
  }
  int status = 0;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed with " << status;
  sqlite3* after = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &after, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* s = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(after, "SELECT count(*), sum(v = 'rewritten') FROM t", -1, &s, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(s, 0), 300);
  EXPECT_EQ(sqlite3_column_int(s, 1), 150);
  sqlite3_finalize(s);
  sqlite3_close(after);
}

// The first column of a statement's first row on a connection of its own, as
// text ("error" when it has none).
std::string Ask(sqlite3* db, const char* sql) {
  sqlite3_stmt* s = nullptr;
  std::string answer = "error";
  if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW) {
    const unsigned char* t = sqlite3_column_text(s, 0);
    answer = t ? reinterpret_cast<const char*>(t) : "";
  }
  sqlite3_finalize(s);
  return answer;
}

// A transaction rolled back after its pages spilled to the log leaves nothing
// of them behind: another process then commits frames at the same places in
// the log, and whatever this process's connection does next (a read, its
// close, which folds the log into the database) keeps that commit whole and
// shows none of the rolled-back rows.
TEST_F(SqliteStatements, ARollbackAfterSpillingKeepsAnotherProcessesLaterCommit) {
  constexpr int kSpilled = 300, kCommitted = 600;  // the other's frames reach past the spilled ones
  const std::string expected = std::to_string(kCommitted) + " 0 " + std::to_string(kCommitted * 1500);
  constexpr const char* kSeen = "SELECT count(*) || ' ' || sum(v GLOB 'a*') || ' ' || sum(length(v)) FROM t";
  for (bool closed : {false, true}) {
    SCOPED_TRACE(closed ? "then closed" : "then read");
    const std::string path = folder_ + (closed ? "/closed.db" : "/read.db");
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    const pid_t pid = fork();  // before this process opens the database: the other shares nothing of it
    if (pid == 0) {
      close(go[1]);
      char c;
      if (read(go[0], &c, 1) != 1) _exit(3);  // the first connection gave up
      sqlite3* other = nullptr;
      bool ok = sqlite3_open_v2(path.c_str(), &other, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
                sqlite3_busy_timeout(other, 20000) == SQLITE_OK &&
                sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
      for (int i = 0; ok && i < kCommitted; ++i) {
        const std::string insert = "INSERT INTO t(k, v) VALUES(" + std::to_string(i) + ", printf('%.*c', 1500, 'b'))";
        ok = sqlite3_exec(other, insert.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
      }
      ok = ok && sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
      sqlite3_close(other);
      _exit(ok ? 0 : 1);
    }
    ASSERT_GT(pid, 0);
    close(go[0]);
    bool rolledBack = false;
    {
      auto db = Database::Open(path, "CREATE TABLE IF NOT EXISTS t(k INTEGER, v TEXT);", {"t"});
      // The log folded into the database first, as after any checkpoint: the
      // transaction's pages spill to the log's start before its end.
      if (db && db->Exec("PRAGMA wal_checkpoint(TRUNCATE)") && db->Exec("PRAGMA cache_size = 8")) {
        Transaction tx(*db, true);
        rolledBack = tx.ok();
        for (int i = 0; rolledBack && i < kSpilled; ++i)
          rolledBack = Statement(*db, kInsert).Bind(1, i).Bind(2, std::string(1500, 'a')).Run();
      }
    }
    if (rolledBack) {
      EXPECT_EQ(write(go[1], "g", 1), 1);
    }
    close(go[1]);
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(rolledBack);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other process failed with " << status;

    if (closed) {
      Database::CloseUnder(folder_);
    } else {
      auto db = Database::Open(path, "CREATE TABLE IF NOT EXISTS t(k INTEGER, v TEXT);", {"t"});
      ASSERT_TRUE(db);
      Statement seen(*db, kSeen);
      ASSERT_EQ(seen.Step(), SQLITE_ROW);
      EXPECT_EQ(seen.Text(0), expected) << "as the first connection reads it";
    }
    sqlite3* after = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &after, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    EXPECT_EQ(Ask(after, kSeen), expected) << "as a connection opened afterwards reads it";
    EXPECT_EQ(Ask(after, "PRAGMA integrity_check"), "ok");
    sqlite3_close(after);
  }
}

}  // namespace
