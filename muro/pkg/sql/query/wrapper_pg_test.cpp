// The PostgreSQL wrapper's statements on the real server: the worked paging
// example returns the rows it promises, a single-row locking read runs, and
// the column description works with an untyped NULL bind.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <string>
#include <vector>

#include "common/testing/status_matchers.h"
#include "common/testing/test_database.h"
#include "muro/pkg/sql/query/wrapper.h"

namespace muro::query {
namespace {

using common::datasource::Bind;
using common::datasource::Rows;
using common::testing::Param;

// Keeps the order, as position alone ties a value to its placeholder: out[0] is $1.
std::vector<Param> Params(const std::vector<Bind>& binds) {
  std::vector<Param> out;
  for (const Bind& b : binds) out.push_back(b.value);
  return out;
}

// Runs queries on the test connection with untyped text parameters, as the
// data-source driver does, and names column types as pg_type does.
class LibpqTx : public common::datasource::Tx {
 public:
  explicit LibpqTx(common::testing::PgConnection& db) : db_(db) {}

  common::Result<Rows> Query(const common::Context&, std::string_view sql, std::span<const Bind> binds) override {
    // Holds the strings whose c_str() pointers go into values. It is filled completely first,
    // because growth could move the strings, and must stay untouched until PQexecParams returns.
    std::vector<Param> params;
    for (const Bind& b : binds) params.push_back(b.value);
    std::vector<const char*> values;
    // libpq takes a null pointer as SQL NULL, which keeps it apart from an empty text.
    for (const Param& p : params) values.push_back(p ? p->c_str() : nullptr);
    // PQexecParams needs a zero-terminated text, which a string_view does not promise.
    const std::string text(sql);
    // The first null leaves the parameter types to the server, the other two mean text parameters,
    // and the final 0 asks for text results.
    PGresult* res = PQexecParams(db_.raw(), text.c_str(), static_cast<int>(values.size()), nullptr,
                                 values.data(), nullptr, nullptr, 0);
    common::testing::PgResult owner(res);
    if (!owner.ok()) {
      return common::Err(common::Error::Postgres({PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY), "", "",
                                                  owner.sqlstate()}));
    }
    Rows rows;
    for (int c = 0; c < PQnfields(res); ++c) {
      rows.columns.push_back(PQfname(res, c));
      // PQftype gives only the type's OID, so its name needs a second query. That can run on the
      // same connection while res is being read, since a PGresult is independent of later
      // commands.
      auto t = db_.Query("select upper(typname) from pg_type where oid = $1", {std::to_string(PQftype(res, c))});
      rows.type_names.push_back(t.value(0, 0));
    }
    for (int r = 0; r < PQntuples(res); ++r) {
      std::vector<common::datasource::Text> row;
      for (int c = 0; c < PQnfields(res); ++c) {
        if (owner.is_null(r, c)) {
          row.push_back(std::nullopt);
        } else {
          row.push_back(owner.value(r, c));
        }
      }
      rows.rows.push_back(std::move(row));
    }
    return rows;
  }
  // Column descriptions need only Query, so a call to Exec comes back as an error.
  common::Result<int64_t> Exec(const common::Context&, std::string_view, std::span<Bind>) override {
    return common::Err("not used");
  }
  common::Status Commit(const common::Context&) override { return common::Ok(); }
  common::Status Rollback(const common::Context&) override { return common::Ok(); }
  bool Closed() const override { return false; }

 private:
  // Borrowed: the connection must outlive this object.
  common::testing::PgConnection& db_;
};

class WrapperServerTest : public common::testing::DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    // A skip or fatal failure inside the base SetUp does not leave this function by itself, so it
    // is checked before SQL is sent.
    if (IsSkipped() || HasFatalFailure()) return;
    // Row 7, for example, is n007 with dept 11, dept_id 2 and sal 570. Padding to three digits
    // makes text order equal number order. Row 200 passes the dept 10 and salary filters but has
    // no name, so only the name filter removes it.
    Exec(R"(
      create table dept (id int primary key, title text);
      insert into dept values (1, 'one'), (2, 'two');
      create table emp (id int primary key, name text, dept int, dept_id int, sal numeric);
      insert into emp
        select i, 'n' || lpad(i::text, 3, '0'), 10 + i % 2, 1 + i % 2, 500 + i * 10 from generate_series(1, 120) i;
      insert into emp values (200, null, 10, 1, 5000);
    )");
  }
};

