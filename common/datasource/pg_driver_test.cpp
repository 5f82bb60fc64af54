/*
 * Runs the registered driver against a live PostgreSQL database and checks what comes back through
 * the driver-neutral Pool and Tx interface. The fixture registers the driver, then each test opens
 * pools of its own by name; the Query and Exec inherited from the fixture's base prepare tables
 * and look at the outcome from beside the pool under test. Table-driven tests name the failing
 * case in each message. Calls on a pool or transaction take ctx_ or a shorter deadline derived
 * from it.
 */
#include "common/datasource/pg_driver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/testing/status_matchers.h"
#include "common/testing/test_database.h"

namespace common::datasource {
namespace {

using namespace std::chrono_literals;

// Sets only the two connection counts; lifetimes and session_setup keep the defaults of
// PoolOptions.
PoolOptions Limits(int max_open, int max_idle) {
  PoolOptions o;
  o.max_open = max_open;
  o.max_idle = max_idle;
  return o;
}

class PgDriverTest : public common::testing::DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    // A skip or a fatal failure in the base's SetUp returns from that function only, so it has to
    // be looked for again here before going on.
    if (IsSkipped() || HasFatalFailure()) return;
    // SetUp runs before each test, so a process that runs several of them registers the driver
    // several times.
    RegisterPostgresDriver();
  }

  // Connections of the pools under test carry their own application_name,
  // so the test can count them in pg_stat_activity.
  std::string ConnString() const { return "dbname='" + dbname() + "' application_name='" + AppName() + "'"; }
  // Derived from the database name, so that the connections counted are those made for this test's
  // database.
  std::string AppName() const { return "drv-" + dbname(); }

  // ASSERT macros need a void function, so a failed Open is recorded as a non-fatal failure and
  // gives null; the caller has to assert that the pool is not null before using it.
  std::unique_ptr<Pool> OpenPool(const PoolOptions& options = Limits(4, 4)) {
    auto pool = Open("postgres", ConnString(), options);
    EXPECT_OK(pool);
    return pool ? std::move(*pool) : nullptr;
  }

  // pg_stat_activity lists the backends of the whole server, hence the filter on the name that
  // only ConnString() sets.
  int OpenConnections() {
    auto r = Query("select count(*) from pg_stat_activity where application_name = $1", {AppName()});
    return std::stoi(r.value(0, 0));
  }
  // The server drops a closed connection's backend a moment after the
  // client has gone: the count once it has reached `want`, or after 5 s.
  int OpenConnectionsSettled(int want) {
    int n = OpenConnections();
    // The loop has no step of its own: it polls every 20 ms and stops at the first count equal to
    // `want`. After a timeout the last count is returned, not an error, so the caller's EXPECT_EQ
    // prints the number really seen.
    for (auto end = std::chrono::steady_clock::now() + 5s; n != want && std::chrono::steady_clock::now() < end;) {
      std::this_thread::sleep_for(20ms);
      n = OpenConnections();
    }
    return n;
  }

  // Every call of a test shares this limit, so that a fault fails the test
  // instead of hanging it.
  Context ctx_ = Context::Background().WithTimeout(60s);
};

// Tells NULL from the empty string on the way in and on the way out, and checks that a quoted
// column alias keeps its case. Column() gives a zero-based index, so "empty", the third column, is
// 2.
TEST_F(PgDriverTest, QueryReturnsNamesValuesAndNulls) {
  auto pool = OpenPool();
  ASSERT_NE(pool, nullptr);
  // "41" goes out as text and only the cast in the query makes it a number: the 42 that returns
  // shows that the server did the addition.
  std::vector<Bind> binds = {Bind::In("41"), Bind::In(std::nullopt), Bind::In("")};
  auto rows = pool->Query(ctx_, "select $1::int + 1 as n, $2::text as missing, $3::text as empty, 'x' \"Mixed Case\"",
                          binds);
  ASSERT_OK(rows);
  EXPECT_EQ(rows->columns, (std::vector<std::string>{"n", "missing", "empty", "Mixed Case"}));
  ASSERT_EQ(rows->rows.size(), 1u);
  EXPECT_EQ(rows->rows[0], (std::vector<Text>{"42", std::nullopt, "", "x"}));
  EXPECT_EQ(rows->Column("empty"), 2);
}

