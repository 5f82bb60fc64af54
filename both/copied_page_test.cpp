// A page copied by the builder's copy route, then served by the runtime: the
// copy works on its own items, chart and grid as the source does on its.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "both/both_test.h"
#include "common/json/json.h"
#include "common/json/value.h"
#include "muro/pkg/region/grid/plugin.h"

namespace both::pagecopy {
namespace {

using JValue = common::json::Value;

// Page 30, its rows in no particular order: a form region stored before the
// wrapper that holds it, with items P30_NAME, P30_AGE and P30_MSG; a
// validation of P30_AGE; a process from P30_NAME to P30_MSG; a branch and a
// dynamic action on P30_NAME; a chart with its settings and series; a grid
// on the data source's table emp with its columns and process.
constexpr const char* kCopiedPageRows = R"(
insert into page.t_pages (id, page_num, page_name, page_mode, is_public) values
  ('00000000-0000-4000-8000-000000000030', 30, 'Source', 'NORMAL', true);
insert into region.t_regions (id, id_page, position, seq, static_id, id_parent, comp_type, col_span, show_header,
                              start_new_row, id_source, source_text, source_type) values
  ('10000000-0000-4000-8000-000000000302', '00000000-0000-4000-8000-000000000030', 'body', 1, 'form',
   '10000000-0000-4000-8000-000000000301', 'FORM', 12, true, false, ${SOURCE}, null, null),
  ('10000000-0000-4000-8000-000000000301', '00000000-0000-4000-8000-000000000030', 'body', 1, 'box', null,
   'WRAPPER', 12, false, false, ${SOURCE}, null, null),
  ('10000000-0000-4000-8000-000000000303', '00000000-0000-4000-8000-000000000030', 'body', 2, 'chart', null,
   'CHART', 6, true, true, ${SOURCE}, 'select ''a'' as "CAT", 2::numeric as "QTY"', 'SQL'),
  ('10000000-0000-4000-8000-000000000304', '00000000-0000-4000-8000-000000000030', 'body', 3, 'emps', null,
   'DATA_GRID', 12, false, true, ${SOURCE}, 'select * from emp', 'SQL');
insert into item.t_page_items (id, id_page, id_region, name, type, label, seq, id_source) values
  ('20000000-0000-4000-8000-000000000301', '00000000-0000-4000-8000-000000000030',
   '10000000-0000-4000-8000-000000000302', 'P30_NAME', 'TEXT', 'Name', 1, ${SOURCE}),
  ('20000000-0000-4000-8000-000000000302', '00000000-0000-4000-8000-000000000030',
   '10000000-0000-4000-8000-000000000302', 'P30_AGE', 'TEXT', 'Age', 2, ${SOURCE}),
  ('20000000-0000-4000-8000-000000000303', '00000000-0000-4000-8000-000000000030',
   '10000000-0000-4000-8000-000000000302', 'P30_MSG', 'HIDDEN', null, 3, ${SOURCE});
insert into page.t_page_validations (id_page, validation_sequence, validation_type, validation_first, error_message,
                                     associated_item, id_source) values
  ('00000000-0000-4000-8000-000000000030', 1, 'ITEM_IS_NUMERIC', 'P30_AGE', '#P30_AGE# is no number',
   '20000000-0000-4000-8000-000000000302', ${SOURCE});
insert into page.t_page_processing (id_page, process_name, process_point, process_seq, process_code,
                                    input_parameters, output_parameters, success_message, id_source) values
  ('00000000-0000-4000-8000-000000000030', 'save', 'PROCESS', 1, 'select ''saved '' || $1', '{P30_NAME}',
   '{P30_MSG}', 'Saved', ${SOURCE});
insert into page.t_page_branches (id_page, branch_point, branch_seq, branch_type, branch_action, id_source) values
  ('00000000-0000-4000-8000-000000000030', 'PROCESS', 1, 'REDIRECT_URL', '/content/10?n=&P30_NAME.', ${SOURCE});
insert into da.t_events (id, id_page, event_sequence, trigger_element, triggering_element_type, bind_event_type,
                         id_source) values
  ('70000000-0000-4000-8000-000000000301', '00000000-0000-4000-8000-000000000030', 1, 'P30_NAME', 'ITEM',
   'change', ${SOURCE});
insert into da.t_actions (id_event, id_page, sequence, code) values
  ('70000000-0000-4000-8000-000000000301', '00000000-0000-4000-8000-000000000030', 1,
   '$s(''P30_MSG'', $v(''P30_NAME''))');
insert into cmp.t_charts (id, id_page, chart_type, category_column) values
  ('10000000-0000-4000-8000-000000000303', '00000000-0000-4000-8000-000000000030', 'BAR', 'CAT');
insert into cmp.t_chart_series (id_region, id_page, seq, name, value_column) values
  ('10000000-0000-4000-8000-000000000303', '00000000-0000-4000-8000-000000000030', 1, 'Qty', 'QTY');
insert into dg.t_data_grids (id, id_page, editable, edit_operations, lost_update_type) values
  ('10000000-0000-4000-8000-000000000304', '00000000-0000-4000-8000-000000000030', true, '{U}', 'ROW_VALUES');
insert into dg.t_dg_columns (id_region, id_page, column_name, column_display_seq, source_column, data_type,
                             primary_key) values
  ('10000000-0000-4000-8000-000000000304', '00000000-0000-4000-8000-000000000030', 'ID', 1, 'id', 'NUMBER', true),
  ('10000000-0000-4000-8000-000000000304', '00000000-0000-4000-8000-000000000030', 'AGE', 2, 'age', 'STRING',
   false);
insert into dg.t_dg_processing (id_region, id_page, process_type, process_seq, update_code, update_input) values
  ('10000000-0000-4000-8000-000000000304', '00000000-0000-4000-8000-000000000030', 'PROCESS', 1,
   'update emp set age = $2 where id = $1::int', '{ID,AGE}');
)";

// The grid of region `region_id` in a page model.
const JValue* FindCopiedGrid(const JValue& v, const std::string& region_id) {
  // Searches depth first and returns the first object whose config names the region, or null when
  // there is none. The result points into `v`, so the parsed document must outlive it.
  if (const JValue::Object* o = v.GetObject()) {
    if (const JValue* c = v.Find("config"); c != nullptr && c->Find("regionID") != nullptr &&
                                            c->Find("regionID")->GetString() != nullptr &&
                                            *c->Find("regionID")->GetString() == region_id) {
      // The object around config is returned, not config itself, because the caller also reads its
      // fetchData.
      return &v;
    }
    for (const auto& [k, child] : *o) {
      if (const JValue* g = FindCopiedGrid(child, region_id)) return g;
    }
  }
  if (const JValue::Array* a = v.GetArray()) {
    for (const JValue& child : *a) {
      if (const JValue* g = FindCopiedGrid(child, region_id)) return g;
    }
  }
  return nullptr;
}

std::string EncodedValue(const JValue& v) {
  std::string out;
  common::json::Writer w(out);
  w.Write(v);
  return out;
}

// Stores page 30 in the repository and the table its grid edits in the data source. Copying is
// left to the tests, which call CopyPage first.
class PageCopyTest : public testing::BothServersTest {
 protected:
  void SetUp() override {
    BothServersTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    muro::region::grid::InstallGrid(runtime_);
    ExecWithSource(kCopiedPageRows);
    auto ds = common::testing::PgConnection::Open(Ds1());
    ASSERT_NE(ds, nullptr);
    // SaveGridRow edits this single row. Its age starts as null, so a text found there later comes
    // from a save.
    auto made = ds->ExecScript("create table emp (id int primary key, age text); insert into emp values (1, null);");
    ASSERT_TRUE(made.ok()) << made.error();
  }

