// The report query run on PostgreSQL: the rows its conditions keep, the
// highlight flags and the page it returns.
#include "muro/pkg/region/report/query_builder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/testing/status_matchers.h"
#include "muro/init/ds/tx.h"
#include "muro/pkg/session/session.h"
#include "muro/testing/page_request_test.h"

namespace muro::region::report {
namespace {

using Text = std::optional<std::string>;

// One name serves as id, name and source name, so conditions, sort and SQL all refer to the column
// by the same word.
ColumnSettings Col(const char* name, const char* type, Text mask, bool searchable) {
  ColumnSettings c;
  c.id = name;
  c.name = name;
  c.source_name = name;
  c.data_type = type;
  c.format_mask = std::move(mask);
  c.searchable = searchable;
  return c;
}

// Makes an active condition. A value left as {} stands for a stored NULL, and value2 carries the
// unit of the time operators, as in "1" and "H".
TemplateCondition Cond(const char* kind, const char* op, Text column, Text value1, Text value2 = {}) {
  TemplateCondition c;
  c.condition = kind;
  c.operator_ = op;
  c.column = std::move(column);
  c.value1 = std::move(value1);
  c.value2 = std::move(value2);
  c.active = true;
  return c;
}

// Runs the built statements inside a transaction on a real table, so the tests compare rows and
// not SQL text, which may change freely as long as the results hold.
class ReportQueryPgTest : public muro::testing::PageRequestTest {
 protected:
  void SetUp() override {
    PageRequestTest::SetUp();
    // The base SetUp may have skipped or failed the test, and a return there ends only that
    // function; without this check the code would go on to open the data source.
    if (IsSkipped() || HasFatalFailure()) return;
    auto ds = common::testing::PgConnection::Open(Ds1());
    ASSERT_NE(ds, nullptr);
    // The times are relative to now(): 59 and 61 minutes ago lie on either side of the one-hour
    // limit, and one minute ahead serves the "next" operator. The NULL name, salary and time show
    // how conditions treat missing values.
    auto r = ds->ExecScript(R"(
        create table emp (id int, ename text, sal numeric, seen timestamptz);
        insert into emp values
          (1, 'Ann', 100.5, now() - interval '59 minutes'),
          (2, 'bob''s', 20, now() - interval '61 minutes'),
          (3, null, 3000, null),
          (4, 'Cy', null, now() + interval '1 minute');)");
    ASSERT_TRUE(r.ok()) << r.error();
    // Begun after the script has run on its own connection, so the queries see the table.
    tx_ds_ = BeginTx(Ds1());
    ASSERT_NE(tx_ds_, nullptr);
    // Becomes $1 of the report query through the input list; with 0, "id > $1" keeps all four
    // rows.
    session_.Put("P_MIN", "0");
  }

  FetchOptions Base() const {
    FetchOptions o;
    // The trailing semicolon makes every case also check that such a source can still be wrapped.
    o.source = "select * from emp where id > $1::int;";
    o.input = {"P_MIN"};
    o.cols = {Col("id", "NUMBER", {}, false), Col("ename", "STRING", {}, true),
              Col("sal", "NUMBER", "FM9990.00", true), Col("seen", "DATE", {}, false)};
    o.sorting = Sort{"id", "ASC"};
    return o;
  }

  // Each row as its values joined by "|", NULL as "-".
  std::string Run(const FetchOptions& o) {
    const ReportQuery q = PostgresqlQueryBuilder().BuildQuery(o, session_);
    auto rows = tx_ds_->Query(ctx_, q.sql, q.binds);
    // A failed query becomes text, so the comparison in the test fails and shows the database's
    // message.
    if (!rows) return "error: " + rows.error().text();
    std::string out;
    for (const auto& row : rows->rows) {
      if (!out.empty()) out += " ";
      for (size_t i = 0; i < row.size(); ++i) {
        // The flags come first, then id, ename and sal: without highlights the loop stops at index
        // 3, with two flags at index 5.
        if (i == 3 + q.highlight_flags.size()) break;  // the point in time says nothing here
        out += (i == 0 ? "" : "|") + row[i].value_or("-");
      }
    }
    return out;
  }