// Each case selects one expression, so its type is the single entry of type_names.
TEST_F(PgDriverTest, TypeNamesAreUpperCasePgTypeNames) {
  auto pool = OpenPool();
  ASSERT_NE(pool, nullptr);
  struct Case {
    const char* expr;
    const char* type_name;
  };
  // The names are those of pg_type, not the SQL spellings: char(2) is BPCHAR, and an array is its
  // element's type with a leading underscore, so array[1] is _INT4.
  const Case cases[] = {
      {"1::int4", "INT4"},
      {"1::int8", "INT8"},
      {"1::int2", "INT2"},
      {"1.5::numeric", "NUMERIC"},
      {"1.5::float8", "FLOAT8"},
      {"'x'::text", "TEXT"},
      {"'x'::varchar(3)", "VARCHAR"},
      {"'x'::char(2)", "BPCHAR"},
      {"true", "BOOL"},
      {"current_date", "DATE"},
      {"now()", "TIMESTAMPTZ"},
      {"localtimestamp", "TIMESTAMP"},
      {"'\\x00'::bytea", "BYTEA"},
      {"'{}'::json", "JSON"},
      {"'{}'::jsonb", "JSONB"},
      {"gen_random_uuid()", "UUID"},
      {"array['a']", "_TEXT"},
      {"array[1]", "_INT4"},
      {"'1 day'::interval", "INTERVAL"},
      // Not a built-in type: its name comes from pg_type.
      {"'a=>1'::hstore", "HSTORE"},
  };
  for (const Case& c : cases) {
    auto rows = pool->Query(ctx_, std::string("select ") + c.expr, {});
    ASSERT_OK(rows) << c.expr;
    ASSERT_EQ(rows->type_names.size(), 1u) << c.expr;
    EXPECT_EQ(rows->type_names[0], c.type_name) << c.expr;
  }
}

TEST_F(PgDriverTest, ServerErrorKeepsItsDetails) {
  auto pool = OpenPool();
  ASSERT_NE(pool, nullptr);
  // In the raise format a single % takes the argument and %% stands for a percent sign, so p =
  // 'value' gives "value is 100% wrong". The errcode is one no built-in error would produce by
  // chance, which shows that the SQLSTATE comes from this raise.
  Exec(R"(create function h_fail(p text) returns int language plpgsql as $$
          begin raise exception '% is 100%% wrong', p using detail = 'the detail', errcode = 'P0042'; end $$)");
  auto begun = pool->Begin(ctx_);
  ASSERT_OK(begun);
  std::vector<Bind> binds = {Bind::In("value")};
  auto rows = (*begun)->Query(ctx_, "select h_fail($1)", binds);
  ASSERT_ERROR_TEXT(rows, "value is 100% wrong");
  // pg() is asserted before its fields are read, since it gives null when the error carries no
  // PostgreSQL details.
  const PgDetails* pg = rows.error().pg();
  ASSERT_NE(pg, nullptr);
  EXPECT_EQ(pg->sqlstate, "P0042");
  EXPECT_EQ(pg->detail, "the detail");
  // The context is the server's call stack, so it has to name the PL/pgSQL function that raised.
  EXPECT_NE(pg->context.find("h_fail"), std::string::npos) << pg->context;
  // The failed statement aborted the transaction; committing it rolls back.
  auto commit = (*begun)->Commit(ctx_);
  // PostgreSQL answers COMMIT in an aborted transaction with a ROLLBACK tag and no error, so a
  // caller learns that its work is lost only if the driver reports a failure here. The transaction
  // counts as closed all the same.
  EXPECT_FALSE(commit);
  EXPECT_TRUE((*begun)->Closed());
}

