// The report's settings read from a repository with its query on a
// PostgreSQL data source: columns the user may see, generic columns named by
// the query, the current template with its conditions, the visible columns,
// and the working copy of a template.
#include "muro/pkg/region/report/settings.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/testing/status_matchers.h"
#include "muro/init/ds/tx.h"
#include "muro/testing/page_request_test.h"

namespace muro::region::report {
namespace {

using common::testing::HasErrorText;

// Fixed ids let the seeded rows and the expectations refer to the same page, report and template.
// kReport serves as both the region id and the report id, because kReportSettings joins the two
// tables on equal ids. Each fixture test starts from the one report seeded in SetUp and varies a
// session item, the region row or the column rows it passes in.
constexpr const char* kPage = "00000000-0000-4000-8000-000000000041";
constexpr const char* kReport = "10000000-0000-4000-8000-0000000000c1";
constexpr const char* kSettingsDefault = "40000000-0000-4000-8000-0000000000d1";

// Seeds one column for each way of being kept or dropped: plain (ID, ENAME), conditional (SAL),
// refused by scheme 7 (SECRET) and of type HIDDEN (HID). The template's column list adds an
// unknown name, NOPE, and names ENAME twice.
class ReportSettingsTest : public muro::testing::PageRequestTest {
 protected:
  void SetUp() override {
    PageRequestTest::SetUp();
    // A skip or fatal failure inside the base SetUp only returns from that call, so it has to be
    // checked here before the connection and session are used.
    if (IsSkipped() || HasFatalFailure()) return;
    auto ds = common::testing::PgConnection::Open(Ds1());
    ASSERT_NE(ds, nullptr);
    auto r = ds->ExecScript("create table emp (id int, ename text, sal numeric, hired date);");
    ASSERT_TRUE(r.ok()) << r.error();
    Query("select app.f_create_session('ALICE', 'CUSTOM')");
    // The id is read back as the highest one in the table, which takes the session just created to
    // be the newest.
    session_.id = std::stoll(Query("select max(id)::text from app.t_sessions").value(0, 0));
    session_.user_name = "ALICE";
    // The text passes through fmt::format, so {0} to {3} are the source, page, report and template
    // ids, and a PostgreSQL array literal needs doubled braces: {{CSV,XLSX}} reaches the database
    // as {CSV,XLSX}.
    Exec(fmt::format(R"(
        insert into app.t_authorization_schemes (id, name, id_source, schema_type)
        values (7, 'nobody', {0}, 'NEVER');
        insert into page.t_pages (id, page_num, page_name, page_mode, page_protection)
        values ('{1}', 41, 'Report', 'NORMAL', false);
        insert into region.t_regions (id, id_page, position, seq, static_id, comp_type, id_source,
                                      source_text, source_type, source_input, generic_columns)
        values ('{2}', '{1}', 'body', 1, 'emps', 'REPORT', {0}, 'select id, ename, sal from emp where sal > $1',
                'SQL', '{{P_MIN}}', false);
        insert into cmp.t_report (id, id_page, row_limit, download_formats, save_public_auth)
        values ('{2}', '{1}', 15, '{{CSV,XLSX}}', 7);
        insert into cmp.t_report_columns (id_region, column_alias, query_column_id, searchable, id_auth,
                                          column_type, condition_type, condition_first, data_type, format_mask)
        values ('{2}', 'ID', 1, false, null, null, null, null, 'NUMBER', null),
               ('{2}', 'ENAME', 2, true, null, null, null, null, 'STRING', null),
               ('{2}', 'SAL', 3, true, null, null, 'ITEM_IS_NOT_NULL', 'P_SHOW_SAL', 'NUMBER', '999.99'),
               ('{2}', 'SECRET', 4, true, 7, null, null, null, 'STRING', null),
               ('{2}', 'HID', 5, false, null, 'HIDDEN', null, null, 'STRING', null);
        insert into cmp.t_saved_reports (id, id_region, id_page, report_name, report_seq, is_private, is_default,
                                         report_columns, sort_column, sort_order, pagination_row)
        values ('{3}', '{2}', '{1}', 'Default', 1, false, true, '{{ENAME,SAL,HID,NOPE,ENAME}}', 'ENAME', 'desc', 30);
        insert into cmp.t_report_conditions (id_report, name, column_name, condition_type, operator, value1,
                                             active, highlight_seq)
        values ('{3}', 'pay', 'SAL', 'FILTER', '=', '100', true, 1),
               ('{3}', 'search', null, 'SEARCH', 'CONTAINS', 'a', true, 2),
               ('{3}', 'secret', 'SECRET', 'HIGHLIGHT', '!=', 'x', true, 3),
               ('{3}', 'ann', 'ENAME', 'HIGHLIGHT', '!=', 'Ann', false, 4);)",
                     source_, kPage, kReport, kSettingsDefault));
  }

