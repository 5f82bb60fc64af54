// The grid's fetch query run on PostgreSQL: which rows each condition keeps
// (values with quotes, backslashes and NULLs, date windows across an hour and
// a day, injection attempts), the lookup columns of a list query that uses
// its placeholders out of order, control breaks with a NULL group and a
// second sort key, highlights, paging with the look-ahead row and rows by
// key.
#include "muro/pkg/region/grid/query_builder.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/testing/status_matchers.h"
#include "muro/init/ds/tx.h"
#include "muro/pkg/session/session.h"
#include "muro/testing/page_request_test.h"

namespace muro::region::grid {
namespace {

using common::datasource::Rows;
using common::datasource::Text;

constexpr const char* kId = "10000000-0000-4000-8000-000000000001";
constexpr const char* kName = "20000000-0000-4000-8000-000000000002";
constexpr const char* kSal = "30000000-0000-4000-8000-000000000003";
constexpr const char* kHired = "40000000-0000-4000-8000-000000000004";
constexpr const char* kDept = "50000000-0000-4000-8000-000000000005";

Column Col(const char* id, const char* source, const char* type) {
  Column c;
  c.column_id = id;
  c.name = source;
  c.source_column = source;
  c.data_type = type;
  return c;
}

SavedReportFilter Filter(const char* type, const char* op, Text value1, Text value2, Text column) {
  SavedReportFilter f;
  f.filter_type = type;
  f.operator_ = op;
  f.expression1 = std::move(value1);
  f.expression2 = std::move(value2);
  f.column_id = std::move(column);
  return f;
}

class GridQueryPgTest : public muro::testing::PageRequestTest {
 protected:
  void SetUp() override {
    PageRequestTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    auto ds = common::testing::PgConnection::Open(Ds1());
    ASSERT_NE(ds, nullptr);
    auto r = ds->ExecScript(R"(
        create table emp (id int, ename text, sal numeric, hired timestamptz, dept int);
        insert into emp values
          (1, 'Ann', 100, now() - interval '2 hours 59 minutes', 10),
          (2, 'bob', 200.5, now() - interval '3 hours 1 minute', 20),
          (3, 'O''Neil', null, now() - interval '23 hours 59 minutes', null),
          (4, 'back\slash', 50, now() - interval '24 hours 1 minute', 10),
          (5, null, 300, now() + interval '1 hour', 30),
          (6, '100%', 0, null, 20);
        create table dept (deptno int, dname text, loc text);
        insert into dept values (10, 'Sales', 'Oslo'), (20, 'R''n''D', 'Oslo'), (30, 'Ops', 'Bergen');
        create table sale (id int, region text, amount int);
        insert into sale values (1, 'East', 5), (2, 'East', 3), (3, null, 7), (4, null, 1), (5, 'West', 2);)");
    ASSERT_TRUE(r.ok()) << r.error();
    tx_ds_ = BeginTx(Ds1());
    ASSERT_NE(tx_ds_, nullptr);
    session_.Put("P_SKIP", "-1");
    session_.Put("P_MIN", "20");
    session_.Put("P_LOC", "Oslo");
  }

  // The employees with their department as a list column whose query takes
  // its inputs in the order $2, $1, and whose list shows "(none)" for no
  // department.
  FetchOptions Employees() const {
    FetchOptions o;
    o.source = "select * from emp where coalesce(dept, 0) <> $1::int;";
    o.input = {"P_SKIP"};
    o.cols = {Col(kId, "id", "NUMBER"), Col(kName, "ename", "STRING"), Col(kSal, "sal", "NUMBER"),
              Col(kHired, "hired", "DATE"), Col(kDept, "dept", "NUMBER")};
    Column& dept = o.cols[4];
    dept.col_type = "SELECT";
    dept.lov = "select dname, deptno from dept where loc = $2 and deptno >= $1::int";
    dept.lov_input = {"P_MIN", "P_LOC"};
    dept.ls = ListSettings{.clear_option = true, .clear_text = "(none)", .clear_to_empty = false};
    o.cols.push_back(MakeLookupColumn(dept));
    o.cols[4].lookup_col = o.cols[5].column_id;
    o.sorting = {{"id", "ASC", ""}};
    return o;
  }