// Query and Exec are both tried with each bind, since either one could let it through on its own.
TEST_F(PgDriverTest, RefusesBindsPostgresCannotTake) {
  auto pool = OpenPool();
  ASSERT_NE(pool, nullptr);
  struct Case {
    const char* name;
    Bind bind;
  };
  const Case cases[] = {
      {"named", Bind::Named("p1", "x")},
      {"in out", Bind::InOut("p1", "x", 10)},
  };
  for (const Case& c : cases) {
    std::vector<Bind> binds = {c.bind};
    auto rows = pool->Query(ctx_, "select $1", binds);
    EXPECT_FALSE(rows) << c.name;
    auto n = pool->Exec(ctx_, "select $1", binds);
    EXPECT_FALSE(n) << c.name;
  }
  // A positional output bind is made by turning the direction of an input bind. It has no name, so
  // the refusal here can only come from its direction.
  std::vector<Bind> positional_out = {Bind::In("x")};
  positional_out[0].dir = Bind::Dir::kOut;
  EXPECT_FALSE(pool->Exec(ctx_, "select $1", positional_out));
}

// A bind holding a NUL byte is refused before it is sent, on the pool and
// inside a transaction (which then goes on): PostgreSQL's text cannot hold
// one, and sending the text up to it would store another value.
TEST_F(PgDriverTest, RefusesABindHoldingANulByte) {
  Exec("create table t (a text, b text)");
  auto pool = OpenPool();
  ASSERT_NE(pool, nullptr);
  auto begun = pool->Begin(ctx_);
  ASSERT_OK(begun);
  Tx& tx = **begun;
  // The explicit length 3 keeps the NUL and the "b" after it; built from the bare literal, the
  // string would end at the NUL and be just "a".
  std::vector<Bind> binds = {Bind::In("x"), Bind::In(std::string("a\0b", 3))};
  const char* insert = "insert into t values ($1, $2)";
  // Reduces Result<Rows> and Result<int64_t> to a Status, so that one table can hold both kinds of
  // call.
  auto status = [](const auto& r) { return r ? Ok() : Status(Err(r.error())); };
  struct Case {
    const char* name;
    std::function<Status()> call;
  };
  const Case cases[] = {
      {"exec on the pool", [&] { return status(pool->Exec(ctx_, insert, binds)); }},
      {"query on the pool", [&] { return status(pool->Query(ctx_, "select $1 || $2", binds)); }},
      {"exec in a transaction", [&] { return status(tx.Exec(ctx_, insert, binds)); }},
  };
  // Parameters are counted from 1 in the message: the first bind, "x", is fine and the second is
  // the one refused.
  for (const Case& c : cases) EXPECT_ERROR_TEXT(c.call(), "text parameter 2 holds a NUL byte") << c.name;
  // Runs in the same transaction that has just refused a bind. Had the refused text reached the
  // server, the transaction would have been aborted and this insert would fail.
  std::vector<Bind> fine = {Bind::In("x"), Bind::In("ab")};
  ASSERT_OK(tx.Exec(ctx_, insert, fine));
  ASSERT_OK(tx.Commit(ctx_));
  // Only the good row may be there, "x" and "ab" joined. A bind cut at its NUL would have added a
  // row reading "xa".
  EXPECT_EQ(Query("select string_agg(a || b, ',') from t").value(0, 0), "xab");
}

