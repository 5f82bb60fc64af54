// The grid's saved reports over HTTP, through the GRID action: a change of
// settings making and then altering the session's working copy, the saves
// (reset, save, save as, delete) with their refusals, and the ownership of
// reports among two sessions of one user and the anonymous user.
#include <string>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "common/json/json.h"
#include "common/json/value.h"
#include "common/testing/status_matchers.h"
#include "muro/pkg/region/grid/plugin.h"
#include "muro/pkg/request/request.h"
#include "muro/testing/handler_test.h"

namespace muro::region::grid {
namespace {

using JValue = common::json::Value;

// Region and data grid share this id in the rows below. Act sends it as the region unless told
// otherwise, and the helpers filter their queries by it.
constexpr const char* kSettingsGrid = "10000000-0000-4000-8000-0000000000d1";
// The grid's ID column, which the primary report's stored column setting refers to.
constexpr const char* kSettingsColId = "61000000-0000-4000-8000-0000000000d1";
// The grid's ENAME column, which the stored filters and the highlight rule refer to.
constexpr const char* kSettingsColName = "61000000-0000-4000-8000-0000000000d2";
// The report that belongs to no user; the tests make most of their working copies from it.
constexpr const char* kSettingsPrimary = "60000000-0000-4000-8000-0000000000d1";
constexpr const char* kSettingsMine = "60000000-0000-4000-8000-0000000000d2";
// Private to BOB, so ALICE's sessions must be refused on it and must not see it in their lists.
constexpr const char* kSettingsBobs = "60000000-0000-4000-8000-0000000000d3";
// ALICE's own report, but in the grid of page 88: the owner check would pass, so a refusal shows
// that the region check works.
constexpr const char* kElsewhere = "60000000-0000-4000-8000-0000000000d4";
// Known to the browser as the id of a column setting. A first change has to be applied to the
// copied row instead of this one.
constexpr const char* kPrimaryCol = "62000000-0000-4000-8000-0000000000d1";
constexpr const char* kPrimaryFilter = "63000000-0000-4000-8000-0000000000d1";
// Belongs to BOB's report. Requests of ALICE name it to show that foreign ids are passed over.
constexpr const char* kBobsFilter = "63000000-0000-4000-8000-0000000000d3";
constexpr const char* kPrimaryHighlight = "64000000-0000-4000-8000-0000000000d1";

// A public page with one grid; its primary report with a column setting, a
// filter and a highlight rule; ALICE's and BOB's private reports; and a
// private report of ALICE in a grid of another page.
constexpr const char* kSettingsRows = R"(
insert into page.t_pages (id, page_num, page_name, page_mode, is_public)
values ('00000000-0000-4000-8000-000000000087', 87, 'Grid', 'NORMAL', true),
       ('00000000-0000-4000-8000-000000000088', 88, 'Other', 'NORMAL', true);
insert into region.t_regions (id, id_page, position, seq, static_id, comp_type, col_span, show_header,
                              start_new_row, id_source, source_text, source_type)
values ('10000000-0000-4000-8000-0000000000d1', '00000000-0000-4000-8000-000000000087', 'body', 1, 'emps',
        'DATA_GRID', 12, false, false, ${SOURCE}, 'select * from emp', 'SQL'),
       ('10000000-0000-4000-8000-0000000000d2', '00000000-0000-4000-8000-000000000088', 'body', 1, 'other',
        'DATA_GRID', 12, false, false, ${SOURCE}, 'select * from emp', 'SQL');
insert into dg.t_data_grids (id, id_page) values
  ('10000000-0000-4000-8000-0000000000d1', '00000000-0000-4000-8000-000000000087'),
  ('10000000-0000-4000-8000-0000000000d2', '00000000-0000-4000-8000-000000000088');
insert into dg.t_dg_columns (id, id_region, column_name, column_display_seq, source_column, data_type, primary_key,
                             sort_enabled)
values ('61000000-0000-4000-8000-0000000000d1', '10000000-0000-4000-8000-0000000000d1', 'ID', 1, 'id', 'NUMBER',
        true, true),
       ('61000000-0000-4000-8000-0000000000d2', '10000000-0000-4000-8000-0000000000d1', 'ENAME', 2, 'ename',
        'STRING', false, true);
insert into dg.t_dg_reports (id, id_page, id_region, name, report_type, rows_per_page, app_user)
values ('60000000-0000-4000-8000-0000000000d1', '00000000-0000-4000-8000-000000000087',
        '10000000-0000-4000-8000-0000000000d1', 'Primary', 'PRIMARY', 25, null),
       ('60000000-0000-4000-8000-0000000000d2', '00000000-0000-4000-8000-000000000087',
        '10000000-0000-4000-8000-0000000000d1', 'Mine', 'PRIVATE', null, 'ALICE'),
       ('60000000-0000-4000-8000-0000000000d3', '00000000-0000-4000-8000-000000000087',
        '10000000-0000-4000-8000-0000000000d1', 'Bobs', 'PRIVATE', null, 'BOB'),
       ('60000000-0000-4000-8000-0000000000d4', '00000000-0000-4000-8000-000000000088',
        '10000000-0000-4000-8000-0000000000d2', 'Elsewhere', 'PRIVATE', null, 'ALICE');
insert into dg.t_dg_report_columns (id, id_report, id_column, display_seq, visible, width)
values ('62000000-0000-4000-8000-0000000000d1', '60000000-0000-4000-8000-0000000000d1',
        '61000000-0000-4000-8000-0000000000d1', 1, true, 80);
insert into dg.t_dg_report_filters (id, id_report, filter_type, id_column, operator, expression1, enabled)
values ('63000000-0000-4000-8000-0000000000d1', '60000000-0000-4000-8000-0000000000d1', 'COLUMN',
        '61000000-0000-4000-8000-0000000000d2', 'EQUAL', 'Ann', true),
       ('63000000-0000-4000-8000-0000000000d3', '60000000-0000-4000-8000-0000000000d3', 'COLUMN',
        '61000000-0000-4000-8000-0000000000d2', 'EQUAL', 'Bob', true);
insert into dg.t_dg_report_highlights (id, id_report, seq, name, cond_type, cond_id_column, cond_operator,
                                       condition_expression1, enabled)
values ('64000000-0000-4000-8000-0000000000d1', '60000000-0000-4000-8000-0000000000d1', 1, 'Red', 'COLUMN',
        '61000000-0000-4000-8000-0000000000d2', 'EQUAL', 'Cid', true);
)";

// Sets up one grid and three sessions, and gives the tests two ways to look at a result: through
// the answer of the GRID action, and through SQL on the report tables, which shows rows the answer
// leaves out.
class ReportSettingsHttpTest : public muro::testing::HandlerTest {
 protected:
  void SetUp() override {
    HandlerTest::SetUp();
    // The base SetUp may skip or fail; the statements below would then run without what it
    // prepares.
    if (IsSkipped() || HasFatalFailure()) return;
    InstallGrid(runtime_);
    ExecWithSource(kSettingsRows);
    // Two sessions of one user tell the session rule from the user rule: ALICE's private report is
    // open to both, a working copy to the one that made it.
    alice_ = SignedIn("ALICE");
    alice2_ = SignedIn("ALICE");
    anon_ = Visit();
    // An empty cookie would make the session lookups in later SQL meaningless, so the test stops
    // here.
    ASSERT_FALSE(alice_.empty() || alice2_.empty() || anon_.empty());
  }

