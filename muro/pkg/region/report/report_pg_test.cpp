// The interactive report end to end at POST /muro/callAction: rendering
// (REFRESH), every REPORT_ACTION and DELETE_TA, for two signed-in users on a
// report over a data-source table.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "common/json/json.h"
#include "common/json/value.h"
#include "muro/pkg/action/action.h"
#include "muro/pkg/region/report/actions.h"
#include "muro/testing/handler_test.h"

namespace muro::region::report {
namespace {

using common::json::Value;

// These ids repeat literals in kReportRows below; a change has to be made in both places. This one
// is the default template, which has no owner.
constexpr const char* kDefault = "40000000-0000-4000-8000-0000000000a1";
constexpr const char* kAlicePrivate = "40000000-0000-4000-8000-0000000000a2";
// Public and owned by CAROL, who never signs in here, so both test users see it as someone else's.
constexpr const char* kShared = "40000000-0000-4000-8000-0000000000a3";
// Used to show that ALICE can neither list nor open a private template of BOB.
constexpr const char* kBobPrivate = "40000000-0000-4000-8000-0000000000a4";
// The two active highlights of the default template. The third, inactive one ends in b3 and is
// written out where the document is compared.
constexpr const char* kRowHighlight = "41000000-0000-4000-8000-0000000000b1";
constexpr const char* kNameHighlight = "41000000-0000-4000-8000-0000000000b2";

// Page 50 (public) with the item P50_X and the report "rep" over the table
// emp: page size 2, STANDART, sorted by ID. The default template shows ID,
// ENAME and URL, colours rows with SAL over 150 (ROW) and Ann's name cell
// (COLUMN), and has an inactive highlight. ALICE and BOB each own a private
// template; "Shared" is public. Public templates need scheme 9 when the
// test sets it.
constexpr const char* kReportRows = R"(
insert into app.t_authorization_schemes (id, name, id_source, schema_type) values (9, 'never', ${SOURCE}, 'NEVER');
insert into page.t_pages (id, page_num, page_name, page_mode, is_public)
values ('00000000-0000-4000-8000-000000000050', 50, 'Report', 'NORMAL', true);
insert into item.t_page_items (id, id_page, name, type, protected, seq, id_source)
values ('20000000-0000-4000-8000-000000000050', '00000000-0000-4000-8000-000000000050', 'P50_X', 'TEXT', false, 1,
        ${SOURCE});
insert into region.t_regions (id, id_page, position, seq, static_id, comp_type, col_span, show_header, start_new_row,
                              id_source, source_text, source_type, source_input, generic_columns)
values ('10000000-0000-4000-8000-000000000050', '00000000-0000-4000-8000-000000000050', 'body', 1, 'rep', 'REPORT',
        12, false, false, ${SOURCE},
        'select id as "ID", ename as "ENAME", sal as "SAL", url as "URL" from emp '
        'where $1::text is null or $2::text is null', 'SQL', '{P50_X,P50_NONE}',
        false);
insert into cmp.t_report (id, id_page, row_limit, appearance, enable_download, download_formats, enable_save_report,
                          enable_save_public_report, first_column_width, no_data_message)
values ('10000000-0000-4000-8000-000000000050', '00000000-0000-4000-8000-000000000050', 2, 'STANDART', true,
        '{CSV,XLSX}', true, true, '30%', 'Nothing');
insert into cmp.t_report_columns (id_region, column_alias, column_heading, column_type, column_link, query_column_id,
                                  sortable, searchable, align, column_formating, link_title, link_target, data_type)
values ('10000000-0000-4000-8000-000000000050', 'ID', 'Id', null, null, 1, true, false, 'right', null, null, null,
        'NUMBER'),
       ('10000000-0000-4000-8000-000000000050', 'ENAME', 'Name', null, null, 2, true, true, 'left', null, null, null,
        'STRING'),
       ('10000000-0000-4000-8000-000000000050', 'SAL', 'Salary', null, null, 3, true, false, 'right', null, null,
        null, 'NUMBER'),
       ('10000000-0000-4000-8000-000000000050', 'URL', 'Link', 'LINK', '#URL#', 4, false, false, 'left',
        '<i>#ENAME#</i>', 'Open #ID#', '_blank', 'STRING');
insert into cmp.t_saved_reports (id, id_region, id_page, app_user, report_name, report_seq, is_private, is_default,
                                 report_columns, sort_column, sort_order)
values ('40000000-0000-4000-8000-0000000000a1', '10000000-0000-4000-8000-000000000050',
        '00000000-0000-4000-8000-000000000050', null, 'Default', 1, false, true, '{ID,ENAME,URL}', 'ID', 'asc'),
       ('40000000-0000-4000-8000-0000000000a2', '10000000-0000-4000-8000-000000000050',
        '00000000-0000-4000-8000-000000000050', 'ALICE', 'Mine', 2, true, false, '{ENAME}', null, null),
       ('40000000-0000-4000-8000-0000000000a3', '10000000-0000-4000-8000-000000000050',
        '00000000-0000-4000-8000-000000000050', 'CAROL', 'Shared', 3, false, false, '{ID}', null, null),
       ('40000000-0000-4000-8000-0000000000a4', '10000000-0000-4000-8000-000000000050',
        '00000000-0000-4000-8000-000000000050', 'BOB', 'Bobs', 4, true, false, '{SAL}', null, null);
insert into cmp.t_report_conditions (id, id_report, name, column_name, condition_type, operator, value1,
                                     highlight_type, bg_color, font_color, active, highlight_seq)
values ('41000000-0000-4000-8000-0000000000b1', '40000000-0000-4000-8000-0000000000a1', 'Rich', 'SAL', 'HIGHLIGHT',
        'MORE', '150', 'ROW', '#f00', '#fff', true, 1),
       ('41000000-0000-4000-8000-0000000000b2', '40000000-0000-4000-8000-0000000000a1', 'Ann', 'ENAME', 'HIGHLIGHT',
        'EQUAL', 'Ann', 'COLUMN', '#0f0', null, true, 2),
       ('41000000-0000-4000-8000-0000000000b3', '40000000-0000-4000-8000-0000000000a1', 'Off', 'SAL', 'HIGHLIGHT',
        'MORE', '0', 'ROW', '#00f', null, false, 3);
)";

// The report in short.
struct Shown {
  // Also carries the failure marker when the answer is no JSON or has no data, so that a
  // comparison shows what came back.
  std::string template_id;
  // A coloured cell adds "{bg}" right after its text. Lines are joined without a final newline.
  std::string rows;     // "cell|cell" per row, "[bg]" for a coloured row, one a line
  std::string paging;   // "next/prev/current", "-" for a missing key
  std::string head;     // header names, with ":order" when sorted
  std::string templates;  // "name*" for the current one, space separated
  std::string conditions;  // "action:name" per condition
};

// Reads one key as text in a form that keeps the cases apart: "-" for a missing key or object,
// "null" for a JSON null, a string as it is, and other values as their JSON, such as "true".
std::string TextAt(const Value* v, const char* key) {
  const Value* f = v == nullptr ? nullptr : v->Find(key);
  if (f == nullptr) return "-";
  if (f->GetString() != nullptr) return *f->GetString();
  if (f->is_null()) return "null";
  return common::json::Encode(*f).value_or("?");
}

// Condenses a response so that a test can compare a page with one short string per aspect. It
// raises no test failure itself; sections left out of the JSON stay empty.
Shown Show(const std::string& body) {
  Shown out;
  auto v = common::json::Parse(body);
  if (!v) return {"<no JSON>", {}, {}, {}, {}, {}};
  const Value* data = v->Find("data");
  if (data == nullptr || data->is_null()) return {"<no data> " + body, {}, {}, {}, {}, {}};
  out.template_id = TextAt(data, "templateID");
  if (const Value* rows = data->Find("body"); rows != nullptr && rows->GetArray() != nullptr) {
    for (const Value& row : *rows->GetArray()) {
      if (!out.rows.empty()) out.rows += "\n";
      std::string line;
      for (const Value& cell : *row.Find("cells")->GetArray()) {
        if (!line.empty()) line += "|";
        line += TextAt(&cell, "text");
        // Cells always carry the key, with null for no colour, hence the comparison with "null"
        // and not with "-".
        if (std::string bg = TextAt(&cell, "backgroundColor"); bg != "null") line += "{" + bg + "}";
      }
      if (std::string bg = TextAt(&row, "backgroundColor"); bg != "null") line += " [" + bg + "]";
      out.rows += line;
    }
  }
  const Value* p = data->Find("pagination");
  // With no pagination object at all this gives "-/-/-", since TextAt accepts a null pointer.
  out.paging = TextAt(p, "next") + "/" + TextAt(p, "prev") + "/" + TextAt(p, "current");
  if (const Value* head = data->Find("head"); head != nullptr && head->GetArray() != nullptr) {
    for (const Value& h : *head->GetArray()) {
      if (!out.head.empty()) out.head += " ";
      out.head += TextAt(&h, "name");
      // The key is left out of the JSON when the order is empty, so its presence alone marks a
      // sorted column.
      if (h.Find("order") != nullptr) out.head += ":" + TextAt(&h, "order");
    }
  }
  if (const Value* list = data->Find("templates"); list != nullptr && list->GetArray() != nullptr) {
    // Defaults, then private, then public templates; by name in a group,
    // since the database returns a group in no fixed order.
    std::vector<std::pair<int, std::string>> names;
    for (const Value& t : *list->GetArray()) {
      // Default is tested first because a default template is also reported as public and would
      // otherwise fall into the last group.
      const int group = TextAt(&t, "default") == "true" ? 0 : TextAt(&t, "public") == "false" ? 1 : 2;
      std::string name = TextAt(&t, "name");
      // The star is added before sorting and takes part in it: within a group "Default" comes
      // before "Default*".
      if (TextAt(&t, "current") == "true") name += "*";
      names.emplace_back(group, name);
    }
    // Has to run before the sort, which would hide a wrong group order. The marker spoils the
    // name, so the caller's string comparison fails and shows it.
    for (size_t i = 1; i < names.size(); ++i) {
      if (names[i].first < names[i - 1].first) names[i].second += "<out of group order>";
    }
    std::stable_sort(names.begin(), names.end());
    for (const auto& [group, name] : names) out.templates += (out.templates.empty() ? "" : " ") + name;
  }
  if (const Value* list = data->Find("conditions"); list != nullptr && list->GetArray() != nullptr) {
    for (const Value& c : *list->GetArray()) {
      if (!out.conditions.empty()) out.conditions += " ";
      out.conditions += TextAt(&c, "action") + ":" + TextAt(&c, "name");
    }
  }
  return out;
}

// Prepares the report on page 50 and its data table for each test and signs in two users. Act
// posts one action as a user; Change and Refresh build on it for the two common kinds. Each test
// gets responses through the real handler, so the settings, actions, query and JSON are covered
// together.
class ReportTest : public muro::testing::HandlerTest {
 protected:
  void SetUp() override {
    HandlerTest::SetUp();
    // A skip or a fatal failure in the base only returns from its own SetUp, so it must be tested
    // here before the database is used.
    if (IsSkipped() || HasFatalFailure()) return;
    action::InstallReportActions(runtime_, std::make_shared<Actions>());
    ExecWithSource(kReportRows);
    // The report's data is in the data source database, reached over its own connection, apart
    // from the metadata inserted above.
    auto ds = common::testing::PgConnection::Open(Ds1());
    ASSERT_NE(ds, nullptr);
    // Five rows at page size 2 make pages of 2, 2 and 1. Salaries above 150 (ids 2, 3 and 5) set
    // off the row highlight; id 3 holds markup, a substitution string and a script link, and id 4
    // a relative link.
    auto r = ds->ExecScript(R"(
        create table emp (id int, ename text, sal int, url text);
        insert into emp values (1, 'Ann', 100, '/content/1'), (2, 'Bob', 200, 'https://x.org/2'),
          (3, '<b>&SESSION.</b>', 300, 'javascript:alert(1)'), (4, 'Dan', 50, 'rel/4'),
          (5, 'Eve', 400, '/content/5');)");
    ASSERT_TRUE(r.ok()) << r.error();
    alice_ = SignIn("ALICE");
    bob_ = SignIn("BOB");
  }

