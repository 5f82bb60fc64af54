/*
 * Runs the calls of a connection against a live PostgreSQL server and checks their results, error
 * details and cancelling. Tables and functions are set up through the Exec and Query helpers
 * inherited from PgTest, while the calls under test go through conn_, or through a pool where a
 * begin has to travel with a batch. Many tests walk a table of cases and stream the case's name
 * into the failure message. After an error, several send a plain statement on the same connection,
 * because a failed call must leave it usable for the next one.
 */
#include "common/pg/conn.h"

#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "common/pg/batches.h"
#include "common/pg/literal.h"
#include "common/pg/test_fixture.h"
#include "common/testing/status_matchers.h"

namespace common::pg {
namespace {

using namespace std::chrono_literals;
using pgtest::PgTest;
using pgtest::StatusOf;

class ConnTest : public PgTest {
 protected:
  void SetUp() override {
    PgTest::SetUp();
    // A skip or a fatal failure in the base SetUp ends that function alone, so both have to be
    // asked about here before connecting. A null connection is a fatal failure too, after which
    // gtest runs no test body, so the tests use conn_ without checking it.
    if (IsSkipped() || HasFatalFailure()) return;
    conn_ = Connect();
    ASSERT_NE(conn_, nullptr);
  }
  // The connection under test. gtest builds a new fixture object for each test, so session state
  // does not carry over from one test to the next.
  std::unique_ptr<Conn> conn_;
};

TEST_F(ConnTest, ParametersAreUntypedTextAndNullIsNull) {
  Exec("create extension if not exists hstore;"
       "create table s (page_num int, name text, id uuid default gen_random_uuid(), note text);"
       "insert into s (page_num, name) values (12, 'twelve'), (13, 'thirteen')");
  // The server makes the uuid, so it is read back as text and then passed as the parameter of the
  // uuid case, which has to find row 13 again.
  auto id = conn_->QueryRow(ctx_, "select id::text from s where page_num = 13");
  ASSERT_OK(id);

  struct Case {
    const char* name;
    const char* sql;
    std::vector<Param> params;
    std::optional<std::string> want;
  };
  // A parameter goes out without a type and the server takes one from where it stands: in "$1 + 1"
  // the other operand makes '41' an integer, and the sum comes back as the text 42. The array and
  // hstore cases put a comma, a quote and a backslash into the values, so a literal with wrong
  // quoting would give another length or another value.
  const Case cases[] = {
      {"text compared with an integer column", "select s.name from s where s.page_num = $1", {"12"}, "twelve"},
      {"text compared with a uuid column", "select name from s where id = $1", {*id->Get(0)}, "thirteen"},
      {"text used as a number", "select ($1 + 1)::text", {"41"}, "42"},
      {"a NULL parameter is NULL, not empty text", "select $1::text is null", {std::nullopt}, "t"},
      {"empty text is not NULL", "select $1::text is null", {""}, "f"},
      {"array literal", "select array_length($1::text[], 1)", {ArrayLiteral({"a", "b,c", std::nullopt})}, "3"},
      {"hstore literal", "select ($1::hstore) -> 'k\"'", {HstoreLiteral({{"k\"", "v'\\"}})}, "v'\\"},
      {"NULL result", "select null::text", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    auto row = conn_->QueryRow(ctx_, c.sql, c.params);
    ASSERT_OK(row) << c.name;
    EXPECT_EQ(row->Get(0), c.want) << c.name;
  }

  // Both notes are NULL before the update and must be NULL after it. Were the missing value sent
  // as empty text, row 12 would no longer match "note is null" and the count below would be 1.
  auto n = conn_->Exec(ctx_, "update s set note = $1 where page_num = $2", {std::nullopt, "12"});
  ASSERT_OK(n);
  EXPECT_EQ(*n, 1);
  EXPECT_EQ(Query("select count(*) from s where note is null").value(0, 0), "2");
}

TEST_F(ConnTest, ColumnsCarryTypeNamesAndAreReadByName) {
  Exec("create extension if not exists hstore;"
       "create type h7_pair as (a int, b text)");
  auto r = conn_->Query(ctx_,
                        "select 1::int4 as n, 'x'::text as t, gen_random_uuid() as u, 'a=>1'::hstore as h,"
                        " array['p','q'] as arr, row(1,'z')::h7_pair as pair, null::int8 as nothing,"
                        " 1.5 as num, true as flag, 2 as n");
  ASSERT_OK(r);
  ASSERT_EQ(r->RowCount(), 1);
  struct Want {
    const char* name;
    const char* type_name;
  };
  // Same order as the select list above. PostgreSQL names an array type after its element with an
  // underscore in front, hence "_text". The second "n" at the end has the value 2, which shows
  // below which of two equal names a lookup picks.
  const Want want[] = {{"n", "int4"},        {"t", "text"},       {"u", "uuid"},      {"h", "hstore"},
                       {"arr", "_text"},     {"pair", "h7_pair"}, {"nothing", "int8"}, {"num", "numeric"},
                       {"flag", "bool"},     {"n", "int4"}};
  ASSERT_EQ(r->ColumnCount(), static_cast<int>(std::size(want)));
  for (int i = 0; i < r->ColumnCount(); ++i) {
    const Column& col = r->Columns()[i];
    EXPECT_EQ(col.name, want[i].name) << i;
    EXPECT_EQ(col.type_name, want[i].type_name) << col.name;
    EXPECT_NE(col.type_oid, 0u) << col.name;
  }
  // hstore comes from an extension, so its oid is given out when the extension is created and
  // differs between databases. The test therefore asks the server for it instead of writing a
  // number.
  EXPECT_EQ(std::to_string(r->Columns()[3].type_oid), Query("select 'hstore'::regtype::oid").value(0, 0));

  Row row = r->At(0);
  EXPECT_EQ(*row.Get("t"), "x");
  EXPECT_EQ(*row.Get("h"), "\"a\"=>\"1\"");
  EXPECT_EQ(*row.Get("arr"), "{p,q}");
  EXPECT_EQ(*row.Get("pair"), "(1,z)");
  EXPECT_EQ(*row.Get("flag"), "t");
  EXPECT_EQ(*row.Get("n"), "1") << "the first column of a repeated name";
  // Get by name can fail, so the star opens the result and leaves an optional. A NULL in a known
  // column is thus a success holding nullopt, while an unknown column, as below, is an error.
  EXPECT_EQ(*row.Get("nothing"), std::nullopt);
  EXPECT_TRUE(row.IsNull(6));
  EXPECT_EQ(r->ColumnIndex("pair"), 5);
  EXPECT_EQ(r->ColumnIndex("N"), -1) << "names match exactly";
  auto missing = row.Get("missing");
  EXPECT_ERROR_TEXT(missing, "column \"missing\" is not in the result");

  // A second connection of its own finds the database's types too.
  auto other = Connect();
  ASSERT_NE(other, nullptr);
  auto again = other->Describe(ctx_, "select 'a=>1'::hstore as h, row(1,'z')::h7_pair as pair");
  ASSERT_OK(again);
  EXPECT_EQ(again->fields[0].type_name, "hstore");
  EXPECT_EQ(again->fields[1].type_name, "h7_pair");
}

TEST_F(ConnTest, CountsAffectedRows) {
  Exec("create table c (v int)");
  auto inserted = conn_->Exec(ctx_, "insert into c select generate_series(1, 3)");
  ASSERT_OK(inserted);
  EXPECT_EQ(*inserted, 3);

  // Without parameters Exec takes several statements; the last one counts.
  auto script = conn_->Exec(ctx_, "insert into c values (4); delete from c where v < 3");
  // The table holds 1, 2 and 3; the script adds 4 and deletes 1 and 2. The count is the delete's
  // 2, not the insert's 1 nor the sum of both.
  ASSERT_OK(script);
  EXPECT_EQ(*script, 2);

  // 3 and 4 are left and both are above 2, so two rows change, and the returning clause sends the
  // same two back.
  auto returning = conn_->Query(ctx_, "update c set v = v * 10 where v > $1 returning v", {"2"});
  ASSERT_OK(returning);
  EXPECT_EQ(returning->RowsAffected(), 2);
  EXPECT_EQ(returning->RowCount(), 2);

  // An empty result is an error for QueryRow, with an identity of its own, so that a caller can
  // tell "no such row" from a statement that failed.
  auto none = conn_->QueryRow(ctx_, "select v from c where v = $1", {"999"});
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().Is(NoRows()));
  EXPECT_EQ(none.error().text(), "no rows in result set");
}

TEST_F(ConnTest, ServerErrorsKeepTheirDetails) {
  Exec(R"(create function h7_fail(p text) returns int language plpgsql as $$
          begin
            raise exception 'failed with %', p using detail = 'function detail', errcode = '22023';
          end $$)");
  struct Case {
    const char* name;
    const char* sql;
    std::vector<Param> params;
    PgDetails want;  // context: a part of it
  };
  // An empty context in want is found in any string, so the last two cases leave the context
  // unchecked. Message, detail and sqlstate are compared whole, which means an empty detail there
  // demands that the server sent none.
  const Case cases[] = {
      {"raised in a DO block",
       "do $$ begin raise exception 'boom %', 1 using detail = 'the detail'; end $$",
       {},
       {"boom 1", "the detail", "PL/pgSQL function inline_code_block", "P0001"}},
      {"raised in a function", "select h7_fail($1)", {"x"},
       {"failed with x", "function detail", "PL/pgSQL function h7_fail(text)", "22023"}},
      {"syntax error", "selec 1", {}, {"syntax error at or near \"selec\"", "", "", "42601"}},
      {"text that is not a number", "select 1 where 1 = $1", {"abc"},
       {"invalid input syntax for type integer: \"abc\"", "", "", "22P02"}},
  };
  for (const Case& c : cases) {
    // Both protocols: Exec without parameters is the simple one.
    for (bool query : {true, false}) {
      Status result = query ? StatusOf(conn_->Query(ctx_, c.sql, c.params))
                            : StatusOf(conn_->Exec(ctx_, c.sql, c.params));
      ASSERT_FALSE(result) << c.name;
      const Error& st = result.error();
      const PgDetails* pg = st.pg();
      ASSERT_NE(pg, nullptr) << c.name << " " << st.text();
      EXPECT_EQ(pg->message, c.want.message) << c.name;
      EXPECT_EQ(pg->detail, c.want.detail) << c.name;
      EXPECT_EQ(pg->sqlstate, c.want.sqlstate) << c.name;
      EXPECT_NE(pg->context.find(c.want.context), std::string::npos) << c.name << ": " << pg->context;
      EXPECT_EQ(st.text(), c.want.message) << c.name;
    }
  }
  auto after = conn_->QueryRow(ctx_, "select 1");
  EXPECT_TRUE(after) << "a statement error leaves the connection usable";
}

// PostgreSQL's text cannot hold a NUL byte, and libpq would send a text
// only up to its first one: such a text fails the call before anything
// reaches the server, naming the parameter's place.
TEST_F(ConnTest, TextsHoldingANulByteAreRefusedUnsent) {
  Exec("create table n (a text, b text)");
  // The length has to be given: built from the literal alone, the string would end at the NUL and
  // hold just "a".
  const std::string nul("a\0b", 3);
  struct Case {
    const char* name;
    std::function<Status()> call;
    const char* want;
  };
  // The first statement is valid and the second is the caller's, so a refusal must name place 1,
  // counted from 0, and the row ('x', 'y') must not appear in the table.
  auto batch_of = [&](std::vector<Param> second) {
    Batch b;
    b.Queue("insert into n values ($1, $2)", {"x", "y"});
    b.Queue("insert into n values ($1, $2)", std::move(second));
    return b;
  };
  // A value that is no place in a two-statement batch, so the check after the loop proves that
  // SendBatch wrote to it.
  size_t failed_at = 99;
  // In the last two cases the text before the NUL is a complete statement. Had the insert been cut
  // there and sent, it would have succeeded and the count would be 1, so the count is checked
  // after every case and not just the error.
  const Case cases[] = {
      {"the second parameter of a query",
       [&] { return StatusOf(conn_->Query(ctx_, "insert into n values ($1, $2) returning a", {"x", nul})); },
       "text parameter 2 holds a NUL byte"},
      {"the first parameter of a command",
       [&] { return StatusOf(conn_->Exec(ctx_, "insert into n values ($1, $2)", {nul, std::nullopt})); },
       "text parameter 1 holds a NUL byte"},
      {"only a NUL", [&] { return StatusOf(conn_->Exec(ctx_, "insert into n values ($1)", {std::string(1, '\0')})); },
       "text parameter 1 holds a NUL byte"},
      {"the second statement of a batch: the first is not sent either",
       [&] { return StatusOf(conn_->SendBatch(ctx_, batch_of({std::nullopt, nul}), &failed_at)); },
       "text parameter 2 holds a NUL byte"},
      {"a statement text", [&] { return StatusOf(conn_->Exec(ctx_, std::string("insert into n values ('x')\0;", 28))); },
       "statement text holds a NUL byte"},
      {"a described text", [&] { return StatusOf(conn_->Describe(ctx_, std::string("select 1\0 from n", 16))); },
       "statement text holds a NUL byte"},
  };
  for (const Case& c : cases) {
    EXPECT_ERROR_TEXT(c.call(), c.want) << c.name;
    EXPECT_EQ(Query("select count(*) from n").value(0, 0), "0") << c.name;
  }
  EXPECT_EQ(failed_at, 1u);
  EXPECT_OK(conn_->Exec(ctx_, "insert into n values ($1, $2)", {"a", ""}));
  EXPECT_EQ(Query("select count(*) from n").value(0, 0), "1");
}

// The server quotes input in its messages, a whole token of a script say;
// an error keeps at most 1 KiB of each field, and says how much it left out.
TEST_F(ConnTest, ErrorFieldsQuotingLongInputAreCut) {
  // The parameter becomes both the message and the detail, so one call exercises the limit on two
  // fields with a length the test chooses.
  Exec(R"(create function h7_long(p text) returns int language plpgsql as $$
          begin
            raise exception '%', p using detail = p;
          end $$)");
  const std::string token(100000, 'x');
  // 30 bytes stand before the token and a closing quote after it, 100031 in all. The cut message
  // keeps 1024 of them and reports 99007 left out.
  const std::string syntax = "syntax error at or near \"selec" + token + "\"";
  // "é" is two bytes, and the 1025th byte is the second of one: a cut never
  // splits a character.
  std::string accents = "a";
  // The leading "a" puts each two-byte character at an odd offset, one of them at 1023. Keeping
  // 1024 bytes would split it, so the cut falls back to 1023, and of the 4001 bytes 2978 are left
  // out.
  for (int i = 0; i < 2000; ++i) accents += "\xc3\xa9";
  const std::string accents_cut = accents.substr(0, 1023) + "... (2978 bytes left out)";
  struct Case {
    const char* name;
    std::string sql;
    std::vector<Param> params;
    std::string message;
    std::string detail;
  };
  const Case cases[] = {
      {"a syntax error quoting a long token", "selec" + token, {},
       syntax.substr(0, 1024) + "... (" + std::to_string(syntax.size() - 1024) + " bytes left out)", ""},
      {"message and detail cut at a character boundary", "select h7_long($1)", {accents}, accents_cut, accents_cut},
      {"exactly 1 KiB stays whole", "select h7_long($1)", {token.substr(0, 1024)}, token.substr(0, 1024),
       token.substr(0, 1024)},
      {"one byte more is cut", "select h7_long($1)", {token.substr(0, 1025)},
       token.substr(0, 1024) + "... (1 bytes left out)", token.substr(0, 1024) + "... (1 bytes left out)"},
  };
  for (const Case& c : cases) {
    auto r = conn_->Query(ctx_, c.sql, c.params);
    ASSERT_FALSE(r) << c.name;
    const PgDetails* pg = r.error().pg();
    ASSERT_NE(pg, nullptr) << c.name;
    EXPECT_EQ(pg->message, c.message) << c.name;
    EXPECT_EQ(pg->detail, c.detail) << c.name;
    // The error's own text carries the shortened message as well, so the long input does not come
    // back through text().
    EXPECT_EQ(r.error().text(), c.message) << c.name;
  }
}

TEST_F(ConnTest, ConnectionFailureIsLibpqsMessage) {
  auto c = Conn::Connect(ctx_, {{"dbname", "h7_no_such_database"}});
  ASSERT_FALSE(c);
  // A failed connection has no PgDetails, although here it is the server that refuses: libpq hands
  // over its message as plain text. Code that reads pg() must expect null.
  EXPECT_EQ(c.error().pg(), nullptr);
  EXPECT_NE(c.error().text().find("database \"h7_no_such_database\" does not exist"), std::string::npos)
      << c.error().text();

  // A negative timeout gives a context that has already ended, so the call has to report the
  // deadline even though the parameters are good.
  auto expired = Conn::Connect(Context::Background().WithTimeout(-1ms), Params());
  ASSERT_FALSE(expired);
  EXPECT_TRUE(expired.error().Is(Context::DeadlineExceeded()));
}

// A connection that cannot be opened is recognised by identity, whatever
// libpq said; a statement's error and a caller's deadline are not.
TEST_F(ConnTest, ConnectionFailuresAreRecognised) {
  struct Case {
    const char* name;
    std::function<Status()> run;
    bool connection_failed;
  };
  // The cases reach the failure by different ways: a direct connect, a pool that connects while
  // opening, and a pool that may not connect until its first use. The last two are the
  // counterexamples that must not carry the identity.
  const Case cases[] = {
      {"the server refuses the database",
       [&] { return StatusOf(Conn::Connect(ctx_, {{"dbname", "h7_no_such_database"}})); }, true},
      {"nothing listens on the port",
       [&] { return StatusOf(Conn::Connect(ctx_, {{"host", "127.0.0.1"}, {"port", "1"}, {"dbname", dbname()}})); },
       true},
      {"a pool opening its minimum",
       [&] {
         PoolOptions o;
         o.min_conns = 1;
         return StatusOf(Pool::Open(ctx_, PoolConfig{{{"dbname", "h7_no_such_database"}}, o}));
       },
       true},
      {"a pool connecting on demand",
       [&] {
         auto pool = Pool::Open(ctx_, PoolConfig{{{"dbname", "h7_no_such_database"}}, PoolOptions{}});
         // With default options the pool may open without connecting, in which case Ping meets the
         // failure. If Open fails already, its error is passed on, and the check is the same
         // either way.
         return pool ? (*pool)->Ping(ctx_) : Status(Err(pool.error()));
       },
       true},
      {"a statement's error", [&] { return StatusOf(conn_->Query(ctx_, "select 1/0")); }, false},
      {"the caller's deadline",
       [&] { return StatusOf(Conn::Connect(Context::Background().WithTimeout(-1ms), Params())); }, false},
  };
  for (const Case& c : cases) {
    Status st = c.run();
    ASSERT_FALSE(st) << c.name;
    EXPECT_EQ(st.error().Is(ConnectionFailed()), c.connection_failed) << c.name << ": " << st.error().text();
  }
  // The text still starts with libpq's own words, naming where it connected.
  auto refused = Conn::Connect(ctx_, {{"host", "127.0.0.1"}, {"port", "1"}, {"dbname", dbname()}});
  ASSERT_FALSE(refused);
  // rfind with position 0 can match at the very start alone, which makes this a test for a prefix.
  EXPECT_EQ(refused.error().text().rfind("connection to server at \"127.0.0.1\", port 1 failed: ", 0), 0u)
      << refused.error().text();
}

TEST_F(ConnTest, DescribesWithoutRunning) {
  Exec("create extension if not exists hstore; create table d (x int, h hstore)");
  // The parameter types are the server's inference: the cast makes $1 an int4, joining with a text
  // literal makes $2 text, and comparing with column x makes $3 an int4, hence 23, 25, 23.
  auto d = conn_->Describe(ctx_, "select $1::int4 + 1 as n, $2 || 'x' as t, h from d where x = $3");
  ASSERT_OK(d);
  ASSERT_EQ(d->fields.size(), 3u);
  EXPECT_EQ(d->fields[0].name, "n");
  EXPECT_EQ(d->fields[0].type_oid, 23u);
  EXPECT_EQ(d->fields[0].type_name, "int4");
  EXPECT_EQ(d->fields[1].type_name, "text");
  EXPECT_EQ(d->fields[2].name, "h");
  EXPECT_EQ(d->fields[2].type_name, "hstore");
  EXPECT_EQ(d->param_types, (std::vector<Oid>{23, 25, 23}));

  // An insert without a returning clause gives no columns, so its description succeeds with an
  // empty field list.
  auto insert = conn_->Describe(ctx_, "insert into d (x) values (42)");
  ASSERT_OK(insert);
  EXPECT_TRUE(insert->fields.empty());
  EXPECT_EQ(Query("select count(*) from d").value(0, 0), "0") << "described, not run";

  auto bad = conn_->Describe(ctx_, "select nosuch from d");
  ASSERT_FALSE(bad);
  ASSERT_NE(bad.error().pg(), nullptr);
  EXPECT_EQ(bad.error().pg()->sqlstate, "42703");
}

// Rows come in batches of at most the size asked for, each with the
// columns' type names (hstore's too, which only the database knows); an
// error of the receiver or of the statement ends the call, and the
// connection serves the next statement.
TEST_F(ConnTest, RowsComeInBatches) {
  Exec("create extension if not exists hstore");
  struct Case {
    const char* name;
    const char* sql;
    size_t batch;
    size_t fail_at;  // the batch the receiver refuses (1-based; 0: none)
    // Row counts of the batches handed to the receiver, including one it then refuses.
    std::vector<int> sizes;
    const char* error;  // part of it; "" for none
  } cases[] = {
      {"whole batches and a short last one", "select i, ''::hstore from generate_series(1, 7) i", 3, 0, {3, 3, 1}, ""},
      {"a batch larger than the result", "select i, ''::hstore from generate_series(1, 7) i", 100, 0, {7}, ""},
      {"no rows, no batch", "select 1, ''::hstore where false", 3, 0, {}, ""},
      {"the receiver refuses: the statement stops",
       "select i, ''::hstore from generate_series(1, 2000) i",
       10,
       2,
       {10, 10},
       "enough"},
      {"the statement fails halfway",
       "select 1 / (5 - i), ''::hstore from generate_series(1, 10) i",
       2,
       0,
       {2, 2},
       "division by zero"},
  };
  // In the division case rows 1 to 4 are made before i = 5 divides by zero, so two batches of 2
  // arrive first and the error follows. A receiver must therefore be ready to have handled rows of
  // a statement that fails in the end.
  for (const Case& c : cases) {
    std::vector<int> sizes;
    Status st = QueryInBatches(*conn_, ctx_, c.sql, {}, c.batch, [&](const QueryResult& r) -> Status {
      sizes.push_back(r.RowCount());
      EXPECT_EQ(r.Columns().at(1).type_name, "hstore") << c.name;
      // The size was pushed just before, so it is at least 1 here and a fail_at of 0 never
      // matches. With 2, the second batch of 10 is recorded and refused, and the other 1980 rows
      // are never handed over.
      if (sizes.size() == c.fail_at) return Err("enough");
      return Ok();
    });
    EXPECT_EQ(sizes, c.sizes) << c.name;
    if (*c.error == '\0') {
      EXPECT_OK(st) << c.name;
    } else {
      ASSERT_FALSE(st) << c.name;
      EXPECT_NE(st.error().text().find(c.error), std::string::npos) << c.name << ": " << st.error().text();
    }
    auto next = conn_->QueryRow(ctx_, "select 1");
    EXPECT_OK(next) << c.name;
  }
}

TEST_F(ConnTest, BatchResultsComeInQueueOrder) {
  Exec("create table b (v int)");
  // The statements depend on their order: the count gives 1 because the insert before it has run,
  // and the update then finds that one row to change.
  Batch batch;
  batch.Queue("select $1::int as a", {"1"});
  batch.Queue("insert into b values ($1) returning v", {"7"});
  batch.Queue("select count(*) as n from b");
  batch.Queue("update b set v = $1", {"8"});
  auto results = conn_->SendBatch(ctx_, batch);
  ASSERT_OK(results);
  ASSERT_EQ(results->size(), 4u);
  EXPECT_EQ(*(*results)[0].At(0).Get("a"), "1");
  EXPECT_EQ(*(*results)[1].At(0).Get("v"), "7");
  EXPECT_EQ(*(*results)[2].At(0).Get("n"), "1") << "statements see the earlier ones";
  EXPECT_EQ((*results)[3].RowsAffected(), 1);
  EXPECT_EQ((*results)[2].Columns()[0].type_name, "int8");

  // A batch without statements is a success with no results, so callers need not test for
  // emptiness first.
  auto empty = conn_->SendBatch(ctx_, Batch());
  ASSERT_OK(empty);
  EXPECT_TRUE(empty->empty());
}

TEST_F(ConnTest, FailingBatchStatementUndoesTheBatch) {
  Exec("create table b (v int)");
  // The failure sits in the middle on purpose: the insert of 10 has run and must be undone, and
  // the insert of 11 must not run at all. A count of 0 proves both.
  Batch batch;
  batch.Queue("insert into b values ($1)", {"10"});
  batch.Queue("select 1 / $1::int", {"0"});
  batch.Queue("insert into b values ($1)", {"11"});
  size_t failed_at = 99;
  auto results = conn_->SendBatch(ctx_, batch, &failed_at);
  ASSERT_FALSE(results);
  ASSERT_NE(results.error().pg(), nullptr) << results.error().text();
  EXPECT_EQ(results.error().pg()->sqlstate, "22012");
  EXPECT_EQ(failed_at, 1u) << "the failing statement's place";
  EXPECT_EQ(Query("select count(*) from b").value(0, 0), "0") << "one implicit transaction";

  auto after = conn_->Exec(ctx_, "insert into b values (12)");
  ASSERT_OK(after);
  EXPECT_EQ(Query("select count(*) from b").value(0, 0), "1") << "the connection is back to normal";

  // In a transaction whose begin travels with the batch, the place is still
  // the batch's own.
  auto pool = OpenPool(PoolOptions{});
  ASSERT_NE(pool, nullptr);
  auto tx = pool->BeginOnFirstUse(ctx_);
  ASSERT_OK(tx);
  // Here the begin goes out in front of the batch, so the division is the third statement the
  // server gets. The place reported must still be 1, as without the begin.
  EXPECT_FALSE(tx->SendBatch(ctx_, batch, &failed_at));
  EXPECT_EQ(failed_at, 1u);
  // Again a value the call has to overwrite: on success the place is the number of statements,
  // here 1, and not left as it was.
  size_t none = 99;
  Batch fine;
  fine.Queue("select 1");
  auto other = pool->Begin(ctx_);
  ASSERT_OK(other);
  EXPECT_TRUE(other->SendBatch(ctx_, fine, &none));
  EXPECT_EQ(none, 1u) << "the batch's size when nothing failed";
}

// A batch whose begin never ran (the connection went first) failed at no
// statement of its own.
TEST_F(ConnTest, LostBeginIsNoStatementOfTheBatch) {
  PoolOptions one;
  // With a single connection allowed, the pid read below belongs to the connection that the
  // transaction is given afterwards.
  one.max_conns = 1;
  auto pool = OpenPool(one);
  ASSERT_NE(pool, nullptr);
  auto pid = pool->QueryRow(ctx_, "select pg_backend_pid()");
  ASSERT_OK(pid);
  // Succeeds without having sent the begin, so the loss of the connection shows up first in
  // SendBatch.
  auto tx = pool->BeginOnFirstUse(ctx_);
  ASSERT_OK(tx);
  Exec("select pg_terminate_backend(" + pid->Get(0).value_or("0") + ", 30000)");  // waits for its end
  Batch batch;
  batch.Queue("select 1");
  batch.Queue("select 2");
  size_t failed_at = 99;
  EXPECT_FALSE(tx->SendBatch(ctx_, batch, &failed_at));
  // 2 is the size of the batch, one past its last place, and also what a success reports. A caller
  // has to look at the status first and use the place as an index only if it is below the size.
  EXPECT_EQ(failed_at, 2u);
}

TEST_F(ConnTest, StatementIsCancelledWhenItsContextEnds) {
  struct Case {
    const char* name;
    std::function<Status(Conn&, const Context&)> run;
  };
  const Case cases[] = {
      {"query", [](Conn& c, const Context& ctx) { return StatusOf(c.Query(ctx, "select pg_sleep(30)")); }},
      {"exec", [](Conn& c, const Context& ctx) { return StatusOf(c.Exec(ctx, "select pg_sleep(30)")); }},
      {"batch",
       [](Conn& c, const Context& ctx) {
         Batch b;
         b.Queue("select 1");
         b.Queue("select pg_sleep(30)");
         return StatusOf(c.SendBatch(ctx, b));
       }},
  };
  for (const Case& c : cases) {
    for (bool cancel : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (cancel ? " cancelled" : " deadline"));
      // Both ways end the context after about 200 ms, by its own deadline or by the thread below,
      // and must give different errors.
      Context ctx = cancel ? ctx_.WithCancel() : ctx_.WithTimeout(200ms);
      std::thread canceller;
      if (cancel) {
        // The thread captures a copy of the context, and cancelling that copy has to end the
        // statement that runs under the original.
        canceller = std::thread([ctx] {
          std::this_thread::sleep_for(200ms);
          ctx.Cancel();
        });
      }
      auto start = std::chrono::steady_clock::now();
      auto st = c.run(*conn_, ctx);
      auto took = std::chrono::steady_clock::now() - start;
      // Joined before the first ASSERT: a failing ASSERT returns from the test, and destroying a
      // thread that is still joinable ends the whole program.
      if (canceller.joinable()) canceller.join();
      ASSERT_FALSE(st) << "the statement finished";
      EXPECT_TRUE(st.error().Is(cancel ? Context::Canceled() : Context::DeadlineExceeded()))
          << st.error().text();
      // Well above the 200 ms, to allow for a slow machine, and well below the 30 s that an
      // uncancelled sleep would take.
      EXPECT_LT(took, 20s) << "pg_sleep(30) ran to its end";
      // An exchange abandoned halfway would mark the connection broken, so being healthy means
      // that the cancelled statement's exchange was read to its end.
      EXPECT_TRUE(conn_->Healthy());
      // Returning early on the client is not enough, as the server could still be sleeping. The
      // state is asked for over another connection, since a session that reads its own row finds
      // itself active.
      EXPECT_EQ(Query("select state from pg_stat_activity where pid = $1",
                      {std::to_string(conn_->BackendPid())})
                    .value(0, 0),
                "idle")
          << "the server stopped the statement";
      auto after = conn_->QueryRow(ctx_, "select 1");
      EXPECT_OK(after);
    }
  }

  // A context that ended before the call fails it, even for a statement that would finish at once.
  auto expired = conn_->Exec(Context::Background().WithTimeout(-1ms), "select 1");
  ASSERT_FALSE(expired);
  EXPECT_TRUE(expired.error().Is(Context::DeadlineExceeded()));
}

}  // namespace
}  // namespace common::pg