  // A session of `user`: an anonymous visit whose session then signs in.
  std::string SignedIn(const std::string& user) {
    std::string cookie = Visit();
    // The cookie stays the same; the user name is set on the session's row directly, with no login
    // request.
    Exec(fmt::format("update app.t_sessions set user_name = '{}' where id = {}", user, SessionId(cookie)));
    return cookie;
  }

  // The GRID action of the grid with one report part ("setReportSettings" or
  // "saveReport"); the answer's data, or null with `status` set.
  JValue Act(const std::string& cookie, const std::string& part, const std::string& report, int* status = nullptr,
             std::string* body = nullptr, const char* region = kSettingsGrid) {
    // Builds the JSON by hand: `part` is the key and `report` the raw JSON object placed behind
    // it. The doubled braces are fmt's way to write a single one.
    Request req;
    req.method = "POST";
    req.target = "/muro/callAction";
    req.headers.Set("Content-Type", "application/json");
    req.body = common::http::Body(
        fmt::format(R"({{"action":"GRID","data":{{"regionID":"{}","{}":{}}}}})", region, part, report));
    Response r = Serve(req, cookie);
    // Status and body are handed out before the early returns, so a caller can check a refusal
    // although the result is null.
    if (status != nullptr) *status = r.status;
    if (body != nullptr) *body = r.body;
    if (r.status != 200) return JValue();
    auto doc = common::json::Parse(r.body);
    if (!doc || doc->Find("data") == nullptr) return JValue();
    return *doc->Find("data");
  }