  // The builder's copy of page 30 as page 31.
  void CopyPage() {
    // The new number also decides the names of the copied items: the tests submit P31_NAME where
    // the source has P30_NAME.
    Response resp = ServeBuilder("POST", "/ds/pages/30/copy", R"({"number":31,"name":"Copy"})");
    // A failure here leaves only CopyPage, so the tests wrap the call in ASSERT_NO_FATAL_FAILURE
    // to stop when there is no copy.
    ASSERT_EQ(resp.status, 200) << resp.body;
  }

  // Saves `age` into the first row of the grid of page `page` through the
  // GRID action, as the page model of that page offers the row.
  Response SaveGridRow(const std::string& page, const std::string& age, const std::string& cookie) {
    // The page is fetched anew on each call, so the row sent back carries the values and metadata
    // of this moment, including what an earlier save changed.
    Response shown = Serve("GET", "/muro/showPage?page=" + page, cookie);
    EXPECT_EQ(shown.status, 200) << shown.body;
    auto doc = common::json::Parse(shown.body);
    EXPECT_OK(doc);
    // ASSERT cannot be used in a function that returns a value, so a failed check is recorded and
    // the page's answer returned. The test has failed by then, even if that answer's status is
    // 200.
    if (!doc) return shown;
    // The test does not know the id of the copy's region, so it looks it up by page number and
    // component type. This needs exactly one grid on the page, which the check below enforces.
    auto id = Query("select r.id::text from region.t_regions r join page.t_pages p on p.id = r.id_page "
                    "where p.page_num = $1::int and r.comp_type = 'DATA_GRID'",
                    {page});
    EXPECT_TRUE(id.ok() && id.rows() == 1) << page;
    if (!id.ok() || id.rows() != 1) return shown;
    const JValue* grid = FindCopiedGrid(*doc, id.value(0, 0));
    EXPECT_NE(grid, nullptr) << shown.body;
    if (grid == nullptr) return shown;
    // A copy of the first row, since the parsed model is const. ID has display sequence 1 and AGE
    // 2, so AGE stands at index 1; the last element is the row's metadata object.
    JValue::Array row = *(*grid->Find("fetchData")->Find("values")->GetArray())[0].GetArray();
    row[1] = JValue(age);
    // The metadata is changed in a copy and put back whole, so that whatever else the page model
    // stored there returns to the server unaltered. U is the one operation in the grid's
    // edit_operations.
    JValue::Object meta = *row.back().GetObject();
    meta["operation"] = JValue(std::string("U"));
    meta["recordID"] = JValue(std::string("r0"));
    row.back() = JValue(meta);
    Request req;
    req.method = "POST";
    req.target = "/muro/callAction";
    req.headers.Set("Content-Type", "application/json");
    // fmt turns each doubled brace into a single one. ajaxColumns goes back as the page model gave
    // it, and the changed row is the only element of values.
    req.body = common::http::Body(fmt::format(R"({{"action":"GRID","data":{{"regionID":"{}","ajaxColumns":"{}",)"
                                              R"("setData":{{"values":[{}]}}}}}})",
                                              id.value(0, 0), *grid->Find("config")->Find("ajaxColumns")->GetString(),
                                              EncodedValue(JValue(row))));
    return Serve(req, cookie);
  }
};

// The source's rows name its items in several forms: the validation and its message, the process
// parameters, the branch's &P30_NAME. and the dynamic action's code. The two submissions and the
// search of the page model check that the copy uses the P31 names instead.
TEST_F(PageCopyTest, SubmittedOnItsOwnItems) {
  ASSERT_NO_FATAL_FAILURE(CopyPage());
  const std::string cookie = Visit();
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> fields;
    int status;
    // Part of the answer. The source's message is stored as #P30_AGE# is no number; for the copy
    // it has to come out with the submitted x, so its placeholder must follow the copied item too.
    std::string body_has;
  } cases[] = {
      // The copy's validation reads the copy's item.
      {"a bad age refused", {{"PAGE", "31"}, {"P31_NAME", "Ann"}, {"P31_AGE", "x"}}, 400,
       R"({"code":400,"errors":[{"id":"P31_AGE","title":"x is no number"}]})"},
      // The copy's process and branch read the copy's item.
      {"saved", {{"PAGE", "31"}, {"P31_NAME", "Bea"}, {"P31_AGE", "4"}}, 200, R"("link":"/content/10?n=Bea")"},
  };
  for (const Case& c : cases) {
    Response resp = Submit(c.fields, cookie);
    EXPECT_EQ(resp.status, c.status) << c.name << ": " << resp.body;
    EXPECT_NE(resp.body.find(c.body_has), std::string::npos) << c.name << ": " << resp.body;
  }
  // The process selects 'saved ' || $1 with the name as input, so Bea gives this text, written to
  // the copy's hidden item.
  EXPECT_EQ(Value(cookie, "P31_MSG"), "saved Bea");
  EXPECT_EQ(Value(cookie, "P30_NAME"), "<none>") << "nothing went to the source's items";

