/*
 * Pins the exact SQL text and the bound values that BuildCondition gives for each kind and
 * operator, in both dialects. Columns builds one set of columns that the main table and the clear
 * text test share, including a list column tied to its lookup column. Every case gets its own
 * wrapper, calls BuildCondition and compares the text; the table then reads the binds back from
 * the built query. Rejected input is tested the same way, as an empty text with no binds.
 */
#include "muro/pkg/region/grid/condition.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace muro::region::grid {
namespace {

using Text = std::optional<std::string>;

constexpr const char* kName = "11111111-0000-4000-8000-000000000001";
constexpr const char* kSal = "22222222-0000-4000-8000-000000000002";
constexpr const char* kHired = "33333333-0000-4000-8000-000000000003";
constexpr const char* kDept = "44444444-0000-4000-8000-000000000004";
constexpr const char* kOdd = "55555555-0000-4000-8000-000000000005";
// Has to equal the id that MakeLookupColumn gives the lookup column of kDept; otherwise ColumnTest
// finds no column and the list cases yield the empty text.
constexpr const char* kDeptLookup = "dvlov$44444444";

Column CondCol(const char* id, const char* source, const char* type) {
  Column c;
  c.column_id = id;
  c.name = source;
  c.source_column = source;
  c.data_type = type;
  return c;
}

// A fetch's columns: a text, a number, a date, a list column with a clear
// text and its lookup column, and a column whose metadata name holds a
// quote.
std::vector<Column> Columns() {
  // Position 3 is the list column, which the lines below and the clear text test address by index,
  // so a new column belongs after it.
  std::vector<Column> cols{CondCol(kName, "ENAME", "STRING"), CondCol(kSal, "SAL", "NUMBER"),
                           CondCol(kHired, "HIRED", "DATE"), CondCol(kDept, "DEPT", "NUMBER"),
                           CondCol(kOdd, "x\" or 1=1 --", "STRING")};
  cols[3].col_type = "SELECT";
  cols[3].lov = "select dname, deptno from dept";
  // The quote in the clear text is there to show that the literal is escaped: the expected SQL
  // holds 'None''s'.
  cols[3].ls = ListSettings{.clear_option = true, .clear_text = "None's", .clear_to_empty = false};
  cols.push_back(MakeLookupColumn(cols[3]));
  // From here on the list column itself drops out of row searches, and a test of it goes to the
  // lookup column instead.
  cols[3].lookup_col = kDeptLookup;
  return cols;
}

// One call of BuildCondition with the SQL it must give and the values it must bind, in placeholder
// order. An empty want goes with empty binds: no condition, and nothing left behind on the
// wrapper.
struct Case {
  const char* name;
  const char* dialect;
  const char* kind;
  const char* op;
  Text value1;
  Text value2;
  Text column;
  std::string want;
  std::vector<Text> binds;
};

TEST(GridConditionTest, Table) {
  // Kept in a named variable because the map only points into it.
  const std::vector<Column> cols = Columns();
  const ColumnMap by_id(cols);
  // Three of the six columns are searched: SAL and HIRED aren't STRING, and DEPT has a lookup
  // column. The lookup column comes last because it was added last, and all three predicates share
  // $1.
  const std::string pg_search =
      "(strpos(lower(\"ENAME\"::text),lower($1)) > 0 OR "
      "strpos(lower(\"x\"\" or 1=1 --\"::text),lower($1)) > 0 OR "
      "strpos(lower(coalesce(\"dvlov$44444444\"::text,'None''s')),lower($1)) > 0)";
  // Oracle operands carry no cast, and a plain name stays unquoted while the one holding a quote
  // is quoted with that quote doubled.
  const std::string ora_search =
      "(instr(lower(ENAME),lower(:dovpar0)) > 0 OR "
      "instr(lower(\"x\"\" or 1=1 --\"),lower(:dovpar0)) > 0 OR "
      "instr(lower(coalesce(dvlov$44444444,'None''s')),lower(:dovpar0)) > 0)";
  // Placeholders count from $1 in PostgreSQL and from :dovpar0 in Oracle. An IN list takes one
  // bind per piece, and an empty list still binds one empty text, so the parentheses are not left
  // empty. A PostgreSQL window binds its interval as text, while an Oracle window writes its
  // length into the SQL, 2 weeks as 14 days, and binds nothing.
  const Case cases[] = {
      // One value for all searched columns; a list column is searched by the
      // text it shows, and a row without a value by the clear text.
      {"row search", "postgresql", "ROW", "", "an'n", {}, {}, pg_search, {"an'n"}},
      {"row search oracle", "oracle", "ROW", "", "an", {}, {}, ora_search, {"an"}},
      {"row search of a NULL text", "postgresql", "ROW", "", {}, {}, {}, pg_search, {""}},
      {"equal", "postgresql", "COLUMN", "EQUAL", "Ann", {}, kName, "\"ENAME\"::text = $1", {"Ann"}},
      {"equal oracle", "oracle", "COLUMN", "EQUAL", "Ann", {}, kName, "ENAME = :dovpar0", {"Ann"}},
      {"not equal", "postgresql", "COLUMN", "NOT EQUAL", "5", {}, kSal, "\"SAL\"::numeric != $1", {"5"}},
      {"less", "postgresql", "COLUMN", "LESS", "5", {}, kSal, "\"SAL\"::numeric < $1", {"5"}},
      {"more", "postgresql", "COLUMN", "MORE", "5", {}, kSal, "\"SAL\"::numeric > $1", {"5"}},
      {"less or equal", "oracle", "COLUMN", "LESS OR EQUAL", "5", {}, kSal, "SAL <= :dovpar0", {"5"}},
      {"more or equal", "postgresql", "COLUMN", "MORE OR EQUAL", "2024-01-01", {}, kHired,
       "\"HIRED\"::date >= $1", {"2024-01-01"}},
      {"like", "postgresql", "COLUMN", "LIKE", "A%", {}, kName, "\"ENAME\"::text like $1", {"A%"}},
      {"not like", "oracle", "COLUMN", "NOT LIKE", "A%", {}, kName, "ENAME not like :dovpar0", {"A%"}},
      // Pieces trimmed of spaces only, each bound.
      {"in", "postgresql", "COLUMN", "IN", "a, b ,c", {}, kName, "\"ENAME\"::text in ($1,$2,$3)", {"a", "b", "c"}},
      {"in of nothing", "postgresql", "COLUMN", "IN", "", {}, kName, "\"ENAME\"::text in ($1)", {""}},
      {"not in oracle", "oracle", "COLUMN", "NOT IN", "1,\t2", {}, kSal, "SAL not in (:dovpar0,:dovpar1)",
       {"1", "\t2"}},
      {"between", "postgresql", "COLUMN", "BETWEEN", "1", "9", kSal, "\"SAL\"::numeric between $1 and $2",
       {"1", "9"}},
      {"between oracle", "oracle", "COLUMN", "BETWEEN", "1", "9", kSal, "SAL between :dovpar0 and :dovpar1",
       {"1", "9"}},
      {"is null", "postgresql", "COLUMN", "IS NULL", "x", {}, kSal, "\"SAL\"::numeric is null", {}},
      {"is not null", "oracle", "COLUMN", "IS NOT NULL", {}, {}, kSal, "SAL is not null", {}},
      {"contains", "postgresql", "COLUMN", "CONTAINS", "nn", {}, kName,
       "lower(\"ENAME\"::text) like '%'||lower($1)||'%'", {"nn"}},
      {"does not contain", "oracle", "COLUMN", "DOES NOT CONTAIN", "nn", {}, kName,
       "lower(ENAME) not like '%'||lower(:dovpar0)||'%'", {"nn"}},
      {"regexp", "postgresql", "COLUMN", "REGEXP LIKE", "^A\\d'", {}, kName, "\"ENAME\"::text ~ $1", {"^A\\d'"}},
      {"regexp oracle", "oracle", "COLUMN", "REGEXP LIKE", "^A", {}, kName, "REGEXP_LIKE(ENAME,:dovpar0)", {"^A"}},
      // Date windows compare points in time, bounds included.
      {"in the last", "postgresql", "COLUMN", "IS IN THE LAST", "2", "W", kHired,
       "\"HIRED\"::timestamptz between now() - $1::interval and now()", {"2 WEEK"}},
      {"in the next", "postgresql", "COLUMN", "IS IN THE NEXT", "3", "H", kHired,
       "\"HIRED\"::timestamptz between now() and now() + $1::interval", {"3 HOUR"}},
      {"not in the last", "postgresql", "COLUMN", "IS NOT IN THE LAST", "1", "D", kHired,
       "\"HIRED\"::timestamptz not between now() - $1::interval and now()", {"1 DAY"}},
      {"not in the next", "postgresql", "COLUMN", "IS NOT IN THE NEXT", "1", "Y", kHired,
       "\"HIRED\"::timestamptz not between now() and now() + $1::interval", {"1 YEAR"}},
      {"in the last oracle", "oracle", "COLUMN", "IS IN THE LAST", "2", "W", kHired,
       "HIRED between sysdate - NUMTODSINTERVAL(14,'DAY') and sysdate", {}},
      {"not in the next oracle", "oracle", "COLUMN", "IS NOT IN THE NEXT", "6", "M", kHired,
       "HIRED not between sysdate and ADD_MONTHS(sysdate,6)", {}},
      {"oracle window of a fraction", "oracle", "COLUMN", "IS IN THE LAST", "2.5", "D", kHired, "", {}},
      {"unknown unit", "postgresql", "COLUMN", "IS IN THE LAST", "3", "SEC", kHired, "", {}},
      // A filter on a list column compares its display text.
      {"list column", "postgresql", "COLUMN", "EQUAL", "Sales", {}, kDept,
       "coalesce(\"dvlov$44444444\"::text,'None''s') = $1", {"Sales"}},
      {"list column oracle", "oracle", "COLUMN", "EQUAL", "Sales", {}, kDept,
       "coalesce(dvlov$44444444,'None''s') = :dovpar0", {"Sales"}},
      // Metadata stays a name; values stay values.
      {"odd metadata name", "postgresql", "COLUMN", "EQUAL", "1", {}, kOdd, "\"x\"\" or 1=1 --\"::text = $1", {"1"}},
      {"injection in a value", "postgresql", "COLUMN", "EQUAL", "' or 1=1 --", {}, kName, "\"ENAME\"::text = $1",
       {"' or 1=1 --"}},
      {"unknown column", "postgresql", "COLUMN", "EQUAL", "1", {}, "\"ENAME\" or 1=1", "", {}},
      {"no column", "postgresql", "COLUMN", "EQUAL", "1", {}, {}, "", {}},
      {"operator in lower case", "postgresql", "COLUMN", "equal", "1", {}, kName, "", {}},
      {"unknown operator", "oracle", "COLUMN", "= 1 or 1 =", "1", {}, kName, "", {}},
      {"unknown kind", "postgresql", "SEARCH", "EQUAL", "1", {}, kName, "", {}},
  };
  for (const Case& c : cases) {
    // A fresh wrapper per case restarts the placeholder numbers; with a shared one, each expected
    // text would depend on the cases before it.
    query::Wrapper w = query::Wrapper::NewWithDialect(c.dialect, "select 1", "i");
    EXPECT_EQ(BuildCondition(by_id, w, c.kind, c.op, c.value1, c.value2, c.column), c.want) << c.name;
    std::vector<Text> binds;
    for (const auto& b : w.Build().binds) binds.push_back(b.value);
    EXPECT_EQ(binds, c.binds) << c.name;
  }
}

// The only column is a NUMBER, so nothing is searchable and RowSearch must return before it calls
// Var.
TEST(GridConditionTest, RowSearchWithoutTextColumnsBindsNothing) {
  const std::vector<Column> cols{CondCol(kSal, "SAL", "NUMBER")};
  query::Wrapper w = query::Wrapper::NewWrapper("select 1", "i");
  EXPECT_EQ(BuildCondition(ColumnMap(cols), w, "ROW", "", "x", {}, {}), "");
  EXPECT_TRUE(w.Build().binds.empty());
}

// Each case takes away one of the three settings WithClearText asks for, and the operand must then
// come without coalesce.
TEST(GridConditionTest, ClearTextOnlyWhenTheListShowsOne) {
  struct Case {
    const char* name;
    ListSettings ls;
    const char* want;
  };
  const Case cases[] = {
      {"clear to empty", {.clear_option = true, .clear_text = "None", .clear_to_empty = true},
       "\"dvlov$44444444\"::text = $1"},
      {"no clear option", {.clear_option = false, .clear_text = "None"}, "\"dvlov$44444444\"::text = $1"},
      {"empty clear text", {.clear_option = true, .clear_text = ""}, "\"dvlov$44444444\"::text = $1"},
  };
  for (const Case& c : cases) {
    std::vector<Column> cols = Columns();
    // Changing the list column after its lookup column was made is enough, as WithClearText reads
    // the settings from the parent.
    cols[3].ls = c.ls;
    query::Wrapper w = query::Wrapper::NewWrapper("select 1", "i");
    // The map may be a temporary here because the condition comes back as text and cols outlives
    // the call.
    EXPECT_EQ(BuildCondition(ColumnMap(cols), w, "COLUMN", "EQUAL", "x", {}, kDept), c.want) << c.name;
  }
}

}  // namespace
}  // namespace muro::region::grid