  // SetReportSettings: the changed report of the answer.
  JValue Change(const std::string& cookie, const std::string& report) {
    // Reports a failed request with its body but does not stop the test; the caller then gets a
    // null value. Tests that need the id should expect a 200 here.
    int status = 0;
    std::string body;
    JValue data = Act(cookie, "setReportSettings", report, &status, &body);
    EXPECT_EQ(status, 200) << body;
    const JValue* r = data.Find("setReportSettings");
    return r != nullptr ? *r : JValue();
  }

  // SaveReportSettings: the names of the listed reports, the current one
  // starred, sorted; or the error text of a refusal.
  std::string Save(const std::string& cookie, const std::string& id, const std::string& op,
                   const std::string& rest = "") {
    // `rest` is put right behind the operation, so it has to begin with a comma, as in
    // `,"name":"P2"`.
    int status = 0;
    std::string body;
    JValue data =
        Act(cookie, "saveReport", fmt::format(R"({{"id":"{}","operation":"{}"{}}})", id, op, rest), &status, &body);
    // A refusal comes back as status and body in one string, so callers can search it for the
    // message.
    if (status != 200) return fmt::format("{}: {}", status, body);
    const JValue* list = data.Find("savedReports");
    if (list == nullptr || list->GetArray() == nullptr) return "no list: " + body;
    std::vector<std::string> names;
    for (const JValue& r : *list->GetArray()) {
      names.push_back(*r.Find("name")->GetString() + (*r.Find("current")->GetBool() ? "*" : ""));
    }
    // The star is added before sorting and is part of the sorted text; the result reads like
    // "Mine,Primary*", whatever order the server lists in.
    std::sort(names.begin(), names.end());
    std::string out;
    for (const std::string& n : names) out += (out.empty() ? "" : ",") + n;
    return out;
  }

  // Every report of the grid as name:type:owner:base name, sorted; the
  // owner is "perm" for a permanent report, else the session's cookie name.
  std::string Table() {
    // The left join keeps reports without a base, shown as "-" in the last place. ALICE's first
    // copy of the primary, named "Changed", reads "Changed:PRIMARY:a1:Primary". A session other
    // than the three shows as "?", so a stray row can't pass unnoticed.
    return ValueIn(
        dbname(),
        fmt::format(
            "select coalesce(string_agg(x, ' ' order by x), '') from (select coalesce(r.name, '-') || ':' || "
            "r.report_type || ':' || case when r.id_session is null then 'perm' when r.id_session = {} then 'a1' "
            "when r.id_session = {} then 'a2' when r.id_session = {} then 'anon' else '?' end || ':' || "
            "coalesce(b.name, '-') as x from dg.t_dg_reports r left join dg.t_dg_reports b on b.id = r.id_base "
            "where r.id_region = '{}') t",
            SessionId(alice_), SessionId(alice2_), SessionId(anon_), kSettingsGrid));
  }

  std::string Sql(const std::string& sql) { return ValueIn(dbname(), sql); }

  // The session's current report of the grid, by name; "-" for none.
  std::string Current(const std::string& cookie) {
    // The name may also be NULL, so "-" stands for a nameless current report as well as for none.
    return Sql(
        fmt::format("select coalesce((select r.name from dg.t_current_reports c join dg.t_dg_reports r on "
                    "r.id = c.id_report where c.id_session = {} and c.id_region = '{}'), '-')",
                    SessionId(cookie), kSettingsGrid));
  }

  // The id of the session's working copy (one) of the grid.
  std::string CopyOf(const std::string& cookie) {
    // The ids are joined with commas, so a session with two copies gives a text that equals no
    // single id, and a comparison fails.
    return Sql(
        fmt::format("select string_agg(id::text, ',') from dg.t_dg_reports where id_session = {} and "
                    "id_region = '{}'",
                    SessionId(cookie), kSettingsGrid));
  }

  // A minimal settings change of report `id`.
  static std::string Plain(const std::string& id, const std::string& extra = "") {
    // `extra` goes behind the columns and has to begin with a comma. The name "Changed" is what
    // the expected tables show for a copy changed this way.
    return fmt::format(R"({{"id":"{}","name":"Changed","rowsPerPage":10,"columns":[]{}}})", id, extra);
  }