  std::unique_ptr<ds::Tx> tx_ds_;
};

TEST_F(ReportQueryPgTest, Rows) {
  struct Case {
    const char* name;
    std::vector<TemplateCondition> filters;
    std::string want;
  };
  // The searches look at the masked text: "00.0" occurs in 3000.00, though not in the bare number
  // 3000. "'S" finds bob's, so case is ignored. MORE and LESS compare numbers: 100.5 is more than
  // 50, though as text it would sort before it. A NULL salary passes neither.
  const Case cases[] = {
      {"all, as text through the mask", {}, "1|Ann|100.50 2|bob's|20.00 3|-|3000.00 4|Cy|-"},
      {"search through the mask", {Cond("SEARCH", "", {}, "0.5")}, "1|Ann|100.50"},
      {"search of a quote", {Cond("SEARCH", "", {}, "'S")}, "2|bob's|20.00"},
      // A search whose stored value is NULL finds nothing.
      {"search of NULL", {Cond("SEARCH", "", {}, {})}, ""},
      {"quick search through the mask", {Cond("QUICK_SEARCH", "", "sal", "00.0")}, "3|-|3000.00"},
      {"filter, whatever its flag", {[] {
         TemplateCondition c = Cond("FILTER", "MORE", "sal", "50");
         c.active = false;
         return c;
       }()},
       "1|Ann|100.50 3|-|3000.00"},
      {"last hour, by the minute", {Cond("FILTER", "IS IN THE LAST", "seen", "1", "H")}, "1|Ann|100.50"},
      {"next hour", {Cond("FILTER", "IS IN THE NEXT", "seen", "1", "H")}, "4|Cy|-"},
      {"two filters", {Cond("FILTER", "IS NOT NULL", "ename", {}), Cond("FILTER", "LESS", "sal", "50")},
       "2|bob's|20.00"},
      {"injection in a value", {Cond("FILTER", "EQUAL", "ename", "x' or 'a'='a")}, ""},
      // A condition that builds to nothing is left out.
      {"unknown column", {Cond("FILTER", "EQUAL", "ename = ename or 1", "1")},
       "1|Ann|100.50 2|bob's|20.00 3|-|3000.00 4|Cy|-"},
  };
  for (const Case& c : cases) {
    FetchOptions o = Base();
    o.filters = c.filters;
    EXPECT_EQ(Run(o), c.want) << c.name;
  }
}

TEST_F(ReportQueryPgTest, HighlightsAndPaging) {
  FetchOptions o = Base();
  TemplateCondition off = Cond("HIGHLIGHT", "MORE", "sal", "0");
  off.active = false;
  // The second is inactive and the third has an unknown operator, so neither adds a column, and
  // each row starts with two flags.
  o.highlights = {Cond("HIGHLIGHT", "MORE", "sal", "50"), off, Cond("HIGHLIGHT", "HUGE", "sal", "1"),
                  Cond("HIGHLIGHT", "IS NULL", "ename", {})};
  // The lower-case order must still sort descending, which puts Cy's NULL salary first.
  o.sorting = Sort{"sal", "desc"};
  o.limit = 2;
  // Skips Cy. The limit of 2 still returns three rows, since the builder leaves the look-ahead
  // row, here bob's, for the caller to drop.
  o.offset = 1;
  // Highlights 1 and 4 have flags; rows 2 to 4 in salary order, descending
  // with NULLs first: 3000, 100.5, 20.
  EXPECT_EQ(Run(o), "t|t|3|-|3000.00 t|f|1|Ann|100.50 f|f|2|bob's|20.00");
}

}  // namespace
}  // namespace muro::region::report
