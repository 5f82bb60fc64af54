// The grid's fetch query as text in both dialects; the list queries are
// described on a recording transaction, which is how the Oracle text can be
// checked here at all. query_builder_pg_test.cpp runs the PostgreSQL text.
#include "muro/pkg/region/grid/query_builder.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/datasource/recording_fake.h"
#include "common/testing/status_matchers.h"
#include "muro/init/ds/tx.h"
#include "muro/pkg/session/session.h"

namespace muro::region::grid {
namespace {

using common::datasource::Rows;
using common::datasource::Text;
using common::testing::HasErrorText;

constexpr const char* kNameCol = "11111111-0000-4000-8000-000000000001";
constexpr const char* kSalCol = "22222222-0000-4000-8000-000000000002";
// The leading 44444444 of this id turns up in the expected SQL as the alias dvlov$44444444 of the
// column's list text, so changing the id means changing those texts too.
constexpr const char* kDeptCol = "44444444-0000-4000-8000-000000000004";

// A bind cut down to what the tests compare. PostgreSQL binds have an empty name and count by
// position; an unset value stands for NULL and differs from an empty string.
struct Bound {
  std::string name;
  Text value;
  friend bool operator==(const Bound&, const Bound&) = default;
};
// Lets a failed comparison print readable binds. NULL and the text "NULL" look alike here, but
// equality still tells them apart.
std::ostream& operator<<(std::ostream& os, const Bound& b) {
  return os << b.name << "=" << b.value.value_or("NULL");
}
// Keeps the order of the statement, because for PostgreSQL the position is the placeholder number:
// the first element is $1.
std::vector<Bound> Binds(const query::Statement& st) {
  std::vector<Bound> out;
  for (const auto& b : st.binds) out.push_back({b.name, b.value});
  return out;
}

Column Col(const char* id, const char* source, const char* type) {
  Column c;
  c.column_id = id;
  c.name = source;
  c.source_column = source;
  c.data_type = type;
  return c;
}

// A ROW condition passes std::nullopt as the column, since it searches across columns instead of
// testing one.
SavedReportHighlight Highlight(const char* type, const char* op, Text value, Text column) {
  SavedReportHighlight h;
  h.cond_type = type;
  h.cond_operator = op;
  h.cond_expression1 = std::move(value);
  h.cond_column_id = std::move(column);
  return h;
}

SavedReportFilter Filter(const char* type, const char* op, Text value, Text column) {
  SavedReportFilter f;
  f.filter_type = type;
  f.operator_ = op;
  f.expression1 = std::move(value);
  f.column_id = std::move(column);
  return f;
}

// A page of a grid with a list column, breaks, highlights (one that builds
// to nothing), filters (one that builds to nothing) and two sort items.
FetchOptions Page(const char* source, const char* lov) {
  FetchOptions o;
  o.source = source;
  // These names feed the PostgreSQL placeholders. The Oracle page takes its bind names from the
  // query texts instead, which is why P_REGION is never bound there.
  o.input = {"P_DEPT"};
  o.cols = {Col(kNameCol, "ENAME", "STRING"), Col(kSalCol, "SAL", "NUMBER"), Col(kDeptCol, "DEPT", "NUMBER")};
  // The mask turns this column's output into to_char(SAL,'999.99') where the others are plain or
  // cast to varchar.
  o.cols[1].format_mask = "999.99";
  o.cols[2].lov = lov;
  // Position decides the number: P_REGION is the list query's $1 and P_LOC its $2. After the
  // region query's single input they become $2 and $3 in the whole PostgreSQL statement.
  o.cols[2].lov_input = {"P_REGION", "P_LOC"};
  o.cols.push_back(MakeLookupColumn(o.cols[2]));
  // Must follow the push_back, because the id comes from the lookup column just added at index 3.
  // The builder finds that column through this id and fails if it is not in the column map.
  o.cols[2].lookup_col = o.cols[3].column_id;
  // GREATER is not an accepted operator, so the middle highlight yields no flag and takes no bind.
  // The flags keep their positions: dorv_hl0 and dorv_hl2, without a dorv_hl1.
  o.highlights = {Highlight("COLUMN", "MORE", "100", kSalCol), Highlight("COLUMN", "GREATER", "1", kSalCol),
                  Highlight("ROW", "", "oslo", std::nullopt)};
  o.filters = {Filter("COLUMN", "LIKE", "A%", kNameCol), Filter("COLUMN", "LIKE", "x", "no such column")};
  // Lower-case words on purpose: the expected window has them as ASC and LAST.
  o.breaks = {{"DEPT", "asc", "last"}};
  o.sorting = {{"DEPT", "ASC", "LAST"}, {"ENAME", "desc", ""}};
  // Ten rows after the first twenty, plus one look-ahead row: LIMIT 11 OFFSET 20 on PostgreSQL,
  // row numbers 21 to 31 on Oracle.
  o.limit = 10;
  o.offset = 20;
  return o;
}

class GridQueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session_.Put("P_DEPT", "10");
    session_.Put("P_REGION", "");
    session_.Put("P_LOC", "Oslo");
    // Answers a query with column names and no rows, which is enough to describe a list query. The
    // names are read from described_ at call time, so a test can change them after SetUp and
    // before it builds.
    tx_.on_query = [this](const common::datasource::Call&) -> common::Result<Rows> {
      Rows r;
      r.columns = described_;
      r.type_names.assign(described_.size(), "VARCHAR2");
      return r;
    };
  }