  // Session cookies, not user names: the first two belong to ALICE, the last to a visitor who
  // isn't signed in.
  std::string alice_, alice2_, anon_;
};

// Follows one session through two changes. The first must make a copy and translate the primary's
// ids to the copy's; the second must find that copy and alter it without making another.
TEST_F(ReportSettingsHttpTest, FirstChangeMakesAWorkingCopyAndTheNextChangesIt) {
  // Kept for the last check, which shows that the table did change in the end.
  const std::string before = Table();
  // The browser holds the primary report's ids. Columns: the primary's own
  // setting changed, a new one with a break of defaults, a "D" that changes
  // nothing; the filter and highlight rule of the primary changed and
  // deleted; BOB's filter named by "U" and "D" is passed over.
  const std::string change = fmt::format(
      R"({{"id":"{0}","baseID":"","name":"","type":"PRIVATE","rowsPerPage":0,"showRowNumbers":false,
      "columns":[{{"id":"{1}","seq":3,"columnID":"{2}","visible":false,"frozen":true,"width":120.5,"sortOrder":1,
                   "sortDirection":"DESC","operation":"U","break":{{"order":1,"enabled":true,"sortDirection":"desc"}}}},
                 {{"id":"","seq":2,"columnID":"{3}","visible":true,"frozen":false,"width":0,"sortOrder":0,
                   "operation":"I","break":{{"order":2,"enabled":false}}}},
                 {{"id":"{1}","seq":9,"columnID":"{3}","visible":true,"frozen":false,"operation":"D"}}],
      "filters":[{{"id":"{4}","columnID":"{3}","type":"COLUMN","name":"","operator":"EQUAL","value1":"Bob",
                   "value2":"","enabled":true,"caseSensetive":true,"operation":"U"}},
                 {{"id":"{5}","columnID":"{3}","type":"COLUMN","name":"","operator":"EQUAL","value1":"X",
                   "value2":"","enabled":true,"caseSensetive":true,"operation":"U"}},
                 {{"id":"{5}","operation":"D","type":"COLUMN","name":"","operator":"","value1":"","value2":""}}],
      "highlights":[{{"id":"{6}","name":"Red","sequence":1,"type":"COLUMN","enabled":true,"operation":"D",
                      "condition":{{"type":"COLUMN","value1":"","value2":""}}}}]}})",
      kSettingsPrimary, kPrimaryCol, kSettingsColId, kSettingsColName, kPrimaryFilter, kBobsFilter, kPrimaryHighlight);
  JValue copy = Change(alice_, change);
  // Stops here when the change failed, because the lines below read the id without a further
  // check.
  ASSERT_NE(copy.Find("id"), nullptr);
  const std::string copy_id = *copy.Find("id")->GetString();
  EXPECT_NE(copy_id, kSettingsPrimary);
  EXPECT_EQ(*copy.Find("baseID")->GetString(), kSettingsPrimary);
  EXPECT_TRUE(*copy.Find("current")->GetBool());
  // Holds for exactly one copy, since CopyOf would join several ids.
  EXPECT_EQ(copy_id, CopyOf(alice_));
  // The copy is current, as the answer said above, but the request sent an empty name, which is
  // stored as NULL and shown as "-".
  EXPECT_EQ(Current(alice_), "-") << "the copy is nameless";

  // The client's empty baseID and type leave the copy a working copy of the
  // primary report, itself unchanged.
  EXPECT_EQ(Table(), "-:PRIMARY:a1:Primary Bobs:PRIVATE:perm:- Mine:PRIVATE:perm:- Primary:PRIMARY:perm:-");
  // The request sent 0 rows per page and a false row-number flag. Both are written as NULL, so the
  // 25 taken over from the primary report is gone.
  EXPECT_EQ(Sql(fmt::format("select coalesce(rows_per_page::text, 'null') || ',' || "
                            "coalesce(show_row_numbers::text, 'null') from dg.t_dg_reports where id = '{}'",
                            copy_id)),
            "null,null");
  // Each row is a query and the text it must give. In the column check `visible` and `frozen`
  // print as t or f, because concat_ws gets them as booleans, while the break flag is cast to text
  // and prints as true or false. The width 120.5 comes back as 120.500000, the six decimals it was
  // sent with; the width 0 as null.
  struct Row {
    const char* name;
    std::string sql;
    std::string want;
  } rows[] = {
      {"the primary report's settings stay",
       fmt::format(
           "select string_agg(display_seq || ':' || width, ',') from dg.t_dg_report_columns where id_report = '{}'",
           kSettingsPrimary),
       "1:80"},
      {"the primary report's filter and rule stay",
       fmt::format("select (select expression1 from dg.t_dg_report_filters where id_report = '{0}') || ',' || "
                   "(select count(*) from dg.t_dg_report_highlights where id_report = '{0}')",
                   kSettingsPrimary),
       "Ann,1"},
      {"BOB's filter stays",
       fmt::format("select expression1 || ',' || count(*) over () from dg.t_dg_report_filters where id_report = '{}'",
                   kSettingsBobs),
       "Bob,1"},
      {"the copy's column settings: the copied one changed, the new one added, nothing deleted",
       fmt::format("select string_agg(concat_ws(':', display_seq, visible, frozen, coalesce(width::text, 'null'), "
                   "coalesce(sort_order::text, 'null'), coalesce(sort_direction, 'null'), "
                   "coalesce(break_enabled::text, 'null'), coalesce(break_order::text, 'null'), "
                   "coalesce(break_sort, 'null'), coalesce(break_sort_nulls, 'null')), ' ' order by display_seq) "
                   "from dg.t_dg_report_columns where id_report = '{}'",
                   copy_id),
       "2:t:f:null:null:null:false:2:ASC:LAST 3:f:t:120.500000:1:DESC:true:1:DESC:LAST"},
      {"the copy's filter changed",
       fmt::format("select string_agg(expression1 || ':' || case_sensetive, ',') from dg.t_dg_report_filters "
                   "where id_report = '{}'",
                   copy_id),
       "Bob:true"},
      {"the copy's rule deleted",
       fmt::format("select count(*) from dg.t_dg_report_highlights where id_report = '{}'", copy_id), "0"},
  };
  for (const Row& r : rows) EXPECT_EQ(Sql(r.sql), r.want) << r.name;

  // The second change alters the same copy: a column without break passes
  // the four break fields as NULL, the name and the row numbers are kept.
  const std::string copied_col =
      Sql(fmt::format("select id from dg.t_dg_report_columns where id_report = '{}' and display_seq = 3", copy_id));
  // Uses the copy's own ids, as the browser would after the first answer, so no translation takes
  // place this time.
  JValue again = Change(
      alice_, fmt::format(
                  R"({{"id":"{}","name":"Mine too","showRowNumbers":true,"columns":[{{"id":"{}","seq":3,"columnID":"{}",
          "visible":true,"frozen":false,"operation":"U"}}]}})",
                  copy_id, copied_col, kSettingsColId));
  // The same id, and one report for the session on the next line, show that a working copy is
  // changed in place and not copied again.
  EXPECT_EQ(*again.Find("id")->GetString(), copy_id);
  EXPECT_EQ(Sql(fmt::format("select count(*) from dg.t_dg_reports where id_session = {}", SessionId(alice_))), "1");
  // The column had an enabled break with direction DESC after the first change. Leaving `break`
  // out of the request clears it.
  EXPECT_EQ(Sql(fmt::format("select concat_ws(':', visible, coalesce(break_enabled::text, 'null'), "
                            "coalesce(break_sort, 'null')) from dg.t_dg_report_columns where id = '{}'",
                            copied_col)),
            "t:null:null");
  // Now that the copy has a name, Current can show it.
  EXPECT_EQ(Current(alice_), "Mine too");
  EXPECT_EQ(Sql(fmt::format("select show_row_numbers::text from dg.t_dg_reports where id = '{}'", copy_id)), "true");
  EXPECT_NE(before, Table());
}