// Dept 10 holds the even ids up to 120, and a salary over 1000 needs an id above 50, so 52 to 120
// remain, 35 rows. Skipping 20 and taking 11 gives the even ids 92 to 112.
TEST_F(WrapperServerTest, WorkedExampleReturnsRows21To31) {
  Wrapper w = Wrapper::NewWrapper("select * from emp where dept = $1;", "src", {Bind::In("10")});
  w.Select({"src.id", "src.name"});
  // dept.id is a primary key, so the join finds at most one row per employee and does not shift
  // the paging.
  w.Join("LEFT", "dept d", {"d.id = src.dept_id"});
  // The list already holds the value for $1, so this returns $2.
  const std::string p = w.Var("1000");
  w.Where("src.sal > " + p).Where("src.name is not null");
  w.Sort("src.name asc").Limit(11).Offset(20);
  Statement st = w.Build();

  auto got = Query(st.sql, Params(st.binds));
  ASSERT_TRUE(got.ok()) << got.error();
  // The same selection written plainly, with literals and without wrapper or join.
  auto want = Query(
      "select id, name from emp where dept = 10 and sal > 1000 and name is not null order by name offset 20 limit 11");
  ASSERT_TRUE(want.ok()) << want.error();
  // Fixing the count on both sides keeps the loop from passing on two empty results.
  ASSERT_EQ(got.rows(), 11);
  ASSERT_EQ(want.rows(), 11);
  for (int r = 0; r < 11; ++r) {
    EXPECT_EQ(got.value(r, 0), want.value(r, 0)) << r;
    EXPECT_EQ(got.value(r, 1), want.value(r, 1)) << r;
  }
}

TEST_F(WrapperServerTest, SingleRowLockingReadRuns) {
  // Row locks last until the transaction ends, so an explicit one spans the read and the rollback
  // drops them.
  Exec("begin");
  Wrapper w = Wrapper::NewWrapper("select * from emp", "src");
  w.Select({"src.name"});
  w.Where("src.id = " + w.Var("7"));
  // The text ends in "LIMIT 1 FOR UPDATE NOWAIT". PostgreSQL applies a lock on a sub-query to the
  // tables inside it.
  w.Limit(1).ForUpdate(true);
  Statement st = w.Build();
  auto got = Query(st.sql, Params(st.binds));
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(got.value(0, 0), "n007");
  Exec("rollback");
}

// The source's last character is a blank, so the semicolon is kept and lands inside the brackets,
// where the server reports a syntax error, 42601.
TEST_F(WrapperServerTest, SemicolonBeforeABlankFailsInTheDatabase) {
  Wrapper w = Wrapper::NewWrapper("select * from emp; ", "src");
  w.Select({"*"});
  auto got = db().Query(w.Build().sql);
  EXPECT_FALSE(got.ok());
  EXPECT_EQ(got.sqlstate(), "42601");
}

// The NULL is sent without a type and the server infers one from the comparison with e.dept. No
// row comes back, yet the result still carries column names and types.
TEST_F(WrapperServerTest, ColumnDescriptionsOfAQueryWithNoRows) {
  LibpqTx tx(db());
  auto cols = GetColumnDescriptions(common::Context::Background(), tx,
                                    "select e.id, e.name, e.sal, d.title from emp e join dept d on d.id = e.dept_id "
                                    "where e.dept = $1;",
                                    {Bind::In(std::nullopt)});
  ASSERT_OK(cols);
  EXPECT_EQ(*cols, (std::vector<ColumnDescription>{
                       {"id", "INT4"}, {"name", "TEXT"}, {"sal", "NUMERIC"}, {"title", "TEXT"}}));

  auto bad = GetColumnDescriptions(common::Context::Background(), tx, "select nope from emp", {});
  ASSERT_FALSE(bad);
  // Stops here if the error holds no PostgreSQL details, since the next line dereferences the
  // pointer.
  ASSERT_NE(bad.error().pg(), nullptr);
  EXPECT_EQ(bad.error().pg()->sqlstate, "42703");
}

}  // namespace
}  // namespace muro::query
