// The grid's saved reports read from a repository: which reports a session
// sees, one report, its sub-rows, and the session's current report.
#include "muro/pkg/region/grid/saved_reports.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/pg/result.h"
#include "common/testing/status_matchers.h"
#include "muro/testing/page_request_test.h"

namespace muro::region::grid {
namespace {

using common::testing::HasErrorText;

// Fixed ids let the tests name each row directly; the reports' ids also ascend in the order
// declared, which the sorted comparison below relies on.
constexpr const char* kPage = "00000000-0000-4000-8000-000000000031";
constexpr const char* kGrid = "10000000-0000-4000-8000-0000000000b1";
constexpr const char* kOtherGrid = "10000000-0000-4000-8000-0000000000b2";
constexpr const char* kCol1 = "61000000-0000-4000-8000-0000000000c1";
constexpr const char* kCol2 = "61000000-0000-4000-8000-0000000000c2";
constexpr const char* kPrimary = "60000000-0000-4000-8000-000000000001";
constexpr const char* kMine = "60000000-0000-4000-8000-000000000002";
// This report differs from kMine in its region, so it shows that the user name alone does not
// bring a report into the list.
constexpr const char* kMineElsewhere = "60000000-0000-4000-8000-000000000003";
constexpr const char* kBobs = "60000000-0000-4000-8000-000000000004";
constexpr const char* kCopy = "60000000-0000-4000-8000-000000000005";
// Same user, region and base as kCopy, but another session: a working copy follows its session,
// not its user.
constexpr const char* kOtherCopy = "60000000-0000-4000-8000-000000000006";

// Fills a repository with one grid's reports, chosen so that each row tests one rule of
// kSavedReports, and hangs all sub-rows on kCopy so that kPrimary can stand for a report with
// none.
class SavedReportsTest : public muro::testing::PageRequestTest {
 protected:
  void SetUp() override {
    PageRequestTest::SetUp();
    // A skip or fatal failure inside the base SetUp returns only from that function, so without
    // this check the inserts would still run.
    if (IsSkipped() || HasFatalFailure()) return;
    // Both sessions must exist before the inserts, which store their ids in the working copies.
    // The user name must equal the 'ALICE' of the rows below, or the private report would not
    // match.
    session_.id = NewSession();
    session_.user_name = "ALICE";
    const int64_t other = NewSession();
    // The numbers in braces are argument positions, counted from 0: {10} is kCopy, {12} this
    // session's id and {13} the other's. Column settings and highlight rules are inserted with
    // position 2 before position 1, so the order checks cannot pass merely by insertion order.
    Exec(fmt::format(R"(
        insert into page.t_pages (id, page_num, page_name, page_mode, page_protection)
        values ('{1}', 31, 'Grids', 'NORMAL', false);
        insert into region.t_regions (id, id_page, position, seq, comp_type, id_source)
        values ('{2}', '{1}', 'body', 1, 'DATA_GRID', {0}), ('{3}', '{1}', 'body', 2, 'DATA_GRID', {0});
        insert into dg.t_dg_columns (id, id_region, column_name, column_display_seq)
        values ('{4}', '{2}', 'A', 1), ('{5}', '{2}', 'B', 2);
        insert into dg.t_dg_reports (id, id_page, id_region, name, report_type, id_base, rows_per_page,
                                     show_row_numbers, id_session, app_user)
        values ('{6}', '{1}', '{2}', 'Primary', 'PRIMARY', null, 25, true, null, null),
               ('{7}', '{1}', '{2}', 'Mine', 'PRIVATE', null, null, null, null, 'ALICE'),
               ('{8}', '{1}', '{3}', 'Mine there', 'PRIVATE', null, null, null, null, 'ALICE'),
               ('{9}', '{1}', '{2}', 'Bob''s', 'PRIVATE', null, null, null, null, 'BOB'),
               ('{10}', '{1}', '{2}', 'Primary', 'PRIMARY', '{6}', 50, null, {12}, 'ALICE'),
               ('{11}', '{1}', '{2}', 'Primary', 'PRIMARY', '{6}', 50, null, {13}, 'ALICE');
        insert into dg.t_dg_report_columns (id_report, id_column, display_seq, visible, width, sort_order,
                                            break_enabled, break_sort)
        values ('{10}', '{5}', 2, false, null, null, null, null),
               ('{10}', '{4}', 1, true, 120.5, 1, true, 'DESC');
        insert into dg.t_dg_report_filters (id_report, filter_type, id_column, operator, expression1, enabled)
        values ('{10}', 'COLUMN', '{4}', 'EQUAL', 'x', true);
        insert into dg.t_dg_report_highlights (id_report, seq, name, cond_type, cond_id_column, cond_operator,
                                               condition_expression1, cond_case_sensitive, background_color)
        values ('{10}', 2, 'Second', 'COLUMN', '{5}', 'IS NULL', null, true, '#f00'),
               ('{10}', 1, 'First', 'ROW', null, null, 'a', false, null);)",
                     source_, kPage, kGrid, kOtherGrid, kCol1, kCol2, kPrimary, kMine, kMineElsewhere, kBobs,
                     kCopy, kOtherCopy, *session_.id, other));
  }