// The copy is created before its columns are applied, so the bad column id fails at a point where
// rows are already written. The whole request has to be undone.
TEST_F(ReportSettingsHttpTest, AFailedChangeLeavesNoCopy) {
  const std::string before = Table();
  int status = 0;
  std::string body;
  Act(alice_, "setReportSettings",
      fmt::format(R"({{"id":"{}","columns":[{{"id":"","seq":1,"columnID":"not a uuid","operation":"I"}}]}})",
                  kSettingsPrimary),
      &status, &body);
  // The column id reaches the database as sent and is refused there; a filter's column id of that
  // kind would have become NULL instead.
  EXPECT_EQ(status, 500) << body;
  // The copy of the primary report, made earlier in the same request, must be gone again.
  EXPECT_EQ(Table(), before);
}

// Runs requests that must be refused and checks after each that no report was added, lost or
// renamed; then shows that permitted changes don't move a copy's base or make it permanent.
TEST_F(ReportSettingsHttpTest, OwnershipOfReports) {
  // Both sessions start from the primary report, which anyone may change into a copy of their own,
  // also without signing in.
  const std::string a1_copy = *Change(alice_, Plain(kSettingsPrimary)).Find("id")->GetString();
  const std::string anon_copy = *Change(anon_, Plain(kSettingsPrimary)).Find("id")->GetString();
  const std::string before = Table();
  // Fatal, because the cases below compare with this table and would mean little if it were wrong
  // from the start.
  ASSERT_EQ(before,
            "Bobs:PRIVATE:perm:- Changed:PRIMARY:a1:Primary Changed:PRIMARY:anon:Primary Mine:PRIVATE:perm:- "
            "Primary:PRIMARY:perm:-");
  // Written out instead of using the constant of the header, so a changed wording fails the test.
  const std::string violation = "Session violation: changing report, that doesn't belong to user";
  // One refused request: who sends it, which part of the action carries it, and the text the
  // answer has to contain.
  struct Case {
    const char* name;
    std::string cookie;
    std::string part;
    std::string report;
    // A part of the message is enough; the region and base refusals also contain ids, which are
    // left out here.
    std::string error;
  } cases[] = {
      {"another session's working copy, changed", alice2_, "setReportSettings", Plain(a1_copy), violation},
      {"another session's working copy, saved", alice2_, "saveReport",
       fmt::format(R"({{"id":"{}","operation":"I","name":"Stolen","type":"PRIVATE"}})", a1_copy), violation},
      {"another session's working copy, saved in place", alice2_, "saveReport",
       fmt::format(R"({{"id":"{}","operation":"U","name":"Stolen","type":"PRIVATE"}})", a1_copy), violation},
      {"another session's working copy, reset", alice2_, "saveReport",
       fmt::format(R"({{"id":"{}","operation":"R"}})", a1_copy), violation},
      {"another session's working copy, deleted", alice2_, "saveReport",
       fmt::format(R"({{"id":"{}","operation":"D"}})", a1_copy), violation},
      {"another user's private report, changed", alice_, "setReportSettings", Plain(kSettingsBobs), violation},
      {"another user's private report, deleted", alice_, "saveReport",
       fmt::format(R"({{"id":"{}","operation":"D"}})", kSettingsBobs), violation},
      {"the anonymous user saves its copy", anon_, "saveReport",
       fmt::format(R"({{"id":"{}","operation":"I","name":"Anon","type":"PRIVATE"}})", anon_copy), "Not authenticated."},
      {"the anonymous user resets its copy", anon_, "saveReport",
       fmt::format(R"({{"id":"{}","operation":"R"}})", anon_copy), "Not authenticated."},
      {"the anonymous user deletes its copy", anon_, "saveReport",
       fmt::format(R"({{"id":"{}","operation":"D"}})", anon_copy), "Not authenticated."},
      {"a report of another region, changed", alice_, "setReportSettings", Plain(kElsewhere),
       "is not a report of the grid region"},
      {"a report of another region, deleted", alice_, "saveReport",
       fmt::format(R"({{"id":"{}","operation":"D"}})", kElsewhere), "is not a report of the grid region"},
      {"save as based on a report the client names", alice_, "saveReport",
       fmt::format(R"({{"id":"{}","operation":"I","name":"X","type":"PRIVATE","baseID":"{}"}})", a1_copy,
                   kSettingsBobs),
       "is neither the report"},
      {"save as a second primary report", alice_, "saveReport",
       fmt::format(R"({{"id":"{}","operation":"I","name":"X","type":"PRIMARY"}})", a1_copy),
       "Can't save primary report"},
      {"save as a report of an unknown type", alice_, "saveReport",
       fmt::format(R"({{"id":"{}","operation":"I","name":"X","type":"PUBLIC"}})", a1_copy), "unknown report type"},
  };
  // The cases are independent, since none may change anything; all of them run on the same two
  // copies.
  for (const Case& c : cases) {
    int status = 0;
    std::string body;
    Act(c.cookie, c.part, c.report, &status, &body);
    EXPECT_EQ(status, 500) << c.name << ": " << body;
    EXPECT_NE(body.find(c.error), std::string::npos) << c.name << ": " << body;
    // For the second primary report and the unknown type this checks the rollback as well: the new
    // row exists before its type is refused.
    EXPECT_EQ(Table(), before) << c.name;
  }

  // A change never makes a copy permanent nor moves its base, whatever the
  // client's baseID and type say.
  Change(alice_, Plain(a1_copy, fmt::format(R"(,"baseID":"","type":"PRIVATE")")));
  // BOB's report is named as base. A save as with this `baseID` is refused above; a settings
  // change ignores it and succeeds.
  Change(alice_, Plain(a1_copy, fmt::format(R"(,"baseID":"{}","type":"PRIVATE")", kSettingsBobs)));
  // The name in the table stays "Changed" because Plain sends that same name again, so any
  // difference would come from base, type or session.
  EXPECT_EQ(Table(), before);
  // The anonymous user may change settings: its copy only.
  Change(anon_, Plain(anon_copy, R"(,"name":"Anon")"));
  // The request holds the key "name" twice, "Changed" from Plain and then "Anon"; the later one is
  // stored.
  EXPECT_EQ(Sql(fmt::format("select name from dg.t_dg_reports where id = '{}'", anon_copy)), "Anon");
}