TEST_F(PgDriverTest, CommitAndRollback) {
  Exec("create table t (v text)");
  auto pool = OpenPool();
  ASSERT_NE(pool, nullptr);
  // Reads through the pool while a transaction may still be open, so it needs a second connection
  // and sees committed rows only. string_agg over no rows is NULL, which is why an empty table
  // shows as std::nullopt; "error" matches none of the expected values.
  auto values = [&] {
    auto rows = pool->Query(ctx_, "select string_agg(v, ',' order by v) from t", {});
    EXPECT_OK(rows);
    return rows ? rows->rows[0][0] : Text("error");
  };

  auto kept = pool->Begin(ctx_);
  ASSERT_OK(kept);
  std::vector<Bind> binds = {Bind::In("kept")};
  auto n = (*kept)->Exec(ctx_, "insert into t values ($1)", binds);
  ASSERT_OK(n);
  // For an insert, Exec gives the number of rows inserted.
  EXPECT_EQ(*n, 1);
  EXPECT_FALSE((*kept)->Closed());
  EXPECT_EQ(values(), std::nullopt) << "not visible before the commit";
  ASSERT_TRUE((*kept)->Commit(ctx_));
  EXPECT_TRUE((*kept)->Closed());

  auto undone = pool->Begin(ctx_);
  ASSERT_OK(undone);
  binds = {Bind::In("undone")};
  ASSERT_TRUE((*undone)->Exec(ctx_, "insert into t values ($1)", binds));
  ASSERT_TRUE((*undone)->Rollback(ctx_));
  EXPECT_TRUE((*undone)->Closed());

  // Destroying an open transaction rolls it back.
  {
    // Neither Commit nor Rollback is called on this one: leaving the block destroys the handle,
    // and that has to end the transaction before values() looks again.
    auto dropped = pool->Begin(ctx_);
    ASSERT_OK(dropped);
    binds = {Bind::In("dropped")};
    ASSERT_TRUE((*dropped)->Exec(ctx_, "insert into t values ($1)", binds));
  }
  EXPECT_EQ(values(), "kept");

  // Whatever the first ending was, every later call is refused.
  for (Tx* tx : {kept->get(), undone->get()}) {
    auto commit = tx->Commit(ctx_);
    ASSERT_FALSE(commit);
    EXPECT_TRUE(commit.error().Is(ErrTxDone())) << commit.error().text();
    auto rollback = tx->Rollback(ctx_);
    ASSERT_FALSE(rollback);
    EXPECT_TRUE(rollback.error().Is(ErrTxDone())) << rollback.error().text();
    auto rows = tx->Query(ctx_, "select 1", {});
    ASSERT_FALSE(rows);
    EXPECT_TRUE(rows.error().Is(ErrTxDone())) << rows.error().text();
  }
}

// The first row of a query, and nothing after it: a second row that would
// fail, or would draw from a sequence, is never made; the transaction goes
// on afterwards, the cursor of the next call included.
TEST_F(PgDriverTest, QueryFirstRowMakesNoFurtherRow) {
  Exec("create sequence made");
  Exec("create table t (v int)");
  auto pool = OpenPool();
  ASSERT_NE(pool, nullptr);
  struct Case {
    const char* name;
    const char* sql;
    std::vector<Text> binds;
    std::vector<std::string> columns;
    std::vector<std::vector<Text>> rows;
    const char* made;  // the sequence's last value afterwards, when the case draws from it
  };
  // The failing cases rest on g running from 1 to 2: 10 / (2 - g) is 10 for the first row and
  // divides by zero for the second, as does the filter 1 / (2 - g) > 0. They pass only if the
  // server never computes row two. The modifying WITH comes in three letter cases because telling
  // it from a plain query must not depend on case.
  const Case cases[] = {
      {"the first of three rows", "select v, 'x' as w from (values ('one'), ('two'), ('three')) t(v)", {},
       {"v", "w"}, {{"one", "x"}}, nullptr},
      {"a second row failing is never made", "select 10 / (2 - g) as q from generate_series(1, 2) g", {},
       {"q"}, {{"10"}}, nullptr},
      {"a filter failing on the second row", "select g from generate_series(1, 2) g where 1 / (2 - g) > 0", {},
       {"g"}, {{"1"}}, nullptr},
      {"one value drawn for a million rows", "select nextval('made') as n from generate_series(1, 1000000)", {},
       {"n"}, {{"1"}}, "1"},
      {"no row keeps the columns", "select 1 as a, 2 as b where false", {}, {"a", "b"}, {}, nullptr},
      {"binds", "select $1::text || g as v from generate_series(1, 3) g", {"n"}, {"v"}, {{"n1"}}, nullptr},
      {"a leading comment and parenthesis", "/* why */ -- and\n ((select 'p' as v) union all (select 'q'))", {},
       {"v"}, {{"p"}}, nullptr},
      {"a WITH query", "with w(v) as (values (1), (2)) select v from w", {}, {"v"}, {{"1"}}, nullptr},
      {"a statement no cursor runs still gives its first row", "insert into t values (7), (8) returning v", {},
       {"v"}, {{"7"}}, nullptr},
      {"nor a WITH that modifies", "with n as (insert into t values (9) returning v) select v from n", {}, {"v"},
       {{"9"}}, nullptr},
      {"in upper case", "WITH N AS (INSERT INTO T VALUES (10) RETURNING V) SELECT V FROM N", {}, {"v"}, {{"10"}},
       nullptr},
      {"in mixed case", "With n As (Insert Into t Values (11) Returning v) Select v From n", {}, {"v"}, {{"11"}},
       nullptr},
  };
  for (const Case& c : cases) {
    auto tx = pool->Begin(ctx_);
    ASSERT_OK(tx) << c.name;
    std::vector<Bind> binds;
    for (const Text& b : c.binds) binds.push_back(Bind::In(b));
    // The columns are compared even when no row is expected, since a caller may need their names
    // for an empty result.
    auto rows = (*tx)->QueryFirstRow(ctx_, c.sql, binds);
    ASSERT_OK(rows) << c.name;
    EXPECT_EQ(rows->columns, c.columns) << c.name;
    EXPECT_EQ(rows->rows, c.rows) << c.name;
    if (c.made != nullptr) {
      // Has to be read before the query is run again below, which draws a second value. Sequences
      // are not transactional, so the fixture sees the value although the transaction is still
      // open.
      EXPECT_EQ(Query("select last_value from made").value(0, 0), c.made) << c.name;
    }
    // The cursor is closed: the same query runs again in the transaction.
    ASSERT_OK((*tx)->QueryFirstRow(ctx_, c.sql, binds)) << c.name;
    auto after = (*tx)->Query(ctx_, "select 'goes on'", {});
    ASSERT_OK(after) << c.name;
    EXPECT_EQ(after->rows, (std::vector<std::vector<Text>>{{"goes on"}})) << c.name;
    ASSERT_OK((*tx)->Commit(ctx_)) << c.name;
  }
  // The statements no cursor runs ran whole, twice each.
  EXPECT_EQ(Query("select count(*) from t").value(0, 0), "10");

  // A first row that fails is the query's error.
  auto tx = pool->Begin(ctx_);
  ASSERT_OK(tx);
  // Here it is g = 1, the first row, that divides by zero, so the error must come out of
  // QueryFirstRow itself.
  auto failed = (*tx)->QueryFirstRow(ctx_, "select 1 / (1 - g) from generate_series(1, 2) g", {});
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().text().find("division by zero"), std::string::npos) << failed.error().text();
}

