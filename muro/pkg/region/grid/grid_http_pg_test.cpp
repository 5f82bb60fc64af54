// The data grid over HTTP, through the server's routes: the page model of
// a grid, the GRID action's fetch and save (one action carrying both), and a
// page submission whose regionData runs the grid's validations and
// processes among the page's.
#include <fmt/core.h>
#include <gtest/gtest.h>

#include <string>

#include "common/json/json.h"
#include "common/json/value.h"
#include "common/testing/status_matchers.h"
#include "common/pg/conn.h"
#include "muro/pkg/region/grid/plugin.h"
#include "muro/pkg/request/request.h"
#include "muro/pkg/session/session.h"
#include "muro/testing/handler_test.h"

namespace muro::region::grid {
namespace {

using JValue = common::json::Value;

// The same id is written out literally in the SQL of kHttpRows, so a change here has to be
// repeated in each of its rows; FindGrid would otherwise find no grid and SetUp would stop.
constexpr const char* kHttpGrid = "10000000-0000-4000-8000-0000000000c1";
// Must not occur inside the submitted region data, since the multipart body is split wherever this
// text follows two dashes.
constexpr const char* kBoundary = "gridboundary";

// The order of `update_input` decides the parameters of the update: ID is $1 and ENAME is $2. The
// not-null validation on ENAME is what the tests trip by submitting an empty name.
constexpr const char* kHttpRows = R"(
insert into page.t_pages (id, page_num, page_name, page_mode, is_public)
values ('00000000-0000-4000-8000-000000000077', 77, 'Grid', 'NORMAL', true);
insert into region.t_regions (id, id_page, position, seq, static_id, comp_type, col_span, show_header,
                              start_new_row, id_source, source_text, source_type)
values ('10000000-0000-4000-8000-0000000000c1', '00000000-0000-4000-8000-000000000077', 'body', 1, 'emps',
        'DATA_GRID', 12, false, false, ${SOURCE}, 'select * from emp', 'SQL');
insert into dg.t_data_grids (id, id_page, editable, edit_operations, lost_update_type)
values ('10000000-0000-4000-8000-0000000000c1', '00000000-0000-4000-8000-000000000077', true, '{I,U,D}',
        'ROW_VALUES');
insert into dg.t_dg_columns (id_region, column_name, column_display_seq, source_column, data_type, primary_key,
                             sort_enabled)
values ('10000000-0000-4000-8000-0000000000c1', 'ID', 1, 'id', 'NUMBER', true, true),
       ('10000000-0000-4000-8000-0000000000c1', 'ENAME', 2, 'ename', 'STRING', false, true);
insert into dg.t_dg_processing (id_region, id_page, process_type, process_seq, update_code, update_input)
values ('10000000-0000-4000-8000-0000000000c1', '00000000-0000-4000-8000-000000000077', 'PROCESS', 1,
        'update emp set ename = $2 where id = $1::int', '{ID,ENAME}');
insert into page.t_page_validations (id_page, id_region, validation_sequence, validation_type, validation_first,
                                     error_message, associated_column)
values ('00000000-0000-4000-8000-000000000077', '10000000-0000-4000-8000-0000000000c1', 1, 'ITEM_IS_NOT_NULL',
        'ENAME', 'Name needed', 'ENAME');
)";

// The grid's `data` somewhere in a page model.
const JValue* FindGrid(const JValue& v) {
  // Searches depth first, testing an object before its children. The result points into `v`, so it
  // lives only as long as that document.
  if (const JValue::Object* o = v.GetObject()) {
    // Each step is checked before it is dereferenced, because other objects of the page model may
    // have no `config`, no `regionID`, or one that is not a text.
    if (const JValue* c = v.Find("config"); c != nullptr && c->Find("regionID") != nullptr &&
                                            c->Find("regionID")->GetString() != nullptr &&
                                            *c->Find("regionID")->GetString() == kHttpGrid) {
      // Returns the object that holds `config`, not `config` itself: the tests also need the
      // `fetchData` next to it.
      return &v;
    }
    for (const auto& [k, child] : *o) {
      if (const JValue* g = FindGrid(child)) return g;
    }
  }
  if (const JValue::Array* a = v.GetArray()) {
    for (const JValue& child : *a) {
      if (const JValue* g = FindGrid(child)) return g;
    }
  }
  return nullptr;
}

std::string Encoded(const JValue& v) {
  std::string out;
  common::json::Writer w(out);
  w.Write(v);
  return out;
}

class GridHttpTest : public muro::testing::HandlerTest {
 protected:
  void SetUp() override {
    HandlerTest::SetUp();
    // A fatal assertion in the base SetUp returns only from that function, so the outcome has to
    // be tested here before anything uses the server.
    if (IsSkipped() || HasFatalFailure()) return;
    InstallGrid(runtime_);
    ExecWithSource(kHttpRows);
    // The table goes into the database behind Ds1, the one Names reads back.
    auto ds = common::testing::PgConnection::Open(Ds1());
    ASSERT_NE(ds, nullptr);
    auto made = ds->ExecScript(
        "create table emp (id int primary key, ename text); insert into emp values (1, 'Ann'), (2, 'Bob'), (3, 'Cid');");
    ASSERT_TRUE(made.ok()) << made.error();
    // Kept for every later request: the column list and row signatures in the page depend on the
    // session's salt, so they fit only this session.
    cookie_ = Visit();
    Response page = Serve("GET", "/muro/showPage?page=77", cookie_);
    ASSERT_EQ(page.status, 200) << page.body;
    auto doc = common::json::Parse(page.body);
    ASSERT_OK(doc);
    const JValue* grid = FindGrid(*doc);
    ASSERT_NE(grid, nullptr) << page.body;
    // A copy, because `grid` points into `doc`, which ends with this function.
    grid_ = *grid;
  }