  // Creates a session for ALICE and returns its id, read back as the largest in the table. This
  // relies on ids growing and on no other session being created between the two queries.
  int64_t NewSession() {
    Query("select app.f_create_session('ALICE', 'CUSTOM')");
    return std::stoll(Query("select max(id)::text from app.t_sessions").value(0, 0));
  }
};

TEST_F(SavedReportsTest, TheSessionSeesItsOwnReportsOfTheRegion) {
  auto reports = GetSavedReports(rq_, kGrid, session_, *tx_);
  ASSERT_OK(reports);
  std::vector<std::string> ids;
  for (const SavedReport& r : *reports) ids.push_back(r.report_id);
  // The statement has no order by, so the ids are sorted before being compared with a list written
  // in ascending order.
  std::sort(ids.begin(), ids.end());
  // Not the user's private report of the other region, not another user's,
  // not another session's working copy.
  EXPECT_EQ(ids, (std::vector<std::string>{kPrimary, kMine, kCopy}));

  // With no id set and a name that owns nothing, the private and working-copy branches match no
  // row, which leaves the primary report alone.
  session::Session nobody;
  nobody.user_name = "nobody";
  reports = GetSavedReports(rq_, kGrid, nobody, *tx_);
  ASSERT_OK(reports);
  ASSERT_EQ(reports->size(), 1u);
  EXPECT_EQ((*reports)[0].report_id, kPrimary);
  // Comparing an optional with a plain value also checks presence, as an empty optional equals no
  // value.
  EXPECT_EQ((*reports)[0].rows_per_page, 25);
  EXPECT_EQ((*reports)[0].show_row_number, true);
}

TEST_F(SavedReportsTest, OneReport) {
  auto copy = GetSavedReport(rq_, kCopy, *tx_);
  ASSERT_OK(copy);
  EXPECT_EQ(copy->base_id, kPrimary);
  // The owner fields are filled only by this reader, so they are checked here and not in the list
  // test.
  EXPECT_EQ(copy->session_id, session_.id);
  EXPECT_EQ(copy->app_user, "ALICE");
  EXPECT_EQ(copy->region_id, kGrid);
  EXPECT_EQ(copy->page_id, kPage);
  // This id is well formed but not inserted, so the query runs and finds nothing, rather than
  // failing on a malformed uuid.
  EXPECT_THAT(GetSavedReport(rq_, "60000000-0000-4000-8000-0000000000ff", *tx_),
              HasErrorText(common::pg::NoRows().text()));
}

TEST_F(SavedReportsTest, SubRows) {
  auto cols = GetSavedReportColumns(rq_, kCopy, *tx_);
  ASSERT_OK(cols);
  ASSERT_EQ(cols->size(), 2u);
  EXPECT_EQ((*cols)[0].column_id, kCol1);  // by display position
  EXPECT_EQ((*cols)[0].seq, 1);
  EXPECT_EQ((*cols)[0].report_id, kCopy);
  // 120.5 has an exact binary form, so plain equality holds after the trip through decimal text.
  EXPECT_EQ((*cols)[0].width, 120.5);
  EXPECT_EQ((*cols)[0].break_sort, "DESC");
  EXPECT_EQ((*cols)[0].break_enabled, true);
  // The second column was stored with a NULL width, which must arrive as empty and not as 0.
  EXPECT_FALSE((*cols)[1].width);

  auto filters = GetSavedReportFilters(rq_, kCopy, *tx_);
  ASSERT_OK(filters);
  ASSERT_EQ(filters->size(), 1u);
  EXPECT_EQ((*filters)[0].operator_, "EQUAL");
  EXPECT_EQ((*filters)[0].column_id, kCol1);

  auto highlights = GetSavedReportHighlights(rq_, kCopy, *tx_);
  ASSERT_OK(highlights);
  ASSERT_EQ(highlights->size(), 2u);
  EXPECT_EQ((*highlights)[0].name, "First");  // by sequence
  EXPECT_EQ((*highlights)[1].name, "Second");
  // The tested column is set while the rule's own id_column was never inserted, so this catches a
  // mix-up of the two.
  EXPECT_EQ((*highlights)[1].cond_column_id, kCol2);
  EXPECT_EQ((*highlights)[1].case_sensetive, true);
  EXPECT_EQ((*highlights)[1].background, "#f00");
  EXPECT_FALSE((*highlights)[1].cond_expression1);

  // A report without column settings reads as success with an empty vector.
  auto none = GetSavedReportColumns(rq_, kPrimary, *tx_);
  ASSERT_OK(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(SavedReportsTest, CurrentReport) {
  // Nothing has been set yet, so the repository answers the primary report. A failed call becomes
  // "error", which matches no id and so fails the check.
  EXPECT_EQ(GetCurrentReport(rq_, kGrid, session_, *tx_).value_or("error"), kPrimary);
  ASSERT_OK(SetCurrentReport(rq_, session_, kGrid, kCopy, *tx_));
  EXPECT_EQ(GetCurrentReport(rq_, kGrid, session_, *tx_).value_or("error"), kCopy);
  // The empty id clears the choice made above, and the next read falls back to the primary report.
  ASSERT_OK(SetCurrentReport(rq_, session_, kGrid, "", *tx_));
  EXPECT_EQ(GetCurrentReport(rq_, kGrid, session_, *tx_).value_or("error"), kPrimary);
  // A region without reports has none, as an empty text.
  EXPECT_EQ(GetCurrentReport(rq_, kOtherGrid, session_, *tx_).value_or("error"), "");
}

}  // namespace
}  // namespace muro::region::grid
