/*
 * Checks the SQL text and bind list that Wrapper builds around a developer's query, and the column
 * lookup built on the same wrapping. Each row of the table assembles a wrapper in its lambda,
 * whose own expectations cover what Var and GetDialect return on the way; the loop then builds it
 * and compares text and binds. Binds are reduced to B values first, so that they compare with ==
 * and print readably. The column tests need no database: ScriptedTx records the statement sent to
 * it and answers with prepared rows or an error.
 */
#include "muro/pkg/sql/query/wrapper.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/testing/status_matchers.h"

namespace muro::query {
namespace {

using common::datasource::Bind;
using common::datasource::Rows;
using common::datasource::Text;

// A bind as the tests compare it: name (empty for positional) and value.
struct B {
  std::string name;
  Text value;
  // Compares both fields, so a NULL value differs from empty text and a renamed bind fails even
  // when its value is right.
  friend bool operator==(const B&, const B&) = default;
};

// Keeps the order of the list, so binds that come out in another order fail the comparison, which
// matters where placeholders go by position.
std::vector<B> Simple(const std::vector<Bind>& binds) {
  std::vector<B> out;
  for (const Bind& b : binds) out.push_back({b.name, b.value});
  return out;
}

// Lets gtest print a B when a comparison fails; it is found because it shares B's namespace.
std::ostream& operator<<(std::ostream& os, const B& b) {
  return os << "{" << b.name << "=" << (b.value ? *b.value : "NULL") << "}";
}

// Opening text of the Oracle row-number wrapper. It leaves two parentheses open, which is why each
// paged Oracle case ends with ") a)" before the condition on dorv$rownum.
const std::string kOraRowNumber = "select * from (select a.*, row_number() over(ORDER BY NULL) dorv$rownum from (";

struct Case {
  const char* name;
  // A function rather than a finished wrapper, so the expectations inside it run when the loop
  // reaches the case.
  std::function<Wrapper()> make;
  std::string want_sql;
  std::vector<B> want_binds;
};

TEST(WrapperTest, BuildTable) {
  const Case cases[] = {
      {"worked example, postgresql",
       [] {
         // The query ends in a semicolon that the wanted text lacks: inside the parentheses of a
         // subquery it would end the statement too early.
         Wrapper w = Wrapper::NewWrapper("select * from emp where dept = $1;", "src", {Bind::In("10")});
         w.Select({"src.id", "src.name"});
         w.Join("LEFT", "dept d", {"d.id = src.dept_id"});
         // Var adds the value to the bind list and returns its placeholder. One bind is there
         // already, so the new value is the second and gets $2.
         std::string p = w.Var("1000");
         EXPECT_EQ(p, "$2");
         w.Where("src.sal > " + p).Where("src.name is not null");
         w.Sort("src.name asc").Limit(11).Offset(20);
         return w;
       },
       "select src.id,src.name from (\n"
       "select * from emp where dept = $1\n"
       ") src LEFT JOIN dept d ON d.id = src.dept_id WHERE src.sal > $2 AND src.name is not null "
       "ORDER BY src.name asc LIMIT 11 OFFSET 20",
       {{"", "10"}, {"", "1000"}}},
      {"worked example, oracle",
       [] {
         Wrapper w = Wrapper::NewWithDialect("oracle", "select * from emp where dept = :DEPT", "src",
                                             {Bind::Named("DEPT", "10")});
         w.Select({"src.id", "src.name"});
         w.Join("LEFT", "dept d", {"d.id = src.dept_id"});
         std::string p = w.Var("1000");
         // Oracle names count from the number of binds before the new one: with DEPT in the list
         // the suffix is 1, where PostgreSQL's one-based numbering gives $2.
         EXPECT_EQ(p, ":dovpar1");
         w.Where("src.sal > " + p).Where("src.name is not null");
         // Offset 20 skips rows 1 to 20, so the range starts at 21 and ends at 20 + 11 = 31, which
         // is 11 rows. The sum is written into the SQL unevaluated.
         w.Sort("src.name asc").Limit(11).Offset(20);
         return w;
       },
       kOraRowNumber +
           "select src.id,src.name from (\n"
           "select * from emp where dept = :DEPT\n"
           ") src LEFT JOIN dept d ON d.id = src.dept_id WHERE src.sal > :dovpar1 AND src.name is not null "
           "ORDER BY src.name asc) a) where dorv$rownum between 21 and 20 + 11",
       {{"DEPT", "10"}, {"dovpar1", "1000"}}},
      {"two trailing semicolons both go",
       [] { return std::move(Wrapper::NewWrapper("select 1;;", "s").Select({"*"})); },
       "select * from (\nselect 1\n) s", {}},
      {"a semicolon before a blank stays",
       [] { return std::move(Wrapper::NewWrapper("select 1; ", "s").Select({"*"})); },
       "select * from (\nselect 1; \n) s", {}},
      {"a semicolon before a line break stays",
       [] { return std::move(Wrapper::NewWrapper("select 1;\n", "s").Select({"*"})); },
       "select * from (\nselect 1;\n\n) s", {}},
      {"no columns leave an empty select list",
       [] { return Wrapper::NewWrapper("select 1", "s"); },
       "select  from (\nselect 1\n) s", {}},
      {"join without ON expressions, several filters and sort entries",
       [] {
         Wrapper w = Wrapper::NewWrapper("q", "s");
         // The first join gets no ON clause at all; the two expressions of the second are joined
         // by AND.
         w.Select({"s.a", "d.b"}).Join("LEFT", "dept d").Join("LEFT", "(select 1 x) e", {"e.x = s.a", "e.x > 0"});
         w.Where("s.a > 1").Sort("s.a desc").Sort("d.b");
         return w;
       },
       "select s.a,d.b from (\nq\n) s LEFT JOIN dept d LEFT JOIN (select 1 x) e ON e.x = s.a AND e.x > 0 "
       "WHERE s.a > 1 ORDER BY s.a desc,d.b",
       {}},
      {"postgresql limit 0 offset 0: no paging",
       [] { return std::move(Wrapper::NewWrapper("q", "s").Select({"*"}).Limit(0).Offset(0)); },
       "select * from (\nq\n) s", {}},
      {"postgresql offset only",
       [] { return std::move(Wrapper::NewWrapper("q", "s").Select({"*"}).Offset(5)); },
       "select * from (\nq\n) s OFFSET 5", {}},
      {"postgresql limit only",
       [] { return std::move(Wrapper::NewWrapper("q", "s").Select({"*"}).Limit(11)); },
       "select * from (\nq\n) s LIMIT 11", {}},
      {"postgresql a negative limit is written, a negative offset is not",
       [] { return std::move(Wrapper::NewWrapper("q", "s").Select({"*"}).Limit(-1).Offset(-3)); },
       "select * from (\nq\n) s LIMIT -1", {}},
      {"postgresql lock after the paging",
       [] { return std::move(Wrapper::NewWrapper("q", "s").Select({"*"}).Limit(1).ForUpdate(true)); },
       "select * from (\nq\n) s LIMIT 1 FOR UPDATE NOWAIT", {}},
      {"oracle limit 0 offset 0: no row-number wrapper",
       [] { return std::move(Wrapper::NewWithDialect("oracle", "q", "s").Select({"*"})); },
       "select * from (\nq\n) s", {}},
      {"oracle rows 1 to 11",
       [] { return std::move(Wrapper::NewWithDialect("oracle", "q", "s").Select({"*"}).Limit(11)); },
       kOraRowNumber + "select * from (\nq\n) s) a) where dorv$rownum <= 11", {}},
      {"oracle rows 11 to 21",
       [] { return std::move(Wrapper::NewWithDialect("oracle", "q", "s").Select({"*"}).Limit(11).Offset(10)); },
       kOraRowNumber + "select * from (\nq\n) s) a) where dorv$rownum between 11 and 10 + 11", {}},
      {"oracle rows 11 onwards",
       [] { return std::move(Wrapper::NewWithDialect("oracle", "q", "s").Select({"*"}).Offset(10)); },
       kOraRowNumber + "select * from (\nq\n) s) a) where dorv$rownum >= 11", {}},
      {"oracle lock after the row-number wrapper",
       [] {
         return std::move(Wrapper::NewWithDialect("oracle", "q", "s").Select({"*"}).Limit(1).ForUpdate(true));
       },
       kOraRowNumber + "select * from (\nq\n) s) a) where dorv$rownum <= 1 FOR UPDATE NOWAIT", {}},
      {"oracle lock without paging",
       [] { return std::move(Wrapper::NewWithDialect("oracle", "q", "s").Select({"*"}).ForUpdate(true)); },
       "select * from (\nq\n) s FOR UPDATE NOWAIT", {}},
      {"another dialect pages like postgresql and registers no values",
       [] {
         Wrapper w = Wrapper::NewWithDialect("mssql", "q", "s", {Bind::In("1")});
         // For this dialect Var returns empty text and leaves the list alone: the wanted binds
         // hold the developer's "1" but no "2".
         EXPECT_EQ(w.Var("2"), "");
         w.Select({"*"}).Limit(3).Offset(4);
         return w;
       },
       "select * from (\nq\n) s LIMIT 3 OFFSET 4", {{"", "1"}}},
      {"oracle numbering counts the developer's binds",
       [] {
         Wrapper w = Wrapper::NewWithDialect("oracle", "q", "s", {Bind::Named("A", "a"), Bind::Named("B", "b")});
         EXPECT_EQ(w.Var("x"), ":dovpar2");
         // A missing value still takes a number and a place in the list, where it stands as NULL.
         EXPECT_EQ(w.Var(std::nullopt), ":dovpar3");
         return std::move(w.Select({"*"}));
       },
       "select * from (\nq\n) s", {{"A", "a"}, {"B", "b"}, {"dovpar2", "x"}, {"dovpar3", std::nullopt}}},
      {"oracle numbering of an empty list starts at 0",
       [] {
         Wrapper w = Wrapper::NewWithDialect("oracle", "q", "s");
         // With no binds yet the count before the new one is 0, so the first name is dovpar0.
         EXPECT_EQ(w.Var("x"), ":dovpar0");
         EXPECT_EQ(w.Var("y"), ":dovpar1");
         return std::move(w.Select({"*"}));
       },
       "select * from (\nq\n) s", {{"dovpar0", "x"}, {"dovpar1", "y"}}},
      {"postgresql numbering continues after the developer's values",
       [] {
         Wrapper w = Wrapper::NewWrapper("q", "s", {Bind::In("a"), Bind::In("b")});
         EXPECT_EQ(w.Var("x"), "$3");
         EXPECT_EQ(w.Var("y"), "$4");
         return std::move(w.Select({"*"}));
       },
       "select * from (\nq\n) s", {{"", "a"}, {"", "b"}, {"", "x"}, {"", "y"}}},
      {"wrap shares the bind list and embeds the inner text",
       [] {
         Wrapper inner = Wrapper::NewWrapper("select * from t where a = $1 and b = $2 and c = $3", "d",
                                             {Bind::In("1"), Bind::In("2"), Bind::In("3")});
         inner.Select({"d.*"}).Sort("d.a");
         // The inner wrapper is a local of this lambda and is gone when the loop calls Build, so
         // whatever the outer one needs of it has to outlive it.
         Wrapper outer = inner.Wrap("i");
         EXPECT_EQ(outer.GetDialect(), "postgresql");
         // The inner query's three binds count here as well, so this value is the fourth. A list
         // of its own would start again at $1 and clash with the inner text.
         std::string p = outer.Var("4");
         EXPECT_EQ(p, "$4");
         // The inner wrapper numbers on in the same sequence and is built as
         // it stands when the outer one is.
         inner.Where("d.x = " + inner.Var("5"));
         // In the finished text $5 stands inside the subquery, ahead of $4. That is harmless,
         // since PostgreSQL matches a placeholder to its value by number and not by place.
         outer.Select({"i.a"}).Where("i.a = " + p).Limit(2);
         return outer;
       },
       "select i.a from (\n"
       "select d.* from (\nselect * from t where a = $1 and b = $2 and c = $3\n) d WHERE d.x = $5 ORDER BY d.a\n"
       ") i WHERE i.a = $4 LIMIT 2",
       {{"", "1"}, {"", "2"}, {"", "3"}, {"", "4"}, {"", "5"}}},
      {"wrap keeps the oracle dialect",
       [] {
         Wrapper inner = Wrapper::NewWithDialect("oracle", "q", "d", {Bind::Named("X", "x")});
         inner.Select({"*"});
         Wrapper outer = inner.Wrap("i");
         EXPECT_EQ(outer.GetDialect(), "oracle");
         // The shared list already holds X, so the name is dovpar1 and not dovpar0. Paging is
         // asked of the outer wrapper alone, so the row-number text appears once, around
         // everything.
         outer.Select({"*"}).Where("i.a = " + outer.Var("1")).Limit(5);
         return outer;
       },
       kOraRowNumber + "select * from (\nselect * from (\nq\n) d\n) i WHERE i.a = :dovpar1) a) where dorv$rownum <= 5",
       {{"X", "x"}, {"dovpar1", "1"}}},
  };
  for (const Case& c : cases) {
    Wrapper w = c.make();
    Statement st = w.Build();
    EXPECT_EQ(st.sql, c.want_sql) << c.name;
    // The name is added to the message because the loop reports each case from the same source
    // line.
    EXPECT_EQ(Simple(st.binds), c.want_binds) << c.name;
    // Building changes nothing.
    Statement again = w.Build();
    // Compared with the first result and not with the wanted text, so a case that failed above
    // does not report the same difference twice.
    EXPECT_EQ(again.sql, st.sql) << c.name;
    EXPECT_EQ(Simple(again.binds), Simple(st.binds)) << c.name;
  }
}

// A data-source transaction that answers every query from a script.
class ScriptedTx : public common::datasource::Tx {
 public:
  // Has to be set before Query is called, as calling an empty std::function throws. It runs after
  // the statement is recorded, so sql and binds are filled in even when the answer is an error.
  std::function<common::Result<Rows>()> answer;
  std::string sql;
  std::vector<B> binds;