  Response shown = Serve("GET", "/muro/showPage?page=31", cookie);
  ASSERT_EQ(shown.status, 200) << shown.body;
  // Searching the whole model for the prefix also covers what the submissions do not run, such as
  // the dynamic action's trigger and code.
  EXPECT_EQ(shown.body.find("P30_"), std::string::npos) << "the copy's model names the source's items: "
                                                       << shown.body;
}

// Runs the same checks on the source and then on the copy, so that the copy is held to exactly
// what the source does.
TEST_F(PageCopyTest, ChartAndGridAsTheSources) {
  ASSERT_NO_FATAL_FAILURE(CopyPage());
  const std::string cookie = Visit();
  for (const std::string page : {"30", "31"}) {
    Response shown = Serve("GET", "/muro/showPage?page=" + page, cookie);
    ASSERT_EQ(shown.status, 200) << page << ": " << shown.body;
    // The chart's query returns one row, CAT a and QTY 2: the category column gives categories
    // ["a"], and the series Qty, which reads QTY, gives data [2].
    EXPECT_NE(shown.body.find(R"({"type":"BAR","chart":{"series":[{"name":"Qty","data":[2]}],"categories":["a"]}})"),
              std::string::npos)
        << page << ": " << shown.body;
    // Both grids update the same row of emp, so the text names the page: page 30 leaves age 30
    // there, and page 31 passes only if its own save replaced it with age 31.
    Response saved = SaveGridRow(page, "age " + page, cookie);
    EXPECT_EQ(saved.status, 200) << page << ": " << saved.body;
    // Read from the data source itself, because a 200 alone does not show that the update reached
    // the table.
    EXPECT_EQ(ValueIn(Ds1(), "select age from emp where id = 1"), "age " + page) << page;
  }
}

}  // namespace
}  // namespace both::pagecopy