  // The number after the @ is a query position for all_columns but a zero-based index for
  // visible_columns and for the result of ProcessGenericColumns.
  static std::vector<std::string> Names(const std::vector<ColumnSettings>& cols) {
    std::vector<std::string> out;
    for (const ColumnSettings& c : cols) out.push_back(c.name.value_or("") + "@" + std::to_string(c.column_id));
    return out;
  }
  // The active flag is left out, so an inactive condition is listed like an active one.
  static std::vector<std::string> Names(const std::vector<TemplateCondition>& conds) {
    std::vector<std::string> out;
    for (const TemplateCondition& c : conds) out.push_back(c.name.value_or("") + ":" + c.operator_);
    return out;
  }
};

TEST_F(ReportSettingsTest, WhatTheSessionSees) {
  struct Case {
    const char* name;
    const char* show_sal;
    std::vector<std::string> all;
    std::vector<std::string> visible;
    std::vector<std::string> conditions;
  };
  // ENAME stands at query position 2 but is expected as ENAME@1 among the visible columns, since
  // those count from zero. HID stays in all_columns yet is not visible, NOPE disappears without an
  // error, and the repeated ENAME is kept twice. The stored operator = arrives as EQUAL through
  // kTemplateConditions.
  const Case cases[] = {
      // SECRET is refused by its scheme; the highlight on it goes with it.
      {"salary shown", "y", {"ID@1", "ENAME@2", "SAL@3", "HID@5"}, {"ENAME@1", "SAL@2", "ENAME@1"},
       {"pay:EQUAL", "search:CONTAINS"}},
      // A column whose condition fails goes, and the filter on it.
      {"salary hidden", "", {"ID@1", "ENAME@2", "HID@5"}, {"ENAME@1", "ENAME@1"}, {"search:CONTAINS"}},
  };
  for (const Case& c : cases) {
    session_.Put("P_SHOW_SAL", c.show_sal);
    auto rs = GetReportSettings(rq_, session_, *tx_, kReport);
    ASSERT_OK(rs) << c.name;
    EXPECT_EQ(Names(rs->all_columns), c.all) << c.name;
    EXPECT_EQ(Names(rs->visible_columns), c.visible) << c.name;
    EXPECT_EQ(Names(rs->tmpl.conditions), c.conditions) << c.name;
    // This highlight is inactive and still expected, so dropping conditions depends on the column
    // being visible to the user, not on the active flag.
    EXPECT_EQ(Names(rs->tmpl.highlights), std::vector<std::string>{"ann:NOT EQUAL"}) << c.name;
    EXPECT_EQ(rs->tmpl.id, kSettingsDefault) << c.name;
  }
  // The last case left SAL hidden, which would put HID at index 2 of all_columns; showing SAL
  // again makes the index 2 checks below refer to it.
  session_.Put("P_SHOW_SAL", "y");
  auto rs = GetReportSettings(rq_, session_, *tx_, kReport);
  ASSERT_OK(rs);
  EXPECT_EQ(rs->limit, 15);
  EXPECT_EQ(rs->static_id, "emps");
  EXPECT_EQ(rs->page_num, 41);
  EXPECT_EQ(rs->source_input, std::vector<std::string>{"P_MIN"});
  EXPECT_EQ(rs->ds.formats, (std::vector<std::string>{"CSV", "XLSX"}));
  EXPECT_EQ(rs->visual.save_public_auth, 7);
  EXPECT_EQ(rs->visual.appearance, "STANDART");
  EXPECT_EQ(rs->tmpl.sort_order, "desc");
  EXPECT_EQ(rs->tmpl.pagi_rows, 30);
  EXPECT_EQ(rs->all_columns[2].source_name, "SAL");
  EXPECT_EQ(rs->all_columns[2].format_mask, "999.99");
}

TEST_F(ReportSettingsTest, FunctionBodySourceOnPostgreSQL) {
  Exec(fmt::format("update region.t_regions set source_type = 'FUNC_BODY_RETURNING_SQL' where id = '{}'", kReport));
  EXPECT_THAT(GetReportSettings(rq_, session_, *tx_, kReport), HasErrorText("Not supported for postgresql database"));
}

TEST_F(ReportSettingsTest, GenericColumns) {
  std::unique_ptr<ds::Tx> tx = BeginTx(Ds1());
  ASSERT_NE(tx, nullptr);
  // The source name starts out equal to the row's own name, so a name taken from the query shows
  // up as a difference, as in A=ename.
  auto col = [](const char* name, int query_column) {
    ColumnSettings c;
    c.id = name;
    c.name = name;
    c.source_name = name;
    c.column_id = query_column;
    return c;
  };
  // The quoted alias keeps its capital letter, so the expected name is Key and not key.
  const std::string source = "select id as \"Key\", ename, sal::float8 as pay, hired from emp where id > $1";
  const std::vector<std::string> input{"P_MIN"};
  // Rows take name and type from the query column they point at; rows
  // beyond the query's columns go.
  auto got = ProcessGenericColumns(rq_, *tx, {col("A", 2), col("B", 1), col("C", 4), col("D", 4), col("E", 3)},
                                   source, input);
  ASSERT_OK(got);
  std::vector<std::string> named;
  for (const ColumnSettings& c : *got) {
    named.push_back(c.name.value_or("") + "=" + c.source_name.value_or("") + ":" + c.data_type.value_or("") + "@" +
                    std::to_string(c.column_id));
  }
  // Row A points at query column 2 and becomes ename with index 0. C and D may share column 4. E
  // is the fifth row for a query of four columns, so it is dropped although its position 3 is
  // valid, and pay appears nowhere.
  EXPECT_EQ(named, (std::vector<std::string>{"A=ename:STRING@0", "B=Key:NUMBER@1", "C=hired:DATE@2",
                                             "D=hired:DATE@3"}));
  // Three rows cannot cover the four query columns.
  EXPECT_THAT(ProcessGenericColumns(rq_, *tx, {col("A", 1), col("B", 2), col("C", 3)}, source, input),
              HasErrorText("Query returned more columns than expected"));
  // Four rows satisfy the count, so the error comes from position 9 lying outside 1 to 4.
  EXPECT_THAT(ProcessGenericColumns(rq_, *tx, {col("A", 1), col("B", 2), col("C", 9), col("D", 4)}, source, input),
              HasErrorText("Column C refers to query column 9, but the query returns 4 columns"));
  EXPECT_FALSE(ProcessGenericColumns(rq_, *tx, {col("A", 1)}, "select nothing from nowhere", input));
}

// Matching is on the whole name and is case-sensitive: INT4 is a number while int4 falls through
// to STRING, and TIMESTAMP WITH TIME ZONE does not match by its first word.
TEST(TypeSwitchTest, Names) {
  for (const char* n : {"INT2", "INT4", "INT8", "FLOAT4", "FLOAT8", "NUMERIC", "NUMBER", "FLOAT", "LONG", "DOUBLE"}) {
    EXPECT_EQ(TypeSwitch(n), "NUMBER") << n;
  }
  for (const char* n : {"DATE", "TIMESTAMP", "TIMESTAMPTZ"}) EXPECT_EQ(TypeSwitch(n), "DATE") << n;
  for (const char* n : {"TEXT", "BINARY_DOUBLE", "TIMESTAMP WITH TIME ZONE", "int4"}) {
    EXPECT_EQ(TypeSwitch(n), "STRING") << n;
  }
}

TEST_F(ReportSettingsTest, WorkingCopy) {
  auto made = GetDerivedTemplate(rq_, kSettingsDefault, session_, *tx_, kReport);
  ASSERT_OK(made);
  ASSERT_TRUE(made->id);
  EXPECT_NE(*made->id, kSettingsDefault);
  EXPECT_EQ(made->base_id, kSettingsDefault);
  EXPECT_EQ(made->session_id, session_.id);
  EXPECT_EQ(made->is_private, true);
  // The copy must not inherit the default flag: kTemplatesDefault selects on that flag without
  // looking at the session, so a default copy would be listed for everybody.
  EXPECT_EQ(made->is_default, false);
  // The copy is found again, not made twice.
  auto again = GetDerivedTemplate(rq_, kSettingsDefault, session_, *tx_, kReport);
  ASSERT_OK(again);
  EXPECT_EQ(again->id, made->id);
  // Its conditions are the template's, under new ids.
  Template copy = *again;
  // GetDerivedTemplate returns the template without conditions, so they have to be loaded before
  // counting.
  ASSERT_OK(copy.GetTemplateConditions(rq_, *tx_));
  // All four seeded conditions are counted, including the highlight on SECRET, because columns the
  // user may not see are only taken into account by GetReportSettings.
  EXPECT_EQ(copy.conditions.size() + copy.highlights.size(), 4u);
}

}  // namespace
}  // namespace muro::region::report