  Response Act(const std::string& data) {
    Request req;
    req.method = "POST";
    req.target = "/muro/callAction";
    req.headers.Set("Content-Type", "application/json");
    req.body = common::http::Body(R"({"action":"GRID","data":)" + data + "}");
    return Serve(req, cookie_);
  }

  // The fetched row `i` of the page model, submitted with `op` and a new
  // name.
  std::string Row(size_t i, const std::string& op, const std::string& name) {
    // Copies the row, so `grid_` keeps the fetched state. The layout is ID, ENAME, metadata; with
    // i = 0 the row of id 1 is sent under the record id "r0".
    JValue::Array row = *(*grid_.Find("fetchData")->Find("values")->GetArray())[i].GetArray();
    row[1] = JValue(name);
    JValue::Object meta = *row.back().GetObject();
    // Only the operation and record id are set; the row version and the signed operation list go
    // back as fetched, since they are tied to this row's key.
    meta["operation"] = JValue(op);
    meta["recordID"] = JValue("r" + std::to_string(i));
    row.back() = JValue(meta);
    return Encoded(JValue(row));
  }

  // Members without the enclosing braces, so that callers can append their own. The column list is
  // inserted unescaped and must need no JSON escaping.
  std::string Head() const {
    return fmt::format(R"("regionID":"{}","ajaxColumns":"{}")", kHttpGrid,
                       *grid_.Find("config")->Find("ajaxColumns")->GetString());
  }

  std::string Names() { return ValueIn(Ds1(), "select string_agg(ename, ',' order by id) from emp"); }

  std::string cookie_;
  JValue grid_;
};

TEST_F(GridHttpTest, PageModelAndFetch) {
  EXPECT_EQ(grid_.Find("fetchData")->Find("values")->GetArray()->size(), 3u);
  EXPECT_FALSE(*grid_.Find("fetchData")->Find("moreData")->GetBool());
  // Rows count from 1: starting at 2 with one row gives Bob, and Cid remaining makes `moreData`
  // true.
  Response r = Act("{" + Head() + R"(,"fetchData":{"firstRow":2,"maxRows":1}})");
  ASSERT_EQ(r.status, 200) << r.body;
  // The two members are adjacent only because a zero `maxRows` is left out of the JSON between
  // them.
  EXPECT_NE(r.body.find(R"("firstRow":2,"moreData":true)"), std::string::npos) << r.body;
  EXPECT_NE(r.body.find(R"(["2","Bob",)"), std::string::npos) << r.body;
}

TEST_F(GridHttpTest, SaveThroughTheAction) {
  // A fetch and a save in one action: the rows are saved all the same.
  Response r = Act("{" + Head() + R"(,"fetchData":{"firstRow":1,"maxRows":10},"setData":{"values":[)" +
                   Row(0, "U", "Anna") + "]}}");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_NE(r.body.find(R"("setData":{"values":[["1","Anna",)"), std::string::npos) << r.body;
  EXPECT_EQ(Names(), "Anna,Bob,Cid");

  // A failing validation answers 400 and writes nothing.
  r = Act("{" + Head() + R"(,"setData":{"values":[)" + Row(1, "U", "") + "]}}");
  // Row 1 is used because row 0 in `grid_` still carries the version from before Ann became Anna.
  EXPECT_EQ(r.status, 400) << r.body;
  EXPECT_NE(r.body.find(R"("title":"Name needed","columnID":"ENAME","recordID":"r1")"), std::string::npos) << r.body;
  EXPECT_EQ(Names(), "Anna,Bob,Cid");
}

TEST_F(GridHttpTest, PageSubmitWithRegionData) {
  auto submit = [&](const std::string& rows) {
    std::string region_data = "{" + Head() + R"(,"values":[)" + rows + "]}";
    // The blank line ends each part's headers, and the last boundary needs its two trailing dashes
    // to close the body.
    std::string body = fmt::format(
        "--{0}\r\nContent-Disposition: form-data; name=\"PAGE\"\r\n\r\n77\r\n"
        "--{0}\r\nContent-Disposition: form-data; name=\"regionData\"\r\n\r\n{1}\r\n--{0}--\r\n",
        kBoundary, region_data);
    Request req;
    req.method = "POST";
    req.target = "/muro/processPage";
    req.headers.Set("Content-Type", std::string("multipart/form-data; boundary=") + kBoundary);
    req.body = common::http::Body(body);
    return Serve(req, cookie_);
  };
  Response r = submit(Row(0, "U", "Anna") + "," + Row(2, "U", ""));
  EXPECT_EQ(r.status, 400) << r.body;
  EXPECT_NE(r.body.find(R"("recordID":"r2")"), std::string::npos) << r.body;
  // The valid first row is not written either: one failing row holds back the whole submission.
  EXPECT_EQ(Names(), "Ann,Bob,Cid");

  // Row 0 can be sent again with its old version because the refused submission changed nothing.
  r = submit(Row(0, "U", "Anna") + "," + Row(2, "U", "Cyd"));
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Names(), "Anna,Bob,Cyd");
}

}  // namespace
}  // namespace muro::region::grid