  // Goes from options to final text and binds without running the fetch. An error from BuildQuery
  // is returned as it is, so the error cases can use the same helper.
  common::Result<query::Statement> Build(QueryBuilder& b, const FetchOptions& o) {
    ColumnMap by_id(o.cols);
    ASSIGN_OR_RETURN(query::Wrapper w, b.BuildQuery(ctx_, o, by_id, session_));
    return w.Build();
  }

  common::Context ctx_ = common::Context::Background();
  session::Session session_;
  common::datasource::RecordingTx tx_;
  // The first name is the display text and the second the value that is joined on. The spelling
  // goes into the join as described, so the Oracle page sets upper-case names.
  std::vector<std::string> described_{"dname", "deptno"};
};

TEST_F(GridQueryTest, PostgreSQLPage) {
  PgQueryBuilder b(tx_);
  auto st = Build(b, Page("select * from emp where deptno = $1;",
                          "select dname, deptno from dept where loc = $2 and region = $1"));
  ASSERT_OK(st);
  // The window repeats the statement's final sort order, so "next row" means next in the output.
  // lead(1,1,0) gives 0 only when no row follows, which ends the last group; "is distinct from"
  // counts two NULLs as equal, so a NULL group is not split.
  const std::string over = "over (order by i.\"DEPT\" ASC nulls LAST, i.\"ENAME\" DESC)";
  // The placeholders run in the order the parts are added, not in text order: $1 region query, $2
  // and $3 list query, $4 and $5 highlights, $6 filter. The row search uses $5 twice for one bind,
  // and the filter on an unknown column takes no number.
  EXPECT_EQ(st->sql,
            "select case when lead(1,1,0) " + over + " = 0 or lead(i.\"DEPT\",1) " + over +
                " is distinct from i.\"DEPT\" then true end as dorv_be,"
                "(\"SAL\"::numeric > $4) as dorv_hl0,"
                "((strpos(lower(\"ENAME\"::text),lower($5)) > 0 OR "
                "strpos(lower(\"dvlov$44444444\"::text),lower($5)) > 0)) as dorv_hl2,"
                "\"ENAME\"::varchar,to_char(\"SAL\",'999.99') ,\"DEPT\"::varchar,\"dvlov$44444444\"::varchar"
                " from (\n"
                "select d.\"ENAME\",d.\"SAL\",d.\"DEPT\",dvlvt2.\"dname\"::varchar as \"dvlov$44444444\" from (\n"
                "select * from emp where deptno = $1\n"
                ") d LEFT JOIN (\n"
                "select dname, deptno from dept where loc = $3 and region = $2\n"
                ") as dvlvt2 ON d.\"DEPT\" = dvlvt2.\"deptno\"\n"
                ") i WHERE \"ENAME\"::text like $6 ORDER BY i.\"DEPT\" ASC nulls LAST,i.\"ENAME\" DESC"
                " LIMIT 11 OFFSET 20");
  // The list query's $1 is its first input and $2 its second, wherever the
  // text uses them; an empty session value binds NULL.
  EXPECT_EQ(Binds(*st), (std::vector<Bound>{{"", "10"}, {"", std::nullopt}, {"", "Oslo"}, {"", "100"},
                                            {"", "oslo"}, {"", "A%"}}));
  // One list column means one describing query. It runs alone, so it keeps its own numbers $2 and
  // $1, while the full statement shifts them to $3 and $2. The condition 1=0 keeps it from
  // returning rows.
  ASSERT_EQ(tx_.calls.size(), 1u);
  EXPECT_EQ(tx_.calls[0].sql,
            "select * from (\nselect dname, deptno from dept where loc = $2 and region = $1\n) src WHERE 1=0");
}