// PostgreSQL accepts several statements in one string only when no parameters are sent with it, so
// this works for an empty bind list alone. Creating the table counts no rows; the 3 is the
// insert's.
TEST_F(PgDriverTest, ExecWithoutBindsRunsSeveralStatements) {
  auto pool = OpenPool();
  ASSERT_NE(pool, nullptr);
  auto n = pool->Exec(ctx_, "create table t (v int); insert into t values (1), (2), (3)", {});
  ASSERT_OK(n);
  EXPECT_EQ(*n, 3);
}

TEST_F(PgDriverTest, ContextDeadlineCancelsTheStatement) {
  auto pool = OpenPool();
  ASSERT_NE(pool, nullptr);
  auto begun = pool->Begin(ctx_);
  ASSERT_OK(begun);
  struct Case {
    const char* name;
    std::function<Status(const Context&)> run;
  };
  const Case cases[] = {
      {"in a transaction",
       [&](const Context& c) -> Status {
         // The cancel aborts this transaction, which stays open and keeps its connection; the next
         // case therefore runs on another one.
         RETURN_IF_ERROR((*begun)->Query(c, "select pg_sleep(30)", {}));
         return Ok();
       }},
      {"on the pool",
       [&](const Context& c) -> Status {
         RETURN_IF_ERROR(pool->Exec(c, "select pg_sleep(30)", {}));
         return Ok();
       }},
  };
  for (const Case& c : cases) {
    auto start = std::chrono::steady_clock::now();
    // The deadline is derived from ctx_, so the shorter of the two limits, 300 ms, is the one that
    // ends the call.
    Status st = c.run(ctx_.WithTimeout(300ms));
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(st) << c.name;
    EXPECT_TRUE(st.error().Is(Context::DeadlineExceeded())) << c.name << ": " << st.error().text();
    // The bound lies well above the 300 ms deadline and far below the 30 s sleep: a driver that
    // waited for the statement to finish would miss it by a wide margin.
    EXPECT_LT(took, 3s) << c.name << ": the statement was not cancelled on the server";
  }
  // The pool is still usable after the cancelled statement.
  auto rows = pool->Query(ctx_, "select 1", {});
  EXPECT_OK(rows);
}