  common::Result<Rows> Query(const common::Context&, std::string_view s, std::span<const Bind> b) override {
    // Copied, because the view may refer to text that ends with the call while the test reads it
    // afterwards. A second query would overwrite the first.
    sql = std::string(s);
    binds = Simple({b.begin(), b.end()});
    return answer();
  }
  // Describing columns is expected to go through Query; an attempt to use Exec comes back as an
  // error and fails the test.
  common::Result<int64_t> Exec(const common::Context&, std::string_view, std::span<Bind>) override {
    return common::Err("unexpected Exec");
  }
  common::Status Commit(const common::Context&) override { return common::Ok(); }
  common::Status Rollback(const common::Context&) override { return common::Ok(); }
  bool Closed() const override { return false; }
};

TEST(GetColumnDescriptionsTest, DescribesWithoutRowsInEitherDialect) {
  ScriptedTx tx;
  tx.answer = [] {
    // Names and types are parallel lists matched by index, and no row is added: the columns alone
    // have to be enough for a description.
    Rows r;
    r.columns = {"ID", "NAME"};
    r.type_names = {"NUMBER", "VARCHAR2"};
    return r;
  };
  // The bind has no value. It must still be passed on, since the text names :D, but the
  // description does not depend on what it holds.
  auto cols = GetColumnDescriptions(common::Context::Background(), tx, "select id, name from emp where d = :D;",
                                    {Bind::Named("D", std::nullopt)});
  // Stops the test on an error, so that cols is not dereferenced below without a value.
  ASSERT_OK(cols);
  // The condition 1=0 is false for every row, so the database returns the columns and no data. The
  // trailing semicolon is gone here as well.
  EXPECT_EQ(tx.sql, "select * from (\nselect id, name from emp where d = :D\n) src WHERE 1=0");
  EXPECT_EQ(tx.binds, (std::vector<B>{{"D", std::nullopt}}));
  EXPECT_EQ(*cols, (std::vector<ColumnDescription>{{"ID", "NUMBER"}, {"NAME", "VARCHAR2"}}));
}

TEST(GetColumnDescriptionsTest, DatabaseErrorComesBackUnchanged) {
  ScriptedTx tx;
  const common::Error db_error = common::Error::Postgres({"syntax error at or near \"form\"", "", "", "42601"});
  tx.answer = [&]() -> common::Result<Rows> { return common::Err(db_error); };
  auto cols = GetColumnDescriptions(common::Context::Background(), tx, "select 1 form t", {});
  // A layer that put its own words around the database's message would fail here; the next check
  // compares the error itself and not just its text.
  ASSERT_ERROR_TEXT(cols, db_error.text());
  EXPECT_TRUE(cols.error().Is(db_error));
}

}  // namespace
}  // namespace muro::query