TEST_F(GridQueryTest, OraclePage) {
  described_ = {"DNAME", "DEPTNO"};
  OraQueryBuilder b(tx_);
  auto st = Build(b, Page("select * from emp where deptno = :P_DEPT",
                          "select dname, deptno from dept where loc = :P_LOC and region = :P_DEPT"));
  ASSERT_OK(st);
  // As in the PostgreSQL window, but with unquoted names. Here decode does the NULL-aware
  // comparison: it gives 0 for equal values, two NULLs included, and 1 otherwise.
  const std::string over = "over (order by i.DEPT ASC nulls LAST, i.ENAME DESC)";
  // The row number is taken in a level around the sorted query and tested one level further out,
  // so it counts rows in output order. Added values start at dovpar2 because two named binds,
  // P_DEPT and P_LOC, come before them; with none before, the key case below starts at dovpar0.
  EXPECT_EQ(st->sql,
            "select * from (\nselect a.*,rownum dorv$rownum from (\n"
            "select case when lead(1,1,0) " + over + " = 0 or decode(lead(i.DEPT,1) " + over +
                ",i.DEPT,0,1) = 1 then 1 end as dorv_be,"
                "(SAL > :dovpar2) as dorv_hl0,"
                "((instr(lower(ENAME),lower(:dovpar3)) > 0 OR instr(lower(dvlov$44444444),lower(:dovpar3)) > 0))"
                " as dorv_hl2,"
                "ENAME,to_char(SAL,'999.99') ,DEPT,dvlov$44444444"
                " from (\n"
                "select d.ENAME,d.SAL,d.DEPT,dvlvt2.DNAME as dvlov$44444444 from (\n"
                "select * from emp where deptno = :P_DEPT\n"
                ") d LEFT JOIN (\n"
                "select dname, deptno from dept where loc = :P_LOC and region = :P_DEPT\n"
                ") dvlvt2 ON d.DEPT = dvlvt2.DEPTNO\n"
                ") i WHERE ENAME like :dovpar4 ORDER BY i.DEPT ASC nulls LAST,i.ENAME DESC"
                "\n) a\n) p WHERE dorv$rownum between 21 and 31");
  // A name that the region and a list query share is bound once.
  EXPECT_EQ(Binds(*st), (std::vector<Bound>{{"P_DEPT", "10"}, {"P_LOC", "Oslo"}, {"dovpar2", "100"},
                                            {"dovpar3", "oslo"}, {"dovpar4", "A%"}}));
  ASSERT_EQ(tx_.calls.size(), 1u);
  // On its own the list query needs P_DEPT as well, so the describing call binds both names, in
  // the order its text uses them.
  EXPECT_EQ(Binds(query::Statement{"", tx_.calls[0].binds}),
            (std::vector<Bound>{{"P_LOC", "Oslo"}, {"P_DEPT", "10"}}));
}