  // Returns the session created for the user, which the requests then pass as their cookie.
  std::string SignIn(const std::string& user) {
    return Query("select app.f_create_session($1, 'CUSTOM')", {user}).value(0, 0);
  }

  // `rest` is pasted in straight after the region id, so it is either empty or starts with a
  // comma, and it must already be valid JSON members.
  Response Act(const std::string& kind, const std::string& rest, const std::string& cookie) {
    Request req;
    req.method = "POST";
    req.target = "/muro/callAction";
    req.headers.Set("Content-Type", "application/json");
    req.body = common::http::Body(fmt::format(R"({{"action":"{}","data":{{"page":50,"id":"rep"{}}}}})", kind, rest));
    return Serve(req, cookie);
  }

  // A REPORT_ACTION on template `tmpl`.
  Response Change(const std::string& tmpl, const std::string& rest, const std::string& cookie) {
    // The template id is pasted in without JSON escaping; one test uses that to send an id that is
    // no uuid.
    return Act("REPORT_ACTION", fmt::format(R"(,"templateID":"{}"{})", tmpl, rest), cookie);
  }

  // By default the "rp" option is sent as false, which keeps the current page; with `reset` the
  // option is left out and the report returns to its first page.
  Shown Refresh(const std::string& cookie, bool reset = false) {
    Response resp = Act("REFRESH", reset ? "" : R"(,"options":{"rp":false})", cookie);
    // An EXPECT, because gtest's ASSERT macros need a function returning void; after a failure
    // Show still returns a marker or a partial summary.
    EXPECT_EQ(resp.status, 200) << resp.body;
    return Show(resp.body);
  }

