/*
 * Drives the per-request transactions of data sources against two real databases, and against
 * recording fakes where a commit must fail in a set way. A test registers sources whose procedures
 * leave traces, gets their transactions through a TxMap, then ends them with CleanupAll, CommitAll
 * or RollbackAll. The session carries values into the procedures' binds and takes their outputs
 * back. What happened is read from outside the transaction: Committed shows the rows of t that
 * survived, OpenTransactions what is still pending.
 */
#include "muro/init/ds/tx.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/datasource/recording_fake.h"
#include "common/pg/tx.h"
#include "common/testing/eventually.h"
#include "common/testing/status_matchers.h"
#include "muro/init/ds/test_fixture.h"
#include "muro/pkg/session/session.h"

namespace muro::ds {
namespace {

using namespace std::chrono_literals;
using common::datasource::Text;
using dstest::SourceRow;

// GoogleTest builds a new fixture for each test, so session values set by one test are not seen by
// the next.
class TxTest : public dstest::DsTest {
 protected:
  session::Session session_;
};

// A source on `db` whose initialisation stores its name in t, so that what
// was committed shows in t.
SourceRow Writing(const std::string& name) {
  // The name is pasted into the SQL text between quotes, so it must not contain a single quote.
  SourceRow r(name);
  r.init_proc = "insert into t (v) values ('" + name + "')";
  return r;
}

TEST_F(TxTest, NoTransactionsEndAtOnce) {
  TxMap txs(&sources_);
  EXPECT_OK(CleanupAll(ctx_, txs, session_));
  EXPECT_OK(CommitAll(ctx_, txs, session_));
  EXPECT_OK(RollbackAll(ctx_, txs));
}

// A failed lookup must leave no entry behind, or the calls that end all transactions would meet
// one that never began.
TEST_F(TxTest, UnregisteredId) {
  TxMap txs(&sources_);
  auto tx = GetTx(ctx_, txs, 987654, session_);
  ASSERT_ERROR_TEXT(tx, "Datasource with internal id 987654 doesn't exists in app cache");
  EXPECT_TRUE(txs.empty());
}

TEST_F(TxTest, OneTransactionPerSourceInitialisedOnce) {
  SourceRow row("one");
  // The sequence makes runs countable: nextval gives the next number on each run, so INIT_N reads
  // 1 after two GetTx calls and 2 once NewTx has initialised another transaction.
  row.init_proc = "select nextval('init_seq') as n";
  row.init_output = "{INIT_N}";
  int id = Register(row, Ds1());
  TxMap txs(&sources_);
  auto first = GetTx(ctx_, txs, id, session_);
  ASSERT_OK(first);
  auto second = GetTx(ctx_, txs, id, session_);
  ASSERT_OK(second);
  EXPECT_EQ(first->get(), second->get());
  EXPECT_EQ(session_.Get("INIT_N"), "1") << "the initialisation ran once";
  EXPECT_EQ((*first)->Type(), "postgresql");

  // A process commits and goes on in a fresh transaction.
  ASSERT_TRUE((*first)->Commit(ctx_, session_));
  // Unlike GetTx, NewTx does not hand back the entry already in the map: it replaces it, and Find
  // gives the new one from then on.
  auto fresh = NewTx(ctx_, txs, id, session_);
  ASSERT_OK(fresh);
  EXPECT_NE(fresh->get(), first->get());
  EXPECT_EQ(txs.Find(id), *fresh);
  EXPECT_EQ(session_.Get("INIT_N"), "2");
}

TEST_F(TxTest, ExecuteProcessQuery) {
  struct Case {
    const char* name;
    const char* code;
    std::vector<Text> args;
    std::vector<std::string> outputs;
    std::map<std::string, std::string> want;  // session values afterwards
    std::string error;                        // empty: none
  };
  // Both error cases expect A to stay "old": the column count is checked before a value is stored.
  // The opposite mismatch is no error, as 'a', 'b' into the one name V stores "a" and drops the
  // rest. Note that numeric 2.5 is expected as "2.50".
  const Case cases[] = {
      {"the last row's values remain",
       "select v, n from (values (1, 'first'), (2, 'last')) s(n, v) order by n",
       {},
       {"V", "N"},
       {{"V", "last"}, {"N", "2"}},
       ""},
      {"values in their text form, NULL as empty text",
       "select 2.5::numeric, true, null::text",
       {},
       {"NUM", "FLAG", "KEPT"},
       {{"NUM", "2.50"}, {"FLAG", "true"}, {"KEPT", ""}},
       ""},
      {"no row leaves the values", "select 'new' where false", {}, {"KEPT"}, {{"KEPT", "old"}}, ""},
      {"more columns than names", "select 'a', 'b'", {}, {"V"}, {{"V", "a"}}, ""},
      {"arguments are positional binds",
       "select coalesce($1, '<null>') || '/' || coalesce($2, '<null>')",
       {"x", std::nullopt},
       {"V"},
       {{"V", "x/<null>"}},
       ""},
      {"fewer columns than names", "select 1", {}, {"A", "B"}, {{"A", "old"}},
       "Query returned 1 arguments, while expecting 2"},
      {"no result set", "insert into t values ('x')", {}, {"A"}, {{"A", "old"}},
       "Query returned 0 arguments, while expecting 1"},
      {"without names the result is not read", "select 1", {}, {}, {{"A", "old"}}, ""},
  };
  // The pool is opened directly, without a TxMap, so no initialisation procedure runs and each
  // case sees just its own statement.
  auto pool = common::datasource::Open("postgres", "dbname='" + Ds1() + "'", PoolLimits());
  ASSERT_OK(pool);
  for (const Case& c : cases) {
    session::Session s;
    // Every name starts as "old", which tells a value left alone from one overwritten with empty
    // text, as KEPT is by the NULL column.
    for (const char* name : {"V", "N", "NUM", "FLAG", "KEPT", "A", "B"}) s.Put(name, "old");
    auto tx = (*pool)->Begin(ctx_);
    ASSERT_OK(tx);
    common::Status st = ExecuteProcessQuery(ctx_, **tx, s, c.code, c.args, c.outputs);
    if (c.error.empty()) {
      EXPECT_OK(st) << c.name;
    } else {
      ASSERT_ERROR_TEXT(st, c.error) << c.name;
    }
    for (const auto& [name, value] : c.want) EXPECT_EQ(s.Get(name), value) << c.name << ": " << name;
  }
}

TEST_F(TxTest, InitialisationBindsSessionValues) {
  SourceRow row("init");
  // coalesce turns a NULL bind into visible text; without it, NULL and an empty string would both
  // come back as "".
  row.init_proc = "select coalesce($1, '<null>'), coalesce($2, '<null>'), coalesce($3, '<null>')";
  row.init_input = "{IN_A,IN_EMPTY,IN_MISSING}";
  row.init_output = "{A,EMPTY,MISSING}";
  int id = Register(row, Ds1());
  session_.Put("IN_A", "x");
  session_.Put("IN_EMPTY", "");
  TxMap txs(&sources_);
  auto tx = GetTx(ctx_, txs, id, session_);
  ASSERT_OK(tx);
  EXPECT_EQ(session_.Get("A"), "x");
  EXPECT_EQ(session_.Get("EMPTY"), "<null>") << "an empty value binds NULL";
  EXPECT_EQ(session_.Get("MISSING"), "<null>") << "a missing value binds NULL";
}

TEST_F(TxTest, FailedInitialisationIsRolledBackAndNotKept) {
  SourceRow row("broken");
  // The insert itself succeeds and returns one column for two names, so the failure comes after
  // the row is written. Only a rollback can keep t empty.
  row.init_proc = "insert into t (v) values ('broken') returning v";
  row.init_output = "{A,B}";
  int id = Register(row, Ds1());
  TxMap txs(&sources_);
  auto tx = GetTx(ctx_, txs, id, session_);
  ASSERT_ERROR_TEXT(tx, "Query returned 1 arguments, while expecting 2");
  EXPECT_TRUE(txs.empty());
  // The map is still alive here, so the rollback was done by GetTx and not by the map's
  // destruction.
  EXPECT_EQ(OpenTransactions(Ds1()), "0");
  EXPECT_EQ(Committed(Ds1()), "");
}

TEST_F(TxTest, CleanupRunsOnceBeforeTheCommit) {
  SourceRow row("clean");
  // The input is bound as $1 and the output is built from the stored row: C_IN "a" gives C_OUT
  // "saved a".
  row.cleanup_proc = "insert into t (v) values ($1) returning 'saved ' || v";
  row.cleanup_input = "{C_IN}";
  row.cleanup_output = "{C_OUT}";
  int id = Register(row, Ds1());
  session_.Put("C_IN", "a");

  // The request's end as the handlers run it: the cleanup's outputs are
  // there before the session values are saved.
  {
    TxMap txs(&sources_);
    ASSERT_OK(GetTx(ctx_, txs, id, session_));
    ASSERT_OK(CleanupAll(ctx_, txs, session_));
    EXPECT_EQ(session_.Get("C_OUT"), "saved a");
    EXPECT_EQ(Committed(Ds1()), "") << "not committed before CommitAll";
    // CommitAll must notice that CleanupAll has already run the procedure. A second run would
    // insert another row, and Committed would give "a,a".
    ASSERT_OK(CommitAll(ctx_, txs, session_));
    EXPECT_EQ(Committed(Ds1()), "a") << "the cleanup ran once";
  }
  // CommitAll alone runs the cleanup itself.
  session_.Put("C_IN", "b");
  // A new map begins a new transaction for the same source, and its cleanup has not run yet.
  TxMap txs(&sources_);
  ASSERT_OK(GetTx(ctx_, txs, id, session_));
  ASSERT_OK(CommitAll(ctx_, txs, session_));
  EXPECT_EQ(session_.Get("C_OUT"), "saved b");
  EXPECT_EQ(Committed(Ds1()), "a,b");
}

TEST_F(TxTest, FailingCleanupLeavesThatSourceUncommitted) {
  SourceRow failing = Writing("one");
  // The message is full of format characters on purpose: it must reach the caller unchanged, never
  // used as a format string.
  failing.cleanup_proc = "select fail('100% broken {} %s %v')";
  int one = Register(failing, Ds1());
  int two = Register(Writing("two"), Ds2());
  TxMap txs(&sources_);
  ASSERT_OK(GetTx(ctx_, txs, one, session_));
  ASSERT_OK(GetTx(ctx_, txs, two, session_));

  common::Status st = CommitAll(ctx_, txs, session_);
  ASSERT_ERROR_TEXT(st, "100% broken {} %s %v");
  EXPECT_EQ(Committed(Ds2()), "two");
  EXPECT_EQ(Committed(Ds1()), "");
  EXPECT_FALSE(txs.Find(one)->Closed());

  // The failure path rolls back what is open; the committed transaction is
  // still in the map and counts as a failure.
  st = RollbackAll(ctx_, txs);
  ASSERT_ERROR_TEXT(st, common::datasource::ErrTxDone().text());
  // The error for source two did not keep source one from being rolled back.
  EXPECT_TRUE(txs.Find(one)->Closed());
  EXPECT_EQ(OpenTransactions(Ds1()), "0");
  EXPECT_EQ(Committed(Ds1()), "");
}

// Statements left for the commit run after the cleanup procedure, in their
// order, with their binds; a failing one keeps the transaction uncommitted.
TEST_F(TxTest, StatementsLeftForTheCommit) {
  using common::datasource::Bind;
  SourceRow row("late");
  row.cleanup_proc = "insert into t (v) values ('cleanup')";
  int id = Register(row, Ds1());
  struct Statement {
    std::string sql;
    std::vector<Bind> binds;
  };
  // In the first case the cleanup adds one row, so the count gives "rows seen: 1"; the delete then
  // removes 'cleanup' and leaves that row alone. Run before the cleanup, the statements would
  // count 0 and 'cleanup' would remain.
  struct Case {
    const char* name;
    std::vector<Statement> statements;
    const char* error;      // nullptr: the commit succeeds
    const char* committed;  // t afterwards
  } cases[] = {
      {"after the cleanup, in order",
       {{"insert into t (v) select $1 || count(*) from t", {Bind::In("rows seen: ")}},
        {"delete from t where v = $1", {Bind::In("cleanup")}}},
       nullptr, "rows seen: 1"},
      {"a failing statement", {{"select fail($1)", {Bind::In("late fault")}}}, "late fault", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both cases share one database and the first commits a row, so t is emptied each time. The
    // delete sits in a with clause so that the statement yields a single value.
    ValueIn(Ds1(), "with gone as (delete from t returning 1) select count(*) from gone");
    TxMap txs(&sources_);
    auto tx = GetTx(ctx_, txs, id, session_);
    ASSERT_OK(tx);
    for (const Statement& st : c.statements) (*tx)->BeforeCommit(st.sql, st.binds);
    common::Status st = CommitAll(ctx_, txs, session_);
    if (c.error == nullptr) {
      EXPECT_OK(st);
    } else {
      EXPECT_ERROR_TEXT(st, c.error);
      // The failed statement leaves the transaction open, so the rollback that follows has
      // something to end and reports no error.
      EXPECT_FALSE((*tx)->Closed());
      EXPECT_OK(RollbackAll(ctx_, txs));
    }
    EXPECT_EQ(Committed(Ds1()), c.committed);
  }
}

TEST_F(TxTest, FailuresAreJoinedOnePerLine) {
  SourceRow a = Writing("one");
  a.cleanup_proc = "select fail('first % fault')";
  SourceRow b = Writing("two");
  b.cleanup_proc = "select fail('second fault')";
  int one = Register(a, Ds1());
  int two = Register(b, Ds2());
  TxMap txs(&sources_);
  ASSERT_OK(GetTx(ctx_, txs, one, session_));
  ASSERT_OK(GetTx(ctx_, txs, two, session_));
  common::Status st = CleanupAll(ctx_, txs, session_);
  ASSERT_FALSE(st);
  // Either order is accepted, as the two cleanups may finish in any order. Both messages must be
  // there: one failure does not hide the other.
  EXPECT_TRUE(st.error().text() == "first % fault\nsecond fault" ||
              st.error().text() == "second fault\nfirst % fault")
      << st.error().text();
  EXPECT_OK(RollbackAll(ctx_, txs));
}

// Each data source's cleanup waits at a gate that the test holds (an
// advisory lock in each database) and opens only once both cleanups wait
// there: run one after the other, the second would never come.
TEST_F(TxTest, CommitsOverlap) {
  // Advisory locks are separate in each database, so the same key serves as two independent gates.
  constexpr const char* kGate = "4711";
  SourceRow a = Writing("one");
  // The shared lock conflicts with the exclusive one the gate connection holds, so the cleanup
  // blocks until the unlock. It is released by itself when the transaction ends.
  a.cleanup_proc = std::string("select pg_advisory_xact_lock_shared(") + kGate + ")";
  SourceRow b = Writing("two");
  b.cleanup_proc = a.cleanup_proc;
  int one = Register(a, Ds1());
  int two = Register(b, Ds2());
  std::vector<std::unique_ptr<common::testing::PgConnection>> gates;
  for (const std::string& db : {Ds1(), Ds2()}) {
    gates.push_back(common::testing::PgConnection::Open(db));
    ASSERT_NE(gates.back(), nullptr);
    auto r = gates.back()->ExecScript(std::string("select pg_advisory_lock(") + kGate + ")");
    ASSERT_TRUE(r.ok()) << r.error();
  }
  TxMap txs(&sources_);
  ASSERT_OK(GetTx(ctx_, txs, one, session_));
  ASSERT_OK(GetTx(ctx_, txs, two, session_));
  common::Status committed;
  // CommitAll blocks until the gates open, so it needs its own thread. The thread uses locals by
  // reference and must be joined before the test returns, which is why only EXPECT checks stand
  // between here and the join.
  std::thread commit([&] { committed = CommitAll(ctx_, txs, session_); });
  bool both_waited = common::testing::Eventually(
      [&] {
        // pg_locks covers the whole server, so one query sees the waits in both databases. The
        // gates' own locks are granted and not counted.
        auto r = Query(std::string("select count(*) from pg_locks where locktype = 'advisory' and objid = ") + kGate +
                       " and not granted");
        return r.ok() && r.value(0, 0) == "2";
      },
      60s);
  // The gates open even when the wait timed out; otherwise the join would hang.
  for (auto& gate : gates) {
    auto r = gate->ExecScript(std::string("select pg_advisory_unlock(") + kGate + ")");
    EXPECT_TRUE(r.ok()) << r.error();
  }
  commit.join();
  EXPECT_TRUE(both_waited) << "the commits ran one after the other";
  ASSERT_OK(committed);
  EXPECT_EQ(Committed(Ds1()), "one");
  EXPECT_EQ(Committed(Ds2()), "two");
}

TEST_F(TxTest, TransactionsClosedByTheClientAreNotCounted) {
  auto closed = std::make_shared<common::datasource::RecordingPool>();
  closed->txs.push_back(std::make_shared<common::datasource::RecordingTx>());
  // This commit reports TxClosed, which CommitAll must leave out: the joined error is exactly
  // "commit failed", with no line for the other source.
  closed->txs[0]->on_commit = [] { return common::Status(common::Err(common::pg::TxClosed())); };
  auto failing = std::make_shared<common::datasource::RecordingPool>();
  failing->txs.push_back(std::make_shared<common::datasource::RecordingTx>());
  failing->txs[0]->on_commit = [] { return common::Status(common::Err("commit failed")); };
  // The row comes first because it gives the id for GetTx; AddSource is handed only the name and
  // the fake pool.
  int one = InsertRow(SourceRow("closed"));
  int two = InsertRow(SourceRow("failing"));
  ASSERT_OK(sources_.AddSource(*repo_, closed, "closed", "postgresql"));
  ASSERT_OK(sources_.AddSource(*repo_, failing, "failing", "postgresql"));
  TxMap txs(&sources_);
  ASSERT_OK(GetTx(ctx_, txs, one, session_));
  ASSERT_OK(GetTx(ctx_, txs, two, session_));
  common::Status st = CommitAll(ctx_, txs, session_);
  ASSERT_ERROR_TEXT(st, "commit failed");
}

TEST_F(TxTest, TransactionsLeftOpenAreRolledBackWithTheMap) {
  int one = Register(Writing("one"), Ds1());
  {
    TxMap txs(&sources_);
    ASSERT_OK(GetTx(ctx_, txs, one, session_));
    // The initialisation's insert is pending here. Leaving the block destroys the map, and that
    // alone must end the transaction, with neither CommitAll nor RollbackAll called.
    EXPECT_EQ(OpenTransactions(Ds1()), "1");
  }
  EXPECT_EQ(OpenTransactions(Ds1()), "0");
  EXPECT_EQ(Committed(Ds1()), "");
}

}  // namespace
}  // namespace muro::ds
