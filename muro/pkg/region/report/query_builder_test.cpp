/*
 * Pins the exact SQL text, the bind list and the highlight positions that the PostgreSQL and
 * Oracle builders produce. Page assembles one request with highlights, filters, a sort and paging,
 * and Binds flattens the result for comparison. The two page tests put that request through both
 * dialects, Texts varies paging, sorting and filters on PostgreSQL alone, and the last test covers
 * the choice of builder by type name. Because whole strings are compared, a changed space, quote
 * or bind order in a builder fails here.
 */
#include "muro/pkg/region/report/query_builder.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "muro/pkg/session/session.h"

namespace muro::region::report {
namespace {

using Text = std::optional<std::string>;

struct Bound {
  std::string name;
  Text value;
  friend bool operator==(const Bound&, const Bound&) = default;
};
// gtest prints a Bound through this when a comparison fails; a null value reads NULL and so
// differs from an empty text.
std::ostream& operator<<(std::ostream& os, const Bound& b) { return os << b.name << "=" << b.value.value_or("NULL"); }

ColumnSettings ColOf(const char* name, Text mask) {
  ColumnSettings c;
  c.id = name;
  c.name = name;
  c.source_name = name;
  // Only SAL is numeric, so the expected PostgreSQL comparison casts it to numeric and ENAME to
  // text.
  c.data_type = std::string(name) == "SAL" ? "NUMBER" : "STRING";
  c.format_mask = std::move(mask);
  c.searchable = true;
  return c;
}

TemplateCondition CondOf(const char* kind, const char* op, Text column, Text value1, std::optional<bool> active) {
  TemplateCondition c;
  c.condition = kind;
  c.operator_ = op;
  c.column = std::move(column);
  c.value1 = std::move(value1);
  c.active = active;
  return c;
}

// A page with four highlights (the second inactive, the fourth building to
// nothing), three filters (the last on an unknown column) and a sort.
FetchOptions Page(const char* source) {
  FetchOptions o;
  o.source = source;
  o.input = {"P_D"};
  o.cols = {ColOf("ENAME", {}), ColOf("SAL", "999.99")};
  o.highlights = {CondOf("HIGHLIGHT", "MORE", "SAL", "100", true), CondOf("HIGHLIGHT", "MORE", "SAL", "1", false),
                  CondOf("HIGHLIGHT", "EQUAL", "ENAME", "Ann", true), CondOf("HIGHLIGHT", "HUGE", "SAL", "1", true)};
  // The first filter has active false, yet both page tests expect its LIKE: the flag drops a
  // highlight, not a filter. The filter on NOPE leaves neither a predicate nor a bind.
  o.filters = {CondOf("FILTER", "LIKE", "ENAME", "A%", false), CondOf("SEARCH", "", {}, "x", true),
               CondOf("FILTER", "EQUAL", "NOPE", "1", true)};
  // One row more than the limit is asked for, so that a next page can be detected: 15 and 30 give
  // LIMIT 16 OFFSET 30, or row numbers 31 to 46 in Oracle.
  o.limit = 15;
  o.offset = 30;
  o.sorting = Sort{"ENAME", "desc"};
  return o;
}

std::vector<Bound> Binds(const ReportQuery& q) {
  std::vector<Bound> out;
  for (const auto& b : q.binds) out.push_back({b.name, b.value});
  return out;
}

TEST(ReportQueryTest, PostgreSQLPage) {
  session::Session s;
  s.Put("P_D", "10");
  const ReportQuery q = PostgresqlQueryBuilder().BuildQuery(Page("select * from emp where d = $1;;"), s);
  // P_D takes $1, so highlight values start at $2. The search text is bound once, as $5, and used
  // for both columns. The source's trailing semicolons must go, since the text becomes a subquery.
  EXPECT_EQ(q.sql,
            "select \"SAL\"::numeric > $2 dorv_hl1,\"ENAME\"::text = $3 dorv_hl3,"
            "\"ENAME\"::varchar,to_char(\"SAL\",'999.99') from (\n"
            "select * from emp where d = $1\n"
            ") src WHERE \"ENAME\"::text like $4 AND "
            "(strpos(lower(\"ENAME\"::text),lower($5)) > 0 OR strpos(lower(to_char(\"SAL\",'999.99')),lower($5)) > 0)"
            " ORDER BY src.\"ENAME\" DESC LIMIT 16 OFFSET 30");
  EXPECT_EQ(Binds(q), (std::vector<Bound>{{"", "10"}, {"", "100"}, {"", "Ann"}, {"", "A%"}, {"", "x"}}));
  // Positions count from 1 in the full highlight list: with the second and fourth skipped, 1 and 3
  // remain.
  EXPECT_EQ(q.highlight_flags, (std::vector<int>{1, 3}));
}

TEST(ReportQueryTest, OraclePage) {
  session::Session s;
  const ReportQuery q = OracleQueryBuilder().BuildQuery(Page("select * from emp where d = :P_D"), s);
  EXPECT_EQ(q.sql,
            "select * from (\nselect a.*,rownum dorv$rownum from (\n"
            "select (case when SAL > :dovpar1 then 1 else 0 end) dorv_hl1,"
            "(case when ENAME = :dovpar2 then 1 else 0 end) dorv_hl3,"
            "to_char(ENAME),to_char(SAL,'999.99') from (\n"
            "select * from emp where d = :P_D\n"
            ") src WHERE ENAME like :dovpar3 AND "
            "(instr(lower(ENAME),lower(:dovpar4)) > 0 OR instr(lower(to_char(SAL,'999.99')),lower(:dovpar4)) > 0)"
            " ORDER BY src.ENAME DESC"
            "\n) a\n) p WHERE dorv$rownum between 31 and 46");
  // This session holds no P_D, so its bind keeps the name and carries an empty text.
  EXPECT_EQ(Binds(q), (std::vector<Bound>{{"P_D", ""}, {"dovpar1", "100"}, {"dovpar2", "Ann"}, {"dovpar3", "A%"},
                                          {"dovpar4", "x"}}));
  EXPECT_EQ(q.highlight_flags, (std::vector<int>{1, 3}));
}

TEST(ReportQueryTest, Texts) {
  struct Case {
    const char* name;
    FetchOptions opts;
    std::string want;
  };
  const std::string from = " from (\nselect * from emp\n) src";
  FetchOptions plain;
  plain.source = "select * from emp";
  plain.cols = {ColOf("ENAME", {}), ColOf("SAL", "999.99")};
  plain.limit = 15;
  plain.offset = 30;
  FetchOptions unknown_sort = plain;
  unknown_sort.limit = 0;
  unknown_sort.offset = 0;
  // The whole text is looked up as a column name and matches none, so no ORDER BY is written.
  unknown_sort.sorting = Sort{"\"ENAME\" desc, 1", "DESC"};
  FetchOptions odd_order = unknown_sort;
  // The column is known but the direction is not, so the clause ends after the column and a space.
  odd_order.sorting = Sort{"ENAME", "DOWN"};
  FetchOptions export_all = Page("select * from emp");
  // Without inputs and highlights, the filter binds start at $1.
  export_all.input.clear();
  export_all.highlights.clear();
  export_all.limit = 0;
  export_all.offset = 0;
  export_all.sorting.reset();
  const std::string columns = "select \"ENAME\"::varchar,to_char(\"SAL\",'999.99')";
  const Case cases[] = {
      {"every column as text, paged", plain, columns + from + " LIMIT 16 OFFSET 30"},
      {"sort on an unknown column", unknown_sort, columns + from},
      {"order not accepted", odd_order, columns + from + " ORDER BY src.\"ENAME\" "},
      {"export without highlights and paging", export_all,
       columns + from + " WHERE \"ENAME\"::text like $1 AND (strpos(lower(\"ENAME\"::text),lower($2)) > 0 OR "
                        "strpos(lower(to_char(\"SAL\",'999.99')),lower($2)) > 0)"},
  };
  session::Session s;
  for (const Case& c : cases) EXPECT_EQ(PostgresqlQueryBuilder().BuildQuery(c.opts, s).sql, c.want) << c.name;
}

TEST(ReportQueryTest, BuilderByType) {
  EXPECT_TRUE(NewQueryBuilder("postgresql"));
  EXPECT_TRUE(NewQueryBuilder("oracle"));
  EXPECT_FALSE(NewQueryBuilder("mssql"));
}

}  // namespace
}  // namespace muro::region::report