// Walks one session through saves that build on each other, with a copy in ALICE's second session
// present throughout, which every expected table must still show.
TEST_F(ReportSettingsHttpTest, SavesResetsAndDeletes) {
  const std::string a1 = alice_;
  // The list: the primary report, ALICE's private report and this session's
  // copies; never BOB's report nor the other session's copy.
  Change(alice2_, Plain(kSettingsPrimary));
  // The operation is compared as a whole, so "UU" is not taken for "U". The session has chosen no
  // report yet, and the primary one carries the star.
  EXPECT_EQ(Save(a1, kSettingsPrimary, "UU"), "Mine,Primary*") << "two letters only list";
  EXPECT_EQ(Save(a1, kSettingsPrimary, "X"), "Mine,Primary*");

  // One step of the walk. Each starts from what the step before left, so steps can't be moved or
  // removed without changing the expected tables of those that follow.
  struct Step {
    const char* name;
    // Empty when the step goes on with the copy or report an earlier step left behind.
    std::string change;  // a settings change first (report id or name), or none
    std::string save;    // the report saved: id or name; "copy": the session's newest copy
    std::string op;
    // More JSON for the saved report, beginning with a comma; "copy" as its `baseID` is replaced
    // by the real id in the loop.
    std::string rest;
    std::string list;   // the answer: the list, or the error it contains
    std::string table;  // the grid's reports afterwards
    // By name, as Current gives it. After a delete it is "-" although the list stars the primary
    // report: no report is chosen any more, and the primary one is shown in its place.
    std::string current;
  } steps[] = {
      {"reset of a permanent report", "", kSettingsMine, "R", "", "Can't reset permanent template",
       "Bobs:PRIVATE:perm:- Changed:PRIMARY:a2:Primary Mine:PRIVATE:perm:- Primary:PRIMARY:perm:-", "-"},
      {"reset of a working copy", kSettingsPrimary, "copy", "R", "", "Mine,Primary*",
       "Bobs:PRIVATE:perm:- Changed:PRIMARY:a2:Primary Mine:PRIVATE:perm:- Primary:PRIMARY:perm:-", "Primary"},
      {"save of a working copy of the primary report", kSettingsPrimary, "copy", "U", R"(,"name":"P2")",
       "Can't save primary report",
       "Bobs:PRIVATE:perm:- Changed:PRIMARY:a1:Primary Changed:PRIMARY:a2:Primary Mine:PRIVATE:perm:- "
       "Primary:PRIMARY:perm:-",
       "Changed"},
      {"save as a new permanent report, the primary's copy dropped", "", "copy", "I",
       R"(,"name":"New","type":"PRIVATE","rowsPerPage":5)", "Mine,New*,Primary",
       "Bobs:PRIVATE:perm:- Changed:PRIMARY:a2:Primary Mine:PRIVATE:perm:- New:PRIVATE:perm:- "
       "Primary:PRIMARY:perm:-",
       "New"},
      {"delete of the primary report", "", kSettingsPrimary, "D", "", "Can't delete primary report",
       "Bobs:PRIVATE:perm:- Changed:PRIMARY:a2:Primary Mine:PRIVATE:perm:- New:PRIVATE:perm:- "
       "Primary:PRIMARY:perm:-",
       "New"},
      {"save of a private report's copy replaces it", kSettingsMine, "copy", "U", R"(,"name":"Mine2")",
       "Mine2*,New,Primary",
       "Bobs:PRIVATE:perm:- Changed:PRIMARY:a2:Primary Mine2:PRIVATE:perm:- New:PRIVATE:perm:- "
       "Primary:PRIMARY:perm:-",
       "Mine2"},
      {"delete of a working copy of the primary report", kSettingsPrimary, "copy", "D", "", "Mine2,New,Primary*",
       "Bobs:PRIVATE:perm:- Changed:PRIMARY:a2:Primary Mine2:PRIVATE:perm:- New:PRIVATE:perm:- "
       "Primary:PRIMARY:perm:-",
       "-"},
      {"delete of a private report's copy takes the report along", "New", "copy", "D", "", "Mine2,Primary*",
       "Bobs:PRIVATE:perm:- Changed:PRIMARY:a2:Primary Mine2:PRIVATE:perm:- Primary:PRIMARY:perm:-", "-"},
      {"save as a working copy of the primary's copy: based on the primary", kSettingsPrimary, "copy", "I",
       R"(,"name":"Draft","type":"PRIVATE","baseID":"copy")", "Draft*,Mine2,Primary",
       "Bobs:PRIVATE:perm:- Changed:PRIMARY:a2:Primary Draft:PRIVATE:a1:Primary Mine2:PRIVATE:perm:- "
       "Primary:PRIMARY:perm:-",
       "Draft"},
      {"reset of that copy", "", "copy", "R", "", "Mine2,Primary*",
       "Bobs:PRIVATE:perm:- Changed:PRIMARY:a2:Primary Mine2:PRIVATE:perm:- Primary:PRIMARY:perm:-", "Primary"},
      {"delete of a private report", "", "Mine2", "D", "", "Primary*",
       "Bobs:PRIVATE:perm:- Changed:PRIMARY:a2:Primary Primary:PRIMARY:perm:-", "-"},
  };
  // A report named by its name rather than its id.
  auto id_of = [&](const std::string& r) {
    // An id has 36 characters and the names used in the steps are far shorter, so the length tells
    // them apart.
    if (r.empty() || r.size() == 36) return r;
    // Looks among permanent reports only, so that the copies, which may carry any name, are not
    // found by mistake.
    return Sql(fmt::format("select id::text from dg.t_dg_reports where name = '{}' and id_session is null", r));
  };
  for (Step& s : steps) {
    // Run before the copy is looked up, because this request is what makes the copy.
    if (!s.change.empty()) Change(a1, Plain(id_of(s.change)));
    // The copy is the one just made; after a save as, the newest one.
    const std::string copy =
        Sql(fmt::format("select id::text from dg.t_dg_reports where id_session = {} and "
                        "id_region = '{}' order by last_updated_on desc limit 1",
                        SessionId(a1), kSettingsGrid));
    // For "copy" the row just found is saved; otherwise the step names a permanent report itself.
    const std::string id = s.save == "copy" ? copy : id_of(s.save);
    std::string rest = s.rest;
    // The offset 10 is the length of `"baseID":"`, so the four letters of "copy" are replaced and
    // the quotes around them stay.
    if (auto at = rest.find(R"("baseID":"copy")"); at != std::string::npos) rest.replace(at + 10, 4, copy);
    const std::string got = Save(a1, id, s.op, rest);
    // A list of names has to match exactly. A refusal is known by "Can't" or a colon in the
    // expected text and is searched for, since the answer also holds the status and the rest of
    // the body.
    if (s.list.find(':') == std::string::npos && s.list.find("Can't") == std::string::npos) {
      EXPECT_EQ(got, s.list) << s.name;
    } else {
      EXPECT_NE(got.find(s.list), std::string::npos) << s.name << ": " << got;
    }
    // Checked after refusals too, where the table has to be the one the step began with, apart
    // from a copy its own change made.
    EXPECT_EQ(Table(), s.table) << s.name;
    EXPECT_EQ(Current(a1), s.current) << s.name;
  }
}

}  // namespace
}  // namespace muro::region::grid