  common::Result<Rows> Fetch(const FetchOptions& o) {
    PgQueryBuilder b(tx_ds_->sql());
    ColumnMap by_id(o.cols);
    ASSIGN_OR_RETURN(query::Wrapper w, b.BuildQuery(ctx_, o, by_id, session_));
    query::Statement st = w.Build();
    return tx_ds_->Query(ctx_, st.sql, st.binds);
  }

  // The ids of the fetched rows (the first data column), or the error.
  std::string Ids(const FetchOptions& o, int first_data_column = 0) {
    auto rows = Fetch(o);
    if (!rows) return "error: " + rows.error().text();
    std::string out;
    for (const auto& row : rows->rows) {
      if (!out.empty()) out += ",";
      out += row[first_data_column].value_or("NULL");
    }
    return out;
  }

  std::unique_ptr<ds::Tx> tx_ds_;
};

TEST_F(GridQueryPgTest, Conditions) {
  struct Case {
    const char* name;
    SavedReportFilter filter;
    const char* want;
  };
  const Case cases[] = {
      {"equal", Filter("COLUMN", "EQUAL", "Ann", {}, kName), "1"},
      {"not equal leaves NULL out", Filter("COLUMN", "NOT EQUAL", "Ann", {}, kName), "2,3,4,6"},
      {"less", Filter("COLUMN", "LESS", "100", {}, kSal), "4,6"},
      {"more, as numbers", Filter("COLUMN", "MORE", "100", {}, kSal), "2,5"},
      {"less or equal", Filter("COLUMN", "LESS OR EQUAL", "100", {}, kSal), "1,4,6"},
      {"more or equal", Filter("COLUMN", "MORE OR EQUAL", "200.5", {}, kSal), "2,5"},
      {"like with a quote", Filter("COLUMN", "LIKE", "O'%", {}, kName), "3"},
      {"like with an escaped backslash", Filter("COLUMN", "LIKE", "back\\\\slash", {}, kName), "4"},
      {"like with an escaped percent", Filter("COLUMN", "LIKE", "100\\%", {}, kName), "6"},
      {"not like", Filter("COLUMN", "NOT LIKE", "%a%", {}, kName), "1,2,3,6"},
      {"in", Filter("COLUMN", "IN", "Ann, bob", {}, kName), "1,2"},
      {"not in", Filter("COLUMN", "NOT IN", "100,0", {}, kSal), "2,4,5"},
      {"between", Filter("COLUMN", "BETWEEN", "50", "100", kSal), "1,4"},
      {"is null", Filter("COLUMN", "IS NULL", {}, {}, kSal), "3"},
      {"is not null", Filter("COLUMN", "IS NOT NULL", {}, {}, kName), "1,2,3,4,6"},
      {"contains, any case", Filter("COLUMN", "CONTAINS", "NEI", {}, kName), "3"},
      {"contains a quote", Filter("COLUMN", "CONTAINS", "'", {}, kName), "3"},
      {"does not contain", Filter("COLUMN", "DOES NOT CONTAIN", "o", {}, kName), "1,4,6"},
      {"regexp", Filter("COLUMN", "REGEXP LIKE", "^[A-Z]", {}, kName), "1,3"},
      {"regexp of a backslash", Filter("COLUMN", "REGEXP LIKE", "\\\\", {}, kName), "4"},
      // Points in time, not days: the window ends within the hour.
      {"last 3 hours", Filter("COLUMN", "IS IN THE LAST", "3", "H", kHired), "1"},
      {"last day", Filter("COLUMN", "IS IN THE LAST", "1", "D", kHired), "1,2,3"},
      {"not in the last day", Filter("COLUMN", "IS NOT IN THE LAST", "1", "D", kHired), "4,5"},
      {"next 2 hours", Filter("COLUMN", "IS IN THE NEXT", "2", "H", kHired), "5"},
      {"not in the next 2 hours", Filter("COLUMN", "IS NOT IN THE NEXT", "2", "H", kHired), "1,2,3,4"},
      {"unknown unit filters nothing", Filter("COLUMN", "IS IN THE LAST", "3", "S", kHired), "1,2,3,4,5,6"},
      // A list column compares the text its list shows, the clear text for
      // rows without one.
      {"list text", Filter("COLUMN", "EQUAL", "R'n'D", {}, kDept), "2,6"},
      {"list clear text", Filter("COLUMN", "EQUAL", "(none)", {}, kDept), "1,3,4,5"},
      {"row search", Filter("ROW", "", "an", {}, {}), "1"},
      {"row search of the list text", Filter("ROW", "", "N'D", {}, {}), "2,6"},
      {"injection in a value", Filter("COLUMN", "EQUAL", "' or '1'='1", {}, kName), ""},
      {"injection in a column id", Filter("COLUMN", "EQUAL", "x", {}, "\"ename\" or 1=1 --"), "1,2,3,4,5,6"},
  };
  for (const Case& c : cases) {
    FetchOptions o = Employees();
    o.filters = {c.filter};
    EXPECT_EQ(Ids(o), c.want) << c.name;
  }
}

TEST_F(GridQueryPgTest, LookupColumnsKeepTheirValuesInPlace) {
  auto rows = Fetch(Employees());
  ASSERT_OK(rows);
  std::vector<std::string> got;
  for (const auto& row : rows->rows) got.push_back(row[0].value_or("") + ":" + row[5].value_or("NULL"));
  // $1 is P_MIN (20) and $2 P_LOC (Oslo): only department 20 is listed.
  EXPECT_EQ(got, (std::vector<std::string>{"1:NULL", "2:R'n'D", "3:NULL", "4:NULL", "5:NULL", "6:R'n'D"}));
}

// Sales by region, in region order (NULLs last) and by amount descending:
// East 5, East 3, West 2, NULL 7, NULL 1.
FetchOptions Sales() {
  FetchOptions o;
  o.source = "select * from sale";
  o.cols = {Col(kId, "id", "NUMBER"), Col(kName, "region", "STRING"), Col(kSal, "amount", "NUMBER")};
  o.breaks = {{"region", "ASC", "LAST"}};
  o.sorting = {{"region", "ASC", "LAST"}, {"amount", "DESC", ""}};
  SavedReportHighlight big;
  big.cond_type = "COLUMN";
  big.cond_operator = "MORE";
  big.cond_expression1 = "4";
  big.cond_column_id = kSal;
  SavedReportHighlight none = big;
  none.cond_operator = "HUGE";
  o.highlights = {none, big};
  return o;
}

std::string Flags(const Rows& rows) {
  std::string out;
  for (const auto& row : rows.rows) {
    if (!out.empty()) out += " ";
    out += row[2].value_or("") + ":" + row[0].value_or("-") + row[1].value_or("-");
  }
  return out;
}

TEST_F(GridQueryPgTest, BreaksAndHighlights) {
  auto rows = Fetch(Sales());
  ASSERT_OK(rows);
  ASSERT_EQ(rows->columns.size(), 5u);
  EXPECT_EQ(rows->columns[0], "dorv_be");
  // The highlight that builds to nothing has no flag; the next keeps its
  // own number.
  EXPECT_EQ(rows->columns[1], "dorv_hl1");
  // id:break flag, highlight flag. The last row of each group in output
  // order ends it, the NULL group included.
  EXPECT_EQ(Flags(*rows), "1:-t 2:tf 5:tf 3:-t 4:tf");
}

TEST_F(GridQueryPgTest, PagesWithALookAheadRow) {
  FetchOptions o = Sales();
  o.limit = 2;
  o.offset = 1;
  auto rows = Fetch(o);
  ASSERT_OK(rows);
  // Rows 2 to 4 of the order; the flags still see the rows around the page.
  EXPECT_EQ(Flags(*rows), "2:tf 5:tf 3:-t");
  o.offset = 4;
  rows = Fetch(o);
  ASSERT_OK(rows);
  EXPECT_EQ(Flags(*rows), "4:tf");
}

TEST_F(GridQueryPgTest, RowsByKey) {
  FetchOptions o;
  o.source = "select * from sale";
  o.cols = {Col(kId, "id", "NUMBER"), Col(kName, "region", "STRING")};
  o.cols[0].name = "ID";  // keys name columns by name, the query by source column
  o.pks = {{false, "a", {{"ID", "2"}}}, {false, "b", {{"ID", "4"}}}, {false, "c", {{"ID", ""}}}};
  o.for_update = true;
  o.limit = 1;
  EXPECT_EQ(Ids(o), "2,4");
}

}  // namespace
}  // namespace muro::region::grid