TEST_F(GridQueryTest, Texts) {
  struct Case {
    const char* name;
    const char* dialect;
    FetchOptions opts;
    std::string want;
    std::vector<Bound> binds;
  };
  // The smallest page: with offset 0 there is no OFFSET, and the limit of 100 becomes 101 for the
  // look-ahead row.
  FetchOptions two;
  two.source = "select a, b from t";
  two.cols = {Col(kNameCol, "A", "STRING"), Col(kSalCol, "B", "NUMBER")};
  two.limit = 100;
  // Copied from the paged options so that it inherits the limit; with the sort and the filter set
  // below, the expected text proves that all three are dropped.
  FetchOptions keys = two;
  keys.cols[0].primary_key = true;
  keys.pks = {{false, "r1", {{"A", "7"}}}, {false, "r2", {{"A", ""}}}};
  keys.for_update = true;
  keys.sorting = {{"A", "ASC", ""}};
  keys.filters = {Filter("ROW", "", "x", std::nullopt)};
  FetchOptions words = two;
  words.limit = 0;
  // A word counts only as a whole: "asc; drop table t" gives no direction, yet the LAST beside it
  // is kept. A left-out word leaves its space behind, hence the double space before "nulls LAST"
  // in the expected text.
  words.sorting = {{"A", "DOWN", "NOWHERE"}, {"B", "desc", "first"}, {"A", "asc; drop table t", "LAST"}};
  FetchOptions no_sort_breaks = two;
  no_sort_breaks.limit = 0;
  // Unlike sort items, breaks get defaults: "sideways" becomes ASC and "nowhere" becomes LAST. Two
  // breaks give two comparisons joined by "or", so a change in either column ends a group.
  no_sort_breaks.breaks = {{"A", "sideways", "nowhere"}, {"B", "desc", "first"}};
  const std::string no_sort_over = "over (order by i.\"A\" ASC nulls LAST, i.\"B\" DESC nulls FIRST)";
  const Case cases[] = {
      {"two plain columns, first page", "postgresql", two,
       "select \"A\"::varchar,\"B\"::varchar from (\nselect d.\"A\",d.\"B\" from (\nselect a, b from t\n) d\n) i"
       " LIMIT 101",
       {}},
      {"two plain columns, oracle", "oracle", two,
       "select * from (\nselect a.*,rownum dorv$rownum from (\nselect A,B from (\nselect d.A,d.B from (\n"
       "select a, b from t\n) d\n) i\n) a\n) p WHERE dorv$rownum <= 101",
       {}},
      // Keys replace filters, sorting and paging; an empty key value never
      // matches.
      {"rows by key, locked", "postgresql", keys,
       "select \"A\"::varchar,\"B\"::varchar from (\nselect d.\"A\",d.\"B\" from (\nselect a, b from t\n) d\n) i"
       " WHERE (\"A\" = $1 OR \"A\" = $2) FOR UPDATE NOWAIT",
       {{"", "7"}, {"", std::nullopt}}},
      {"rows by key, oracle", "oracle", keys,
       "select A,B from (\nselect d.A,d.B from (\nselect a, b from t\n) d\n) i"
       " WHERE (A = :dovpar0 OR A = :dovpar1) FOR UPDATE NOWAIT",
       {{"dovpar0", "7"}, {"dovpar1", std::nullopt}}},
      // Only the accepted words reach the text, as constants.
      {"sort words", "postgresql", words,
       "select \"A\"::varchar,\"B\"::varchar from (\nselect d.\"A\",d.\"B\" from (\nselect a, b from t\n) d\n) i"
       " ORDER BY i.\"A\" ,i.\"B\" DESC nulls FIRST,i.\"A\"  nulls LAST",
       {}},
      // Without sorting the break flag orders by the breaks themselves.
      {"breaks without sorting", "postgresql", no_sort_breaks,
       "select case when lead(1,1,0) " + no_sort_over + " = 0 or lead(i.\"A\",1) " + no_sort_over +
           " is distinct from i.\"A\" or lead(i.\"B\",1) " + no_sort_over +
           " is distinct from i.\"B\" then true end as dorv_be,\"A\"::varchar,\"B\"::varchar from (\n"
           "select d.\"A\",d.\"B\" from (\nselect a, b from t\n) d\n) i",
       {}},
  };
  for (const Case& c : cases) {
    std::unique_ptr<QueryBuilder> b;
    if (std::string(c.dialect) == "oracle") {
      b = std::make_unique<OraQueryBuilder>(tx_);
    } else {
      b = std::make_unique<PgQueryBuilder>(tx_);
    }
    auto st = Build(*b, c.opts);
    // Stops the test at the first failed build, since the checks below read the result; text and
    // bind mismatches are reported and the loop goes on.
    ASSERT_OK(st) << c.name;
    EXPECT_EQ(st->sql, c.want) << c.name;
    EXPECT_EQ(Binds(*st), c.binds) << c.name;
  }
}