  std::string alice_, bob_;
};

// Compares the whole data object as one string, so the order of the JSON fields, the nulls and the
// omitted keys are all fixed here.
TEST_F(ReportTest, RendersTheDocument) {
  Response resp = Act("REFRESH", "", alice_);
  ASSERT_EQ(resp.status, 200) << resp.body;
  // The first page has no "prev". The width stays empty although 30% is stored, as only "COLVAL"
  // uses it, and P50_NONE is missing from the items because the page has no such item. XLSX is an
  // offered format but has no link yet.
  const std::string expected = fmt::format(
      R"({{"pagination":{{"next":"2","current":"1 - 2"}},"templateID":"{0}",)"
      R"("conditions":[)"
      R"({{"name":"Rich","uid":"{1}","active":true,"column":"SAL","operator":"MORE","value1":"150","value2":null,)"
      R"("hlType":"ROW","bgColor":"#f00","fontColor":"#fff","sequence":1,"action":"HIGHLIGHT"}},)"
      R"({{"name":"Ann","uid":"{2}","active":true,"column":"ENAME","operator":"EQUAL","value1":"Ann","value2":null,)"
      R"("hlType":"COLUMN","bgColor":"#0f0","fontColor":null,"sequence":2,"action":"HIGHLIGHT"}},)"
      R"({{"name":"Off","uid":"41000000-0000-4000-8000-0000000000b3","active":false,"column":"SAL","operator":"MORE",)"
      R"("value1":"0","value2":null,"hlType":"ROW","bgColor":"#00f","fontColor":null,"sequence":3,)"
      R"("action":"HIGHLIGHT"}}],)"
      R"("options":{{"appearance":"STANDART","enableSearch":true,"enablePagination":true,"enableHeading":true,)"
      R"("enableActions":true,"enableSaveTemplate":true,"enableSavePublicTemplate":true,"noDataMessage":"Nothing",)"
      R"("stripes":false,"hover":false,"cellPadding":false,"rowBorder":false,"headWrap":false,"cellWrap":false,)"
      R"("downloadLinks":{{"csv":"/muro/download?page=50\u0026request=rep_CSV\u0026process=REPORT_DOWNLOAD"}},)"
      R"("firstColumnWidth":"","columnSelector":{{"visible":[)"
      R"({{"columnName":"ID","displayName":"Id","type":"NUMBER"}},)"
      R"({{"columnName":"ENAME","displayName":"Name","type":"STRING"}},)"
      R"({{"columnName":"URL","displayName":"Link","type":"STRING"}}],)"
      R"("hidden":[{{"columnName":"SAL","displayName":"Salary","type":"NUMBER"}}]}}}},)"
      R"("items":["P50_X"],)"
      R"("head":[{{"text":"Id","name":"ID","order":"asc","searchable":false,"sortable":true}},)"
      R"({{"text":"Name","name":"ENAME","searchable":true,"sortable":true}},)"
      R"({{"text":"Link","name":"URL","searchable":false,"sortable":false}}],)"
      R"("templates":[{{"id":"{0}","name":"Default","sequence":1,"current":true,"public":true,"default":true}},)"
      R"({{"id":"{3}","name":"Mine","sequence":2,"current":false,"public":false,"default":false}},)"
      R"({{"id":"{4}","name":"Shared","sequence":3,"current":false,"public":true,"default":false}}],)"
      R"("body":[)"
      R"({{"backgroundColor":null,"fontColor":null,"cells":[)"
      R"({{"text":"1","align":"right","attributes":{{}},"backgroundColor":null,"fontColor":null}},)"
      R"({{"text":"Ann","align":"left","attributes":{{}},"backgroundColor":"#0f0","fontColor":null}},)"
      R"({{"text":"\u003ci\u003eAnn\u003c/i\u003e","href":"/content/1","align":"left",)"
      R"("attributes":{{"title":"Open 1","target":"_blank"}},"backgroundColor":null,"fontColor":null}}]}},)"
      R"({{"backgroundColor":"#f00","fontColor":"#fff","cells":[)"
      R"({{"text":"2","align":"right","attributes":{{}},"backgroundColor":null,"fontColor":null}},)"
      R"({{"text":"Bob","align":"left","attributes":{{}},"backgroundColor":null,"fontColor":null}},)"
      R"({{"text":"\u003ci\u003eBob\u003c/i\u003e","href":"https://x.org/2","align":"left",)"
      R"("attributes":{{"title":"Open 2","target":"_blank"}},"backgroundColor":null,"fontColor":null}}]}}]}})",
      kDefault, kRowHighlight, kNameHighlight, kAlicePrivate, kShared);
  // Searched with the "data" key in front, so the surrounding envelope is not compared.
  EXPECT_NE(resp.body.find(R"("data":)" + expected), std::string::npos) << resp.body;

  // The spreadsheet link needs a report server.
  Exec("update app.t_settings set value = 'http://reports:8080' where key = 'REPORT_SERVER'");
  // Nothing about the report has changed; setting the server alone makes the second link appear.
  Response with_server = Act("REFRESH", "", alice_);
  EXPECT_NE(with_server.body.find(R"("excel":"/muro/download?page=50\u0026request=rep_XLSX\u0026)"), std::string::npos)
      << with_server.body;
}

// Walks one session through a chain of changes. Each step starts from the state the steps before
// it left in ALICE's working copy, so the order of the table matters, and refused steps must leave
// that state alone.
TEST_F(ReportTest, PagingSortingAndColumns) {
  struct Step {
    const char* name;
    std::string kind, rest;
    int status;
    // For status 200 the last field is the beginning of the rows text, and an empty one accepts
    // any rows; otherwise it is a part of the error message.
    std::string paging, rows_or_error;
  } steps[] = {
      {"next page", "REPORT_ACTION", R"(,"action":"PAGINATE","value1":"2")", 200, "4/0/3 - 4", "3|"},
      {"refresh keeping the page", "REFRESH", R"(,"options":{"rp":false})", 200, "4/0/3 - 4", "3|"},
      {"last page: no next", "REPORT_ACTION", R"(,"action":"PAGINATE","value1":4)", 200, "-/2/5 - 5", "5|Eve"},
      {"negative offset refused", "REPORT_ACTION", R"(,"action":"PAGINATE","value1":-2)", 500, "",
       "Offset must be an integer of 0 or more"},
      {"offset that is no integer", "REPORT_ACTION", R"(,"action":"PAGINATE","value1":"1.5")", 500, "",
       "Offset must be an integer of 0 or more"},
      {"still the last page", "REFRESH", R"(,"options":{"rp":false})", 200, "-/2/5 - 5", "5|Eve"},
      {"refresh back to the first page", "REFRESH", "", 200, "2/-/1 - 2", "1|Ann"},
      {"sort descending", "REPORT_ACTION", R"(,"action":"SORT","column":"ID","value1":"desc")", 200, "2/-/1 - 2",
       "5|Eve"},
      {"unknown order refused", "REPORT_ACTION", R"(,"action":"SORT","column":"ID","value1":"desc; drop table emp")",
       500, "", "Sort order must be ASC or DESC"},
      {"sort column that is no column: unsorted", "REPORT_ACTION",
       R"j(,"action":"SORT","column":"id desc, (select 1)","value1":"ASC")j", 200, "2/-/1 - 2", ""},
      {"columns", "REPORT_ACTION", R"(,"action":"SET_COLUMNS","value1":["SAL","ENAME"])", 200, "2/-/1 - 2", ""},
      {"columns not a list", "REPORT_ACTION", R"(,"action":"SET_COLUMNS","value1":"SAL")", 500, "",
       "Value must be array of strings"},
      {"columns with a number", "REPORT_ACTION", R"(,"action":"SET_COLUMNS","value1":["SAL",1])", 500, "",
       "Value must be array of strings"},
  };
  for (const Step& s : steps) {
    // A refresh names no template and shows the session's current one, so only the changes get the
    // id added.
    const std::string rest = s.kind == "REPORT_ACTION" ? fmt::format(R"(,"templateID":"{}"{})", kDefault, s.rest)
                                                       : s.rest;
    Response resp = Act(s.kind, rest, alice_);
    // Stops the test at the first wrong status, because later steps build on this one.
    ASSERT_EQ(resp.status, s.status) << s.name << ": " << resp.body;
    if (s.status != 200) {
      EXPECT_NE(resp.body.find(s.rows_or_error), std::string::npos) << s.name << ": " << resp.body;
      continue;
    }
    Shown r = Show(resp.body);
    // With page size 2, offset 2 gives next 4, prev 0 and "3 - 4"; offset 4 finds one row, so
    // there is no next, prev is 2 and the text is "5 - 5".
    EXPECT_EQ(r.paging, s.paging) << s.name << ": " << resp.body;
    EXPECT_EQ(r.rows.substr(0, s.rows_or_error.size()), s.rows_or_error) << s.name << ": " << r.rows;
    // The working copy has an id of its own, but the answer must go on naming the template it came
    // from.
    EXPECT_EQ(r.template_id, kDefault) << s.name;
  }
  Shown last = Refresh(alice_);
  // The two refused column lists changed nothing. No name carries an order, since the last sort
  // named a text that is no column.
  EXPECT_EQ(last.head, "SAL ENAME");
  // Rich still colours the second row with 200 over 150; a salary of 100 does not reach it.
  EXPECT_EQ(last.rows, "100|Ann{#0f0}\n200|Bob [#f00]") << "the column list, no longer sorted";
  // One of the refused sort orders contained a drop statement; the table still has its five rows.
  EXPECT_EQ(ValueIn(Ds1(), "select count(*) from emp"), "5");
  // The template itself is unchanged: the changes went to the working copy.
  EXPECT_EQ(Query("select sort_column || ' ' || sort_order || ' ' || report_columns::text from cmp.t_saved_reports "
                  "where id = $1",
                  {kDefault})
                .value(0, 0),
            "ID asc {ID,ENAME,URL}");
}

// Covers how cell values are escaped, what a page without rows looks like, and the two appearances
// other than "STANDART". The reset in the middle removes the filter and the offset, so the later
// part starts from the template again.
TEST_F(ReportTest, CellsAndColval) {
  // Offset 2 brings the rows with ids 3 and 4 onto the page, the ones with markup and with a
  // relative link.
  ASSERT_EQ(Change(kDefault, R"(,"action":"PAGINATE","value1":2)", alice_).status, 200);
  Response resp = Act("REFRESH", R"(,"options":{"rp":false})", alice_);
  ASSERT_EQ(resp.status, 200);
  // Markup and a substitution string in data are text; the script link goes.
  EXPECT_EQ(Show(resp.body).rows.substr(0, Show(resp.body).rows.find('\n')),
            "3|&lt;b&gt;&amp;SESSION.&lt;/b&gt;|<i>&lt;b&gt;&amp;SESSION.&lt;/b&gt;</i> [#f00]");
  // Searches the whole body, so the script link may not turn up in an attribute or any other field
  // either.
  EXPECT_EQ(resp.body.find("javascript"), std::string::npos) << resp.body;
  EXPECT_NE(resp.body.find(R"("href":"rel/4")"), std::string::npos) << resp.body;

  // No rows on a later page: no body, an empty `current`, and `prev`.
  Response none = Change(kDefault, R"(,"action":"FILTER","operation":"I","column":"ENAME","operator":"EQUAL",)"
                                   R"("value1":"Nobody","active":true)",
                         alice_);
  ASSERT_EQ(none.status, 200) << none.body;
  // An empty body is left out of the JSON altogether, not sent as an empty list.
  EXPECT_EQ(none.body.find(R"("body")"), std::string::npos) << none.body;
  // The filter went back to offset 0, so there is no "prev" although the page before the change
  // was the second.
  EXPECT_NE(none.body.find(R"("pagination":{"current":""})"), std::string::npos) << none.body;
  ASSERT_EQ(Change(kDefault, R"(,"action":"PAGINATE","value1":2)", alice_).status, 200);
  // At offset 2 with no rows, "prev" is max(2 - 2, 0) = 0, "next" is missing and "current" is
  // empty.
  EXPECT_EQ(Refresh(alice_).paging, "-/0/");
  ASSERT_EQ(Change(kDefault, R"(,"action":"SET_TEMPLATE","operation":"R")", alice_).status, 200);

  Exec("update cmp.t_report set appearance = 'COLVAL'");
  Shown colval = Refresh(alice_, /*reset=*/true);
  // Counted in records: the body has six rows here, but the next offset is 2.
  EXPECT_EQ(colval.paging, "2/-/1 - 2");
  // Ann's colour is on her value and not on the label "Name"; the row colour of the second record
  // is on all three of its rows.
  EXPECT_EQ(colval.rows,
            "Id|1\nName|Ann{#0f0}\nLink|<i>Ann</i>\n"
            "Id|2 [#f00]\nName|Bob [#f00]\nLink|<i>Bob</i> [#f00]");
  // This appearance sends no header at all.
  EXPECT_EQ(colval.head, "");

  Exec("update cmp.t_report set appearance = 'GRID'");
  Response bad = Act("REFRESH", "", alice_);
  // The changed appearance is read afresh with the request and turns the whole answer into an
  // error, not into a page without a body.
  EXPECT_EQ(bad.status, 500);
  EXPECT_NE(bad.body.find("Unknown report appearance"), std::string::npos) << bad.body;
}

// Inserts, updates and deletes conditions in ALICE's working copy, then checks that refused
// requests change nothing and that neither the template nor BOB's view is touched.
TEST_F(ReportTest, Conditions) {
  // Takes the operation first and the kind second, the reverse of their order in the JSON it
  // writes.
  auto condition = [](const std::string& op, const std::string& kind, const std::string& rest) {
    return fmt::format(R"(,"action":"{}","operation":"{}"{})", kind, op, rest);
  };
  ASSERT_EQ(Change(kDefault, R"(,"action":"PAGINATE","value1":2)", alice_).status, 200);
  // A highlight keeps the page.
  Response hl = Change(kDefault,
                       condition("I", "HIGHLIGHT",
                                 R"(,"name":"Dan","column":"ENAME","operator":"EQUAL","value1":"Dan","hlType":"ROW",)"
                                 R"("bgColor":"#123","active":true,"sequence":4)"),
                       alice_);
  ASSERT_EQ(hl.status, 200) << hl.body;
  EXPECT_EQ(Show(hl.body).paging, "4/0/3 - 4");
  // Dan earns 50, below the 150 of the template's row highlight, so this colour can only come from
  // the new one.
  EXPECT_NE(Show(hl.body).rows.find("4|Dan|<i>Dan</i> [#123]"), std::string::npos) << Show(hl.body).rows;
  // A filter goes back to the first page.
  Response filter = Change(kDefault, condition("I", "FILTER", R"(,"name":"Big","column":"SAL","operator":"MORE",)"
                                                              R"("value1":150,"active":true)"),
                           alice_);
  ASSERT_EQ(filter.status, 200) << filter.body;
  Shown f = Show(filter.body);
  // Three salaries exceed 150 (200, 300 and 400), one more than fits on a page, so a next page
  // remains.
  EXPECT_EQ(f.paging, "2/-/1 - 2");
  // Filters are listed before highlights whatever the order of insertion, and the new highlight
  // with sequence 4 comes last.
  EXPECT_EQ(f.conditions, "FILTER:Big HIGHLIGHT:Rich HIGHLIGHT:Ann HIGHLIGHT:Off HIGHLIGHT:Dan");
  // Relies on that order: the filter is entry 0, and its id was given by the server.
  const std::string uid = *common::json::Parse(filter.body)->Find("data")->Find("conditions")->GetArray()->at(0)
                               .Find("uid")->GetString();
  Response updated = Change(kDefault, condition("U", "FILTER", fmt::format(R"(,"uid":"{}","name":"Huge","column":"SAL",)"
                                                                           R"("operator":"MORE","value1":"350")",
                                                                           uid)),
                            alice_);
  ASSERT_EQ(updated.status, 200) << updated.body;
  // Only 400 exceeds the new bound of 350. The insert sent its value as a JSON number and the
  // update as text; both are accepted.
  EXPECT_EQ(Show(updated.body).rows, "5|Eve|<i>Eve</i> [#f00]");
  // The template's highlight, by the id the browser was shown.
  Response removed = Change(kDefault, condition("D", "HIGHLIGHT", fmt::format(R"(,"uid":"{}")", kRowHighlight)),
                            alice_);
  ASSERT_EQ(removed.status, 200) << removed.body;
  // The same row stays, without its colour: the highlight is gone and the filter is not.
  EXPECT_EQ(Show(removed.body).rows, "5|Eve|<i>Eve</i>");
  EXPECT_EQ(Show(removed.body).conditions, "FILTER:Huge HIGHLIGHT:Ann HIGHLIGHT:Off HIGHLIGHT:Dan");

  struct Bad {
    const char* name;
    // Each `rest` is a full change request, and `error` is a part of the message expected with
    // status 500.
    std::string rest, error;
  } bad[] = {
      {"operation of two letters", condition("II", "FILTER", R"(,"column":"SAL","operator":"MORE","value1":"1")"),
       "Unsuported operation"},
      {"no operation", condition("", "FILTER", ""), "Unsuported operation"},
      {"unknown kind", condition("I", "DROP", R"(,"column":"SAL","operator":"MORE","value1":"1")"),
       "Unknown report action DROP"},
      {"value of the wrong kind", condition("I", "FILTER", R"(,"column":"SAL","operator":"MORE","value1":{"a":1})"),
       "Condition value must be a text, a number or null"},
  };
  // The requests run one after another on the same session; the check after the loop shows that
  // none of them left a trace.
  for (const Bad& b : bad) {
    Response resp = Change(kDefault, b.rest, alice_);
    EXPECT_EQ(resp.status, 500) << b.name << ": " << resp.body;
    EXPECT_NE(resp.body.find(b.error), std::string::npos) << b.name << ": " << resp.body;
  }
  EXPECT_EQ(Refresh(alice_).conditions, "FILTER:Huge HIGHLIGHT:Ann HIGHLIGHT:Off HIGHLIGHT:Dan");
  // The template keeps its conditions; BOB still sees them all.
  EXPECT_EQ(Query("select count(*) from cmp.t_report_conditions where id_report = $1", {kDefault}).value(0, 0), "3");
  // BOB's first refresh starts from the stored template, so he gets its three highlights and none
  // of ALICE's changes.
  EXPECT_EQ(Refresh(bob_).conditions, "HIGHLIGHT:Rich HIGHLIGHT:Ann HIGHLIGHT:Off");
}

// A condition can be deleted by two kinds of id: the template's own, while the session still shows
// the template, and the copy's, once a working copy exists. Both must affect this session's copy
// alone.
TEST_F(ReportTest, DeleteShownCondition) {
  // Shown from the template: the session's working copy loses it.
  Response first = Act("DELETE_TA", fmt::format(R"(,"uid":"{}")", kNameHighlight), alice_);
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(Show(first.body).conditions, "HIGHLIGHT:Rich HIGHLIGHT:Off");
  // The deletion has created a working copy, yet the id answered is still the template's.
  EXPECT_EQ(Show(first.body).template_id, kDefault);
  // Shown from the working copy, by the copy's own id.
  auto parsed = common::json::Parse(first.body);
  ASSERT_TRUE(parsed.has_value());
  // Ann's highlight is gone, so entry 0 is Rich as stored in the copy.
  const std::string copy_uid = *parsed->Find("data")->Find("conditions")->GetArray()->at(0).Find("uid")->GetString();
  // Conditions get new ids when they are copied, so an id taken from the template would not prove
  // the second case.
  EXPECT_NE(copy_uid, kRowHighlight);
  // BOB cannot reach ALICE's copy with that id.
  ASSERT_EQ(Act("DELETE_TA", fmt::format(R"(,"uid":"{}")", copy_uid), bob_).status, 200);
  // BOB's request was answered with 200 and simply found nothing of his to remove; ALICE's list is
  // the same as before.
  EXPECT_EQ(Refresh(alice_).conditions, "HIGHLIGHT:Rich HIGHLIGHT:Off");
  Response second = Act("DELETE_TA", fmt::format(R"(,"uid":"{}")", copy_uid), alice_);
  ASSERT_EQ(second.status, 200) << second.body;
  EXPECT_EQ(Show(second.body).conditions, "HIGHLIGHT:Off");
  EXPECT_EQ(Refresh(bob_).conditions, "HIGHLIGHT:Rich HIGHLIGHT:Ann HIGHLIGHT:Off");
  // The stored template keeps its three highlights through both deletions.
  EXPECT_EQ(Query("select count(*) from cmp.t_report_conditions where id_report = $1", {kDefault}).value(0, 0), "3");
}

// Follows the life of templates: choosing, saving as new, overwriting, publishing, resetting and
// deleting, with the rights each needs. The parts share one session and one database, so later
// expectations include the templates made earlier.
TEST_F(ReportTest, Templates) {
  // Sends every request as ALICE. The operations used are "I" to save, "D" to delete and "R" to
  // reset; `name` and `pub` are sent with all of them.
  auto set_template = [&](const std::string& tmpl, const std::string& op, const std::string& name, bool pub) {
    return Change(tmpl,
                  fmt::format(R"(,"action":"SET_TEMPLATE","operation":"{}","name":"{}","isPublic":{})", op, name,
                              pub ? "true" : "false"),
                  alice_);
  };
  // BOB sees the default, his own template and CAROL's public one, but not ALICE's "Mine".
  EXPECT_EQ(Refresh(bob_).templates, "Default* Bobs Shared");

  struct Step {
    const char* name;
    // A function and not a response, so that each request is sent when the loop reaches it and not
    // while the table is being built.
    std::function<Response()> act;
    int status;
    // The complete template list for status 200, otherwise a part of the error message. Another
    // user's template, a missing one and an id that is no uuid all give the same message.
    std::string templates_or_error;
    std::string template_name;  // the name of the templateID answered
  } steps[] = {
      {"change to the private template",
       [&] { return Change(kAlicePrivate, R"(,"action":"TEMPLATE_CHANGE")", alice_); }, 200,
       "Default Mine* Shared", "Mine"},
      {"another user's private template",
       [&] { return Change(kBobPrivate, R"(,"action":"TEMPLATE_CHANGE")", alice_); }, 500,
       "is not a template of this report for this user", ""},
      {"a template that does not exist",
       [&] { return Change("40000000-0000-4000-8000-0000000000ff", R"(,"action":"SORT","value1":"asc")", alice_); },
       500, "is not a template of this report for this user", ""},
      {"a template id that is no uuid",
       [&] { return Change("x'; drop", R"(,"action":"PAGINATE","value1":"2")", alice_); }, 500,
       "is not a template of this report for this user", ""},
      {"save with a new name: a new private template", [&] { return set_template(kAlicePrivate, "I", "Fresh", false); },
       200, "Default Fresh* Mine Shared", "Fresh"},
      {"save under the default's name: never over the default",
       [&] { return set_template(kDefault, "I", "Default", false); }, 200, "Default Default* Fresh Mine Shared",
       "Default"},
      {"another operation does nothing", [&] { return set_template(kDefault, "XX", "", false); }, 200,
       "Default Default* Fresh Mine Shared", "Default"},
  };
  std::map<std::string, std::string> id_of;
  for (const Step& s : steps) {
    Response resp = s.act();
    ASSERT_EQ(resp.status, s.status) << s.name << ": " << resp.body;
    if (s.status != 200) {
      EXPECT_NE(resp.body.find(s.templates_or_error), std::string::npos) << s.name << ": " << resp.body;
      continue;
    }
    Shown r = Show(resp.body);
    // After the save under the default's name the star is on the second "Default", the private
    // one. It stays there in the last step, although that request names the default template.
    EXPECT_EQ(r.templates, s.templates_or_error) << s.name;
    auto parsed = common::json::Parse(resp.body);
    ASSERT_TRUE(parsed.has_value());
    for (const common::json::Value& t : *parsed->Find("data")->Find("templates")->GetArray()) {
      // Finds the entry by id, since two templates may both be called "Default" and the name alone
      // would not tell them apart.
      if (*t.Find("id")->GetString() == r.template_id) {
        EXPECT_EQ(TextAt(&t, "name"), s.template_name) << s.name;
      }
    }
  }
  // Saving under the name "Default" made an ordinary private template; there is still a single
  // default.
  EXPECT_EQ(Query("select count(*) from cmp.t_saved_reports where is_default").value(0, 0), "1");

  // Overwrite: same name, same kind. The sort goes into the template, whose
  // id stays.
  ASSERT_EQ(Change(kAlicePrivate, R"(,"action":"SORT","column":"ENAME","value1":"DESC")", alice_).status, 200);
  // The name and the private kind both match ALICE's own template, so this overwrites instead of
  // creating another one.
  Response saved = set_template(kAlicePrivate, "I", "Mine", false);
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(Show(saved.body).template_id, kAlicePrivate);
  EXPECT_EQ(Query("select sort_column || ' ' || sort_order from cmp.t_saved_reports where id = $1", {kAlicePrivate})
                .value(0, 0),
            "ENAME DESC");
  // Public for a private template: a new public template.
  Response made_public = set_template(kAlicePrivate, "I", "Mine", true);
  ASSERT_EQ(made_public.status, 200) << made_public.body;
  // "Mine" now appears twice, once among the private templates and once, current, among the public
  // ones.
  EXPECT_EQ(Show(made_public.body).templates, "Default Default Fresh Mine Mine* Shared");

  // Reset throws the working copy's changes away.
  ASSERT_EQ(Change(kDefault, R"(,"action":"SORT","column":"ID","value1":"desc")", alice_).status, 200);
  // Shows that the descending sort took effect, so that the return to row 1 after the reset means
  // something.
  EXPECT_EQ(Refresh(alice_).rows.substr(0, 1), "5");
  Response reset = set_template(kDefault, "R", "", false);
  ASSERT_EQ(reset.status, 200) << reset.body;
  EXPECT_EQ(Show(reset.body).rows.substr(0, 1), "1");
  EXPECT_EQ(Show(reset.body).template_id, kDefault);

  // Deleting a public template needs the public right.
  Exec("update cmp.t_report set save_public_auth = 9");
  EXPECT_EQ(Refresh(alice_).templates.empty(), false);
  // Scheme 9 is of the type NEVER, so the right is denied although the region offers public
  // saving.
  Response refused = set_template(kShared, "D", "", false);
  EXPECT_EQ(refused.status, 500);
  EXPECT_NE(refused.body.find("You don't have permission to save public template"), std::string::npos)
      << refused.body;
  Exec("update cmp.t_report set enable_save_public_report = false");
  Response prohibited = set_template(kShared, "D", "", false);
  // The scheme still denies as well, but a region that does not offer public saving answers with
  // its own message.
  EXPECT_NE(prohibited.body.find("Saving public template is prohibited"), std::string::npos) << prohibited.body;
  // A private one needs no public right.
  Response mine = set_template(kAlicePrivate, "D", "", false);
  ASSERT_EQ(mine.status, 200) << mine.body;
  // The template is really removed from the table, while public saving is still switched off.
  EXPECT_EQ(Query("select count(*) from cmp.t_saved_reports where id = $1", {kAlicePrivate}).value(0, 0), "0");
  // Gives the public right back, with no scheme to ask, so that the same deletion of "Shared" now
  // succeeds.
  Exec("update cmp.t_report set enable_save_public_report = true, save_public_auth = null");
  Response shared = set_template(kShared, "D", "", false);
  ASSERT_EQ(shared.status, 200) << shared.body;
  EXPECT_EQ(Show(shared.body).templates.find("Shared"), std::string::npos);

  // Without the right to save, only a reset passes.
  Exec("update cmp.t_report set enable_save_report = null");
  // A null flag counts as no right to save. The check covers private templates too, as this
  // request asks for one.
  Response no_save = set_template(kDefault, "I", "Other", false);
  EXPECT_NE(no_save.body.find("You don't have permission to edit templates"), std::string::npos) << no_save.body;
  EXPECT_EQ(set_template(kDefault, "R", "", false).status, 200);
  // BOB never saw ALICE's private templates.
  EXPECT_EQ(Refresh(bob_).templates.find("Fresh"), std::string::npos);
}

// Two users change the same template at the same time in different ways, and each must see only
// their own change.
TEST_F(ReportTest, SessionsKeepTheirOwnCopies) {
  ASSERT_EQ(Change(kDefault, R"(,"action":"SORT","column":"ID","value1":"desc")", alice_).status, 200);
  ASSERT_EQ(Change(kDefault, R"(,"action":"PAGINATE","value1":2)", bob_).status, 200);
  // Both refreshes come after both changes, so a shared copy would show up in at least one of
  // them.
  Shown a = Refresh(alice_);
  Shown b = Refresh(bob_);
  // ALICE is sorted descending on her first page; BOB keeps the template's ascending order and
  // stands at offset 2, so his first row is id 3.
  EXPECT_EQ(a.rows.substr(0, 1), "5");
  EXPECT_EQ(a.paging, "2/-/1 - 2");
  EXPECT_EQ(b.rows.substr(0, 1), "3");
  EXPECT_EQ(b.paging, "4/0/3 - 4");
  // Working copies are rows of the same table as the templates and point to their origin through
  // id_base; there is one for each session.
  EXPECT_EQ(Query("select count(*) from cmp.t_saved_reports where id_base = $1", {kDefault}).value(0, 0), "2");
}

}  // namespace
}  // namespace muro::region::report