TEST_F(PgDriverTest, PoolOptionsLimitConnections) {
  // One open connection at most: a second transaction waits for the first
  // and gives up at the caller's deadline.
  auto one = OpenPool(Limits(1, 1));
  ASSERT_NE(one, nullptr);
  auto first = one->Begin(ctx_);
  ASSERT_OK(first);
  // The first transaction still holds the only connection allowed, so this call can do nothing but
  // wait out its 200 ms.
  auto second = one->Begin(ctx_.WithTimeout(200ms));
  EXPECT_FALSE(second) << "a second connection was opened";
  ASSERT_TRUE((*first)->Commit(ctx_));
  EXPECT_EQ(OpenConnectionsSettled(1), 1) << "max_idle 1 keeps the connection";
  // Shows that the commit gave the connection back and that the waiter which gave up did not keep
  // the place.
  auto again = one->Begin(ctx_);
  ASSERT_OK(again);
  ASSERT_TRUE((*again)->Rollback(ctx_));
  // Both pools of this test use the same application_name, so the first must close its idle
  // connection before the second one's are counted.
  one.reset();

  // No idle connection stays open: each use connects anew.
  auto none = OpenPool(Limits(0, 0));
  // max_open 0 sets no limit, unlike max_idle 0, which keeps nothing: after the ping and the query
  // the count has to fall to zero.
  ASSERT_NE(none, nullptr);
  ASSERT_TRUE(none->Ping(ctx_));
  ASSERT_TRUE(none->Query(ctx_, "select 1", {}));
  EXPECT_EQ(OpenConnectionsSettled(0), 0);
}

TEST_F(PgDriverTest, ConnectionsEndAtTheirLifetime) {
  struct Case {
    const char* name;
    std::chrono::seconds lifetime;
    bool same_backend;
  };
  const Case cases[] = {
      {"no limit", 0s, true},
      {"one second", 1s, false},
  };
  for (const Case& c : cases) {
    // One connection at most, and kept when idle: the second query gets the same connection unless
    // its lifetime has ended it.
    PoolOptions o = Limits(1, 1);
    o.max_lifetime = c.lifetime;
    auto pool = OpenPool(o);
    ASSERT_NE(pool, nullptr);
    auto first = pool->Query(ctx_, "select pg_backend_pid()", {});
    ASSERT_OK(first);
    // Longer than the one-second lifetime, so that the connection is past it when it is next asked
    // for.
    std::this_thread::sleep_for(1200ms);
    auto second = pool->Query(ctx_, "select pg_backend_pid()", {});
    ASSERT_OK(second);
    // Each connection has a server process of its own, so equal process ids mean that the
    // connection was reused.
    EXPECT_EQ(first->rows[0][0] == second->rows[0][0], c.same_backend) << c.name;
  }
}

TEST_F(PgDriverTest, OpenAndPingFailures) {
  auto bad_keyword = Open("postgres", ConnString() + " no_such_keyword=1", PoolOptions());
  ASSERT_TRUE(bad_keyword) << "libpq checks keywords at the first connection";
  EXPECT_FALSE((*bad_keyword)->Ping(ctx_));

  // Open succeeds although the database is missing, because it makes no connection; the server's
  // refusal shows at the first Ping.
  auto no_db = Open("postgres", "dbname='" + dbname() + "_missing'", Limits(1, 0));
  ASSERT_OK(no_db);
  auto ping = (*no_db)->Ping(ctx_);
  ASSERT_FALSE(ping);
  EXPECT_NE(ping.error().text().find("does not exist"), std::string::npos) << ping.error().text();

  // An unclosed quote breaks the string's own syntax, which can be seen without connecting, so
  // Open itself refuses it, unlike the unknown keyword above.
  EXPECT_FALSE(Open("postgres", "dbname='unterminated", PoolOptions()));
  PoolOptions with_setup;
  with_setup.session_setup = {"set x = 1"};
  EXPECT_FALSE(Open("postgres", ConnString(), with_setup));
}

}  // namespace
}  // namespace common::datasource