TEST_F(GridQueryTest, Errors) {
  PgQueryBuilder b(tx_);
  // Builds without error when the list query describes two columns, so each case below fails only
  // for the one thing it changes.
  FetchOptions base = Page("select 1", "select d, v from t");
  struct Case {
    const char* name;
    FetchOptions opts;
    std::vector<std::string> described;
    std::string want;
  };
  FetchOptions sort = base;
  // The name holds a quote and SQL text. It is looked up among the fetched columns as it stands
  // and comes back in the error message, not in a statement.
  sort.sorting = {{"\"x\" desc, 1", "ASC", ""}};
  FetchOptions brk = base;
  brk.breaks = {{"NOPE", "ASC", ""}};
  FetchOptions key = base;
  key.pks = {{false, "r", {{"NOPE", "1"}}}};
  const Case cases[] = {
      {"sort column not fetched", sort, {"d", "v"}, "the sort column \"x\" desc, 1 is not fetched"},
      {"break column not fetched", brk, {"d", "v"}, "the break column NOPE is not fetched"},
      {"key column not fetched", key, {"d", "v"}, "the key column NOPE is not fetched"},
      {"list of one column", base, {"d"},
       "the list of values of column DEPT must return a display text and a value"},
  };
  for (const Case& c : cases) {
    // Set before Build, because the describing query reads it then. Two names let the list column
    // pass, so the sort, break and key checks are what fails; one name triggers the list error.
    described_ = c.described;
    EXPECT_THAT(Build(b, c.opts), HasErrorText(c.want)) << c.name;
  }
  // Replaces the handler from SetUp, so it must come after the loop, whose cases need described
  // columns.
  tx_.on_query = [](const common::datasource::Call&) -> common::Result<Rows> {
    return common::Err("relation \"t\" does not exist");
  };
  EXPECT_THAT(Build(b, base), HasErrorText("relation \"t\" does not exist"));
}

TEST(NewQueryBuilderTest, ByType) {
  for (const char* type : {"postgresql", "oracle", "mssql"}) {
    auto source = std::make_shared<ds::DataSource>();
    source->db_type = type;
    // Declared before the builder and so destroyed after it, as the builder keeps a reference into
    // the transaction.
    ds::Tx tx(std::make_unique<common::datasource::RecordingTx>(), source);
    auto b = NewQueryBuilder(tx);
    EXPECT_EQ(static_cast<bool>(b), std::string(type) != "mssql") << type;
  }
}

}  // namespace
}  // namespace muro::region::grid
