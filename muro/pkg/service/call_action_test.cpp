/*
 * Sends JSON actions to the action handler and checks the answer together with what it left
 * behind: session values in the repository and rows in the data source's table t. The fixture
 * seeds page 30 and its neighbours before a test runs; a test then takes a session cookie from
 * Visit, posts bodies with that cookie through CallAction, and reads the stored state back with
 * separate queries. Steps that share a cookie also share session state, so in the paging and
 * table-state tests their order is part of the expectation. A fake grid stands in for the real one
 * where the GRID action must succeed or fail on demand.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <string>

#include "common/json/value.h"
#include "common/pg/conn.h"
#include "muro/pkg/action/action.h"
#include "muro/pkg/session/session.h"
#include "muro/pkg/validation/validation.h"
#include "muro/pkg/request/request.h"
#include "muro/testing/handler_test.h"

namespace muro::service {
namespace {

// Page 30 (public) holds the protected item P30_ID and the plain P30_NAME;
// its process of point "AJAX" answers "hi " and P30_NAME in RESPONSE and
// writes P30_NAME into the data source's table t. Its regions: the wrapper
// "w", the wrapper "inner" inside "hidden" (refused by scheme 1), and "off",
// whose display condition never holds. Page 31 (public) has neither
// processes nor regions.
constexpr const char* kActionRows = R"(
insert into app.t_authorization_schemes (id, name, id_source, schema_type, error_message)
values (1, 'never', ${SOURCE}, 'NEVER', 'No entry');
insert into page.t_pages (id, page_num, page_name, page_mode, is_public) values
  ('00000000-0000-4000-8000-000000000030', 30, 'Actions', 'NORMAL', true),
  ('00000000-0000-4000-8000-000000000031', 31, 'Quiet', 'NORMAL', true);
insert into item.t_page_items (id, id_page, name, type, protected, seq, id_source) values
  ('20000000-0000-4000-8000-000000000030', '00000000-0000-4000-8000-000000000030', 'P30_ID', 'HIDDEN', true, 1, ${SOURCE}),
  ('20000000-0000-4000-8000-000000000031', '00000000-0000-4000-8000-000000000030', 'P30_NAME', 'TEXT', false, 2, ${SOURCE});
insert into page.t_page_processing (id_page, process_name, process_point, process_seq, process_code,
                                    input_parameters, output_parameters, id_source)
values ('00000000-0000-4000-8000-000000000030', 'greet', 'AJAX', 1,
        'with i as (insert into t values ($1) returning v) select ''hi '' || v from i',
        '{P30_NAME}', '{RESPONSE}', ${SOURCE});
insert into region.t_regions (id, id_page, id_parent, position, seq, static_id, comp_type, col_span, show_header,
                              start_new_row, id_source, id_auth, condition_type)
values ('10000000-0000-4000-8000-000000000030', '00000000-0000-4000-8000-000000000030', null, 'body', 1, 'w',
        'WRAPPER', 12, false, false, ${SOURCE}, null, null),
       ('10000000-0000-4000-8000-000000000031', '00000000-0000-4000-8000-000000000030', null, 'body', 2, 'hidden',
        'WRAPPER', 12, false, false, ${SOURCE}, 1, null),
       ('10000000-0000-4000-8000-000000000032', '00000000-0000-4000-8000-000000000030',
        '10000000-0000-4000-8000-000000000031', 'body', 3, 'inner', 'WRAPPER', 12, false, false, ${SOURCE}, null, null),
       ('10000000-0000-4000-8000-000000000033', '00000000-0000-4000-8000-000000000030', null, 'body', 4, 'off',
        'WRAPPER', 12, false, false, ${SOURCE}, null, 'NEVER');
)";

// Must stay the id that kActionRows gives region "w": table state is stored under the region's id,
// while the requests name the region by its static id.
constexpr const char* kWrapper = "10000000-0000-4000-8000-000000000030";

// Table regions on page 30: "tbl" (STANDART, page size 10) over eleven
// records, the last holding markup, a substitution string and a script
// link; "cv" (COLVAL, page size 2) over three records with a hidden column.
constexpr const char* kTables = R"(
insert into region.t_regions (id, id_page, position, seq, static_id, comp_type, col_span, show_header,
                              start_new_row, id_source, source_text, source_input, generic_columns)
values ('10000000-0000-4000-8000-000000000040', '00000000-0000-4000-8000-000000000030', 'body', 5, 'tbl', 'TABLE',
        12, false, false, ${SOURCE},
        'select g as id, case when g = 11 then ''<b>&SESSION.</b>'' else ''n'' || g end as name, '
        'case when g = 11 then ''javascript:alert(1)'' else ''/content/2?x='' || g end as url '
        'from generate_series(1, 11) g where $1::text is null or g::text = $1::text;', '{P30_NAME}', false),
       ('10000000-0000-4000-8000-000000000041', '00000000-0000-4000-8000-000000000030', 'body', 6, 'cv', 'TABLE',
        12, false, false, ${SOURCE},
        'select g as id, ''v'' || g as name from generate_series(1, 3) g', '{}', false);
insert into cmp.t_tables (id, enable_pagination, enable_heading, row_limit, appearance) values
  ('10000000-0000-4000-8000-000000000040', true, true, 10, 'STANDART'),
  ('10000000-0000-4000-8000-000000000041', true, true, 2, 'COLVAL');
insert into cmp.t_table_columns (id_region, column_display_seq, column_alias, column_heading, column_type,
                                 column_link, query_column_id, sortable, align, column_formating) values
  ('10000000-0000-4000-8000-000000000040', 1, 'ID', 'Id', null, null, 1, true, 'right', null),
  ('10000000-0000-4000-8000-000000000040', 2, 'NAME', 'Name', null, null, 2, true, 'left', null),
  ('10000000-0000-4000-8000-000000000040', 3, 'URL', 'Link', 'LINK', '#URL#', 3, false, 'left', '<i>#NAME#</i>'),
  ('10000000-0000-4000-8000-000000000041', 1, 'ID', 'Id', 'HIDDEN', null, 1, false, 'left', null),
  ('10000000-0000-4000-8000-000000000041', 2, 'NAME', 'Name', null, null, 2, false, 'left', '#ID#: #NAME#');
)";

// The helpers look behind the answer: TableState reads the repository and InDs the data source, so
// a test can tell a change that was committed from one that was only reported.
class CallActionTest : public muro::testing::HandlerTest {
 protected:
  // The region and item rows have fixed ids, so this needs a database that does not hold them yet.
  void SetUp() override {
    HandlerTest::SetUp();
    // A skip or fatal failure inside the base SetUp only returns from that call; without this
    // check the seeding would go on with a fixture that is not ready.
    if (IsSkipped() || HasFatalFailure()) return;
    // kActionRows goes first because the table regions of kTables belong to page 30, which it
    // inserts. Both texts carry ${SOURCE} marks, which are not SQL by themselves, so they go
    // through ExecWithSource.
    ExecWithSource(std::string(kActionRows) + kTables);
  }

  // The table state of the wrapper region "w" for the session.
  std::string TableState(const std::string& cookie) {
    auto r = Query("select coalesce(item_value, '') from app.t_session_values where id_session = $1 and id_item = $2",
                   {SessionId(cookie), kWrapper});
    return r.ok() && r.rows() > 0 ? r.value(0, 0) : "<none>";
  }

  // Runs on the data source's own database, where the "greet" process inserts, and so shows
  // whether the data source's transaction was committed along with the repository's.
  std::string InDs(const std::string& sql) { return ValueIn(Ds1(), sql); }
};

// A rendered table in short: its rows ("a|b" per row, one a line),
// the links of its cells, and its paging "next/prev/current".
struct Shown {
  // For example paging "10/-/1 - 10" means that the next page starts at offset 10, there is no
  // previous page, and records 1 to 10 are shown.
  std::string rows, links, paging;
};

// Reports a broken answer as a marker in rows instead of failing the test here, so the caller's
// comparison fails and prints the body next to it.
Shown ShowTable(const std::string& body) {
  Shown out;
  auto v = common::json::Parse(body);
  if (!v) return {"<no JSON>", "", ""};
  const common::json::Value* data = v->Find("data");
  if (data == nullptr) return {"<no data>", "", ""};
  // Gives "-" for a missing key, a value that is not a string, or a null object, the last because
  // an answer may lack "pagination". A string that is present but empty stays empty, which is how
  // "-/-/" differs from "-/-/-".
  auto text = [](const common::json::Value* v, const char* key) {
    const common::json::Value* f = v == nullptr ? nullptr : v->Find(key);
    return f != nullptr && f->GetString() != nullptr ? *f->GetString() : std::string("-");
  };
  // An answer without a "body" array leaves rows empty, the same as a table without records; the
  // paging text has to tell these apart.
  if (const common::json::Value* rows = data->Find("body"); rows != nullptr && rows->GetArray() != nullptr) {
    for (const common::json::Value& row : *rows->GetArray()) {
      if (!out.rows.empty()) out.rows += "\n";
      std::string cells;
      for (const common::json::Value& cell : *row.GetArray()) {
        if (!cells.empty()) cells += "|";
        cells += text(&cell, "text");
        // Only a cell that has an "href" adds to links, so a link the server dropped leaves no
        // trace there, not even a "-".
        if (cell.Find("href") != nullptr) out.links += text(&cell, "href") + " ";
      }
      out.rows += cells;
    }
  }
  // If there is no pagination object, p is null and the paging text becomes "-/-/-".
  const common::json::Value* p = data->Find("pagination");
  out.paging = text(p, "next") + "/" + text(p, "prev") + "/" + text(p, "current");
  return out;
}

// The refusals cover the whole road of an action: session, body, kind of action, page, region,
// items and operation. They run on one session so that the checks at the end catch a leftover of
// any of them.
TEST_F(CallActionTest, Refusals) {
  const std::string cookie = Visit();
  // The cookie is part of a case because the first two must fail before their body matters. Region
  // "inner" has no scheme of its own: it is refused with "No entry" because its parent "hidden"
  // has scheme 1, and the grid case that names it by id ends the same way.
  struct Case {
    const char* name;
    std::string body;
    std::string cookie;
    int status;
    std::string body_has;
  } cases[] = {
      {"no cookie", R"({"action":"PROCESS","data":{"page":30}})", "", 401, "http: named cookie not present"},
      {"dead cookie", R"({"action":"PROCESS","data":{"page":30}})", "nope", 401, "Not Authorized"},
      {"malformed body", "{", cookie, 500, R"("code":500)"},
      {"lower-case kind", R"({"action":"process","data":{"page":30}})", cookie, 500, "Unknown action type"},
      {"no data", R"({"action":"PROCESS"})", cookie, 500, R"("code":500)"},
      {"data of the wrong type", R"({"action":"PROCESS","data":{"page":30,"request":1}})", cookie, 500,
       "cannot unmarshal number"},
      {"unknown page", R"({"action":"PROCESS","data":{"page":999}})", cookie, 500, "no rows in result set"},
      {"unknown region", R"({"action":"REFRESH","data":{"page":30,"id":"nope"}})", cookie, 500,
       "no rows in result set"},
      {"anonymous on a page that is not public", R"({"action":"REFRESH","data":{"page":11,"id":"x"}})", cookie, 401,
       R"("title":"Not Authorized")"},
      {"region refused by its scheme", R"({"action":"REFRESH","data":{"page":30,"id":"hidden"}})", cookie, 500,
       "No entry"},
      {"region under a refused parent", R"({"action":"TABLE_ACTION","data":{"page":30,"id":"inner",
        "operation":"SORT","column":"A","value":"asc"}})", cookie, 500, "No entry"},
      {"region whose condition fails", R"({"action":"REFRESH","data":{"page":30,"id":"off"}})", cookie, 500,
       "Region off is not shown"},
      {"protected item changed", R"({"action":"PROCESS","data":{"page":30,"items":{"P30_ID":"8","P30_NAME":"a"}}})",
       cookie, 500, "Session state protection violation"},
      {"protected item in lower case", R"({"action":"PROCESS","data":{"page":30,"items":{"p30_id":"8"}}})", cookie,
       500, "Session state protection violation"},
      {"unknown table operation", R"({"action":"TABLE_ACTION","data":{"page":30,"id":"w","operation":"DROP"}})",
       cookie, 500, "Unsuported operation"},
      {"offset that is no integer",
       R"({"action":"TABLE_ACTION","data":{"page":30,"id":"w","operation":"PAGINATE","value":"1.5"}})", cookie, 500,
       "Offset must be an integer"},
      {"grid without a grid", R"({"action":"GRID","data":{"regionID":"10000000-0000-4000-8000-000000000030"}})",
       cookie, 500, "the data grid is not available in this server"},
      {"grid region refused", R"({"action":"GRID","data":{"regionID":"10000000-0000-4000-8000-000000000032"}})",
       cookie, 500, "No entry"},
      {"report action without a report", R"({"action":"REPORT_ACTION","data":{"page":30,"id":"w"}})", cookie, 500,
       "the interactive report is not available in this server"},
      {"condition delete without a report", R"({"action":"DELETE_TA","data":{"page":30,"id":"w","uid":"u"}})",
       cookie, 500, "the interactive report is not available in this server"},
  };
  // EXPECT and not ASSERT is enough here, since no case builds on the outcome of another and the
  // rest can still run.
  for (const Case& c : cases) {
    Response resp = CallAction(c.body, c.cookie);
    EXPECT_EQ(resp.status, c.status) << c.name << ": " << resp.body;
    EXPECT_NE(resp.body.find(c.body_has), std::string::npos) << c.name << ": " << resp.body;
  }
  // No refused PROCESS action may leave a row in t, not even one that was refused only after its
  // items were read.
  EXPECT_EQ(InDs("select count(*) from t"), "0");
  // One refused case sends P30_NAME "a" beside the changed P30_ID. The plain item must not be
  // saved when the protected one is refused, so the request's items are kept together or not at
  // all.
  EXPECT_EQ(Value(cookie, "P30_NAME"), "<none>");
  // The unknown operation and the offset "1.5" were both aimed at "w", so a state written before
  // the operation was checked would show up here.
  EXPECT_EQ(TableState(cookie), "<none>");
}

TEST_F(CallActionTest, Process) {
  const std::string cookie = Visit();
  // The value is put straight into the repository, as a request could not change a protected item
  // to it. With "7" stored, sending "7" back is no change and passes, while in Refusals "8" is
  // refused with nothing stored.
  Query("insert into app.t_session_values (id_session, item_name, item_value) values ($1, 'P30_ID', '7')",
        {SessionId(cookie)});
  // Page 31 has no process, and its answer is an empty text rather than null. The second case also
  // sends the item's name in lower case, and the process still finds it as P30_NAME.
  struct Case {
    const char* name;
    std::string body;
    std::string data;
  } cases[] = {
      {"no process sets RESPONSE", R"({"action":"PROCESS","data":{"page":31}})", R"("data":"")"},
      {"page as a number, protected value unchanged",
       R"({"action":"PROCESS","data":{"page":30,"request":"GO","items":{"P30_ID":"7","p30_name":"ann"}}})",
       R"("data":"hi ann")"},
      {"page as a text", R"({"action":"PROCESS","data":{"page":"30","items":{"P30_NAME":"bo"}}})",
       R"("data":"hi bo")"},
  };
  for (const Case& c : cases) {
    Response resp = CallAction(c.body, cookie);
    EXPECT_EQ(resp.status, 200) << c.name << ": " << resp.body;
    EXPECT_NE(resp.body.find(c.data), std::string::npos) << c.name << ": " << resp.body;
  }
  // The later action overwrites the item's session value, so "ann" is gone and "bo" is left.
  EXPECT_EQ(Value(cookie, "P30_NAME"), "bo");
  // Table t keeps a row per greeting, so "ann,bo" shows that both actions were committed and that
  // the process ran once in each; a second run would repeat a name. The order by makes the joined
  // text independent of the row order.
  EXPECT_EQ(InDs("select string_agg(v, ',' order by v) from t"), "ann,bo");
}

// A wrapper region has nothing to render, which leaves the stored state as the only effect to
// check.
TEST_F(CallActionTest, TableState) {
  const std::string cookie = Visit();
  // The value goes into the body unquoted, so a step must write it as JSON: "desc" with its quotes
  // is a text, 20 without them a number. The doubled braces are literal ones for fmt.
  auto table = [&](const std::string& operation, const std::string& column, const std::string& value) {
    return CallAction(fmt::format(R"({{"action":"TABLE_ACTION","data":{{"page":30,"id":"w","operation":"{}",
                              "column":"{}","value":{}}}}})",
                           operation, column, value),
               cookie);
  };
  // The steps build on each other in one session. The first stores the sort "NAME:desc", the
  // following ones change only the offset, and the last finds that sort still there. On the way -5
  // is stored as "0", not refused.
  struct Step {
    const char* name;
    std::string operation, column, value;
    std::string state_has;
  } steps[] = {
      {"sort", "SORT", "NAME", R"("desc")", R"("sort"=>"NAME:desc")"},
      {"page", "PAGINATE", "", "20", R"("pagination"=>"20")"},
      {"page as a text", "PAGINATE", "", R"("30")", R"("pagination"=>"30")"},
      {"negative offset", "PAGINATE", "", "-5", R"("pagination"=>"0")"},
      {"sort kept across pages", "PAGINATE", "", "10", R"("sort"=>"NAME:desc")"},
  };
  for (const Step& s : steps) {
    Response resp = table(s.operation, s.column, s.value);
    EXPECT_EQ(resp.status, 200) << s.name << ": " << resp.body;
    EXPECT_NE(resp.body.find(R"("data":null)"), std::string::npos) << s.name << ": a container renders nothing";
    // Read by a query of its own after the answer has come back, so it sees the state that was
    // committed.
    EXPECT_NE(TableState(cookie).find(s.state_has), std::string::npos) << s.name << ": " << TableState(cookie);
  }
}

TEST_F(CallActionTest, RefreshAndLists) {
  const std::string cookie = Visit();
  // An item that is not on the page is no error for a list or a search: the answer is 200 with
  // null data, whereas an unknown region in Refusals ends in 500.
  struct Case {
    const char* name;
    std::string body;
    std::string data;
  } cases[] = {
      {"refresh of a container", R"({"action":"REFRESH","data":{"page":30,"id":"w","items":{"P30_NAME":"x"}}})",
       R"("data":null)"},
      {"list of an item not on the page", R"({"action":"REFRESH_LIST","data":{"page":30,"id":"P10_NONE"}})",
       R"("data":null)"},
      {"search of an item not on the page", R"({"action":"SEARCH","data":{"page":30,"itemName":"NONE","value":"a"}})",
       R"("data":null)"},
  };
  for (const Case& c : cases) {
    Response resp = CallAction(c.body, cookie);
    EXPECT_EQ(resp.status, 200) << c.name << ": " << resp.body;
    EXPECT_NE(resp.body.find(c.data), std::string::npos) << c.name << ": " << resp.body;
  }
  // Only the first case sends items. Its "x" is saved although the container renders nothing, and
  // the two later actions leave it alone.
  EXPECT_EQ(Value(cookie, "P30_NAME"), "x");
}

// Eleven records with a page size of 10 are the smallest set that has a second page, so the edges
// of the paging show with one record more or less.
TEST_F(CallActionTest, TablePaging) {
  const std::string cookie = Visit();
  // The rest is spliced in right after the region's id, so a step that adds fields must start it
  // with a comma.
  auto act = [&](const std::string& kind, const std::string& rest) {
    return CallAction(fmt::format(R"({{"action":"{}","data":{{"page":30,"id":"tbl"{}}}}})", kind, rest), cookie);
  };
  // The offset is kept in the session, so the order matters. Offset 5 shows records 6 to 11, six
  // rows with no next page; the previous page would start at 5 - 10 = -5 and is given as 0. A
  // refresh with "rp" false stays there, and with "rp" true it returns to record 1. In the last
  // step P30_NAME "99" matches no record, so the current range is empty too.
  struct Step {
    const char* name;
    std::string kind, rest;
    std::string paging;
    size_t rows;
  } steps[] = {
      {"first page: limit + 1 rows", "REFRESH", "", "10/-/1 - 10", 10},
      {"offset 5 with page size 10", "TABLE_ACTION", R"(,"operation":"PAGINATE","value":5)", "-/0/6 - 11", 6},
      {"refresh keeping the page", "REFRESH", R"(,"options":{"rp":false})", "-/0/6 - 11", 6},
      {"refresh back to the first page", "REFRESH", R"(,"options":{"rp":true})", "10/-/1 - 10", 10},
      {"negative offset", "TABLE_ACTION", R"(,"operation":"PAGINATE","value":-3)", "10/-/1 - 10", 10},
      {"offset 10", "TABLE_ACTION", R"(,"operation":"PAGINATE","value":"10")", "-/0/11 - 11", 1},
      {"no records", "REFRESH", R"(,"items":{"P30_NAME":"99"})", "-/-/", 0},
  };
  for (const Step& s : steps) {
    Response resp = act(s.kind, s.rest);
    // A failed step would leave a different offset for the next ones, so the test stops here
    // instead of reporting errors that merely follow from the first.
    ASSERT_EQ(resp.status, 200) << s.name << ": " << resp.body;
    Shown t = ShowTable(resp.body);
    EXPECT_EQ(t.paging, s.paging) << s.name << ": " << resp.body;
    // ShowTable puts a line break between rows, not after the last one, hence the + 1; an empty
    // text means no row and must not count as one.
    size_t rows = t.rows.empty() ? 0 : std::count(t.rows.begin(), t.rows.end(), '\n') + 1;
    EXPECT_EQ(rows, s.rows) << s.name << ": " << t.rows;
  }
}

TEST_F(CallActionTest, TableCells) {
  const std::string cookie = Visit();
  // The ids are compared as numbers: sorted as texts in descending order, "9" would come first and
  // record 11 would not lead the page.
  Response sorted = CallAction(R"({"action":"TABLE_ACTION","data":{"page":30,"id":"tbl","operation":"SORT",
                           "column":"ID","value":"desc"}})",
                        cookie);
  ASSERT_EQ(sorted.status, 200) << sorted.body;
  // In the first row the third cell shows both sides of the column's format: the <i> tags of the
  // format stay markup, while the #NAME# put between them is escaped like the plain cell beside
  // it.
  Shown t = ShowTable(sorted.body);
  // Record 11 first: its markup and substitution string are text, and its
  // script link is dropped.
  EXPECT_EQ(t.rows.substr(0, t.rows.find('\n')),
            "11|&lt;b&gt;&amp;SESSION.&lt;/b&gt;|<i>&lt;b&gt;&amp;SESSION.&lt;/b&gt;</i>")
      << sorted.body;
  EXPECT_EQ(t.links.find("javascript"), std::string::npos) << t.links;
  // Records 10 down to 2 share the page and have ordinary links, so this proves that links are
  // rendered at all; without it the check for the script link would also pass on a table with
  // none.
  EXPECT_NE(t.links.find("/content/2"), std::string::npos) << t.links;
  // The heading must report the order that was applied.
  EXPECT_NE(sorted.body.find(R"("name":"ID","order":"desc")"), std::string::npos) << sorted.body;

  Response colval = CallAction(R"({"action":"REFRESH","data":{"page":30,"id":"cv"}})", cookie);
  ASSERT_EQ(colval.status, 200) << colval.body;
  Shown c = ShowTable(colval.body);
  // In this layout a visible column becomes a row of heading and value. ID is hidden and gets no
  // row, yet its value is still available to the format "#ID#: #NAME#", which turns record 1 into
  // "1: v1".
  EXPECT_EQ(c.rows, "Name|1: v1\nName|2: v2") << colval.body;
  // Two of the three records fit the page, so the next one starts at offset 2.
  EXPECT_EQ(c.paging, "2/-/1 - 2") << colval.body;
}

// A data grid that answers fixed rows, and whose rows fail validation
// after it has written to the repository.
class FakeGrid : public action::GridActions {
 public:
  common::Result<common::json::RawJson> SetReportSettings(const RequestScope&, std::string_view, session::Session&,
                                                          common::pg::Executor&,
                                                          const common::json::RawJson& report) override {
    return report;
  }
  // Puts its arguments into the answer, so the test can see that the report id and the two row
  // numbers of "fetchData" arrive here unchanged.
  common::Result<common::json::RawJson> AjaxFetchData(const RequestScope&, const action::GridRegionData& data,
                                                      int64_t first_row, int64_t max_rows, bool, session::Session&,
                                                      common::pg::Executor&) override {
    return common::json::RawJson{fmt::format(R"({{"values":[["{}"]],"firstRow":{},"maxRows":{}}})",
                                             data.report_id, first_row, max_rows)};
  }
  // Writes first and fails afterwards, on purpose: the write goes through the executor the action
  // passed in, so it has to vanish when the action is rolled back.
  common::Status InitMetaData(const RequestScope& rq, const action::GridRegionData& data, session::Session& session,
                              common::pg::Executor& xdb) override {
    // If the insert itself fails, that error is returned in place of the validation error, and the
    // test would miss the "bad row" it expects.
    RETURN_IF_ERROR(xdb.Exec(rq.ctx,
                             "insert into app.t_session_values (id_session, item_name, item_value) "
                             "values ($1, 'GRID_SEEN', $2)",
                             {std::to_string(*session.id), std::to_string(data.values.size())}));
    validation::ValidationResult failed;
    failed.message = "bad row";
    failed.region_id = data.region_id;
    // The failure travels as an error that carries validation results, which the handler answers
    // with 400 and the message as title instead of a plain 500.
    return common::Err(validation::MakeValidationErrors({failed}));
  }
  common::Result<common::json::RawJson> AjaxExecuteProcesses(const RequestScope&, const action::GridRegionData&,
                                                             session::Session&, common::pg::Executor&) override {
    // Reaching this is a failure in itself: the error would replace the "bad row" answer and so
    // break the test.
    return common::Err("grid processes ran after failed validations");
  }
  common::Result<common::json::RawJson> SaveReportSettings(const RequestScope&, std::string_view, session::Session&,
                                                           common::pg::Executor&,
                                                           const common::json::RawJson&) override {
    return common::json::RawJson{"[]"};
  }
};

TEST_F(CallActionTest, GridThroughItsUnit) {
  // Has to come before the first GRID request; in Refusals, where no grid is installed, the same
  // action answers that the data grid is not available.
  action::InstallGridActions(runtime_, std::make_shared<FakeGrid>());
  const std::string cookie = Visit();
  // The first case sends neither "fetchData" nor "setData", so the answer holds the region's id
  // alone, but its item "g" is saved. The last sends "h" along with rows that fail.
  struct Case {
    const char* name;
    std::string data;
    int status;
    std::string body_has;
  } cases[] = {
      {"nothing but items", R"({"regionID":"10000000-0000-4000-8000-000000000030","items":{"P30_NAME":"g"}})", 200,
       R"("data":{"regionID":"10000000-0000-4000-8000-000000000030"})"},
      {"rows fetched", R"({"regionID":"10000000-0000-4000-8000-000000000030","reportID":"r1",
        "fetchData":{"firstRow":5,"maxRows":10}})", 200,
       R"("reportID":"r1","fetchData":{"values":[["r1"]],"firstRow":5,"maxRows":10})"},
      {"rows failing validation", R"({"regionID":"10000000-0000-4000-8000-000000000030","items":{"P30_NAME":"h"},
        "setData":{"values":[[1,{}]]}})", 400, R"("title":"bad row")"},
  };
  for (const Case& c : cases) {
    Response resp = CallAction(R"({"action":"GRID","data":)" + c.data + "}", cookie);
    EXPECT_EQ(resp.status, c.status) << c.name << ": " << resp.body;
    EXPECT_NE(resp.body.find(c.body_has), std::string::npos) << c.name << ": " << resp.body;
  }
  // "g" comes from the first case; the "h" of the failed one was rolled back with its action.
  EXPECT_EQ(Value(cookie, "P30_NAME"), "g") << "nothing of the failed action is kept";
  // The fake inserted this value before it failed, so its absence shows that the grid worked
  // inside the action's transaction.
  EXPECT_EQ(Value(cookie, "GRID_SEEN"), "<none>");
}

}  // namespace
}  // namespace muro::service
