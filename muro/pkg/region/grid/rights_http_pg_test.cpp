// The rights of a data grid's columns over HTTP: a column whose scheme
// refuses the session is neither bound from the session's values nor read,
// exported or written through the GRID action and the CSV download, also
// when the right is revoked after the page was shown; a read-only column
// is bound with the row's own value.
#include <map>
#include <memory>
#include <string>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "common/http/url.h"
#include "common/json/json.h"
#include "common/json/value.h"
#include "common/testing/status_matchers.h"
#include "muro/pkg/region/grid/plugin.h"
#include "muro/testing/handler_test.h"

namespace muro::region::grid {
namespace {

using RightsValue = common::json::Value;

constexpr const char* kRightsGrid = "10000000-0000-4000-8000-0000000000e1";

// Page 79 with the editable grid "pay" over emp: Id, Name, Salary (shown
// while salary_readers holds a row, by scheme 7) and Code (read-only).
// The grid's save binds every column, a NULL leaving the stored value.
constexpr const char* kRightsRows = R"sql(
insert into app.t_authorization_schemes (id, name, source, id_source, caching, schema_type)
values (7, 'salary readers', 'select 1 from salary_readers', ${SOURCE}, 'NEVER', 'EXISTS');
insert into page.t_pages (id, page_num, page_name, page_mode, is_public)
values ('00000000-0000-4000-8000-000000000079', 79, 'Pay', 'NORMAL', true);
insert into region.t_regions (id, id_page, position, seq, static_id, comp_type, col_span, show_header,
                              start_new_row, id_source, source_text, source_type)
values ('10000000-0000-4000-8000-0000000000e1', '00000000-0000-4000-8000-000000000079', 'body', 1, 'pay',
        'DATA_GRID', 12, false, false, ${SOURCE}, 'select * from emp order by id', 'SQL');
insert into dg.t_data_grids (id, id_page, editable, edit_operations, lost_update_type, enable_download,
                             download_formats)
values ('10000000-0000-4000-8000-0000000000e1', '00000000-0000-4000-8000-000000000079', true, '{I,U,D}',
        'ROW_VALUES', true, '{CSV}');
insert into dg.t_dg_columns (id, id_region, column_name, column_heading, column_display_seq, source_column,
                             data_type, primary_key, id_auth, read_only_type)
values ('11000000-0000-4000-8000-0000000000e1', '10000000-0000-4000-8000-0000000000e1', 'ID', 'Id', 1, 'id',
        'NUMBER', true, null, null),
       ('11000000-0000-4000-8000-0000000000e2', '10000000-0000-4000-8000-0000000000e1', 'ENAME', 'Name', 2,
        'ename', 'STRING', false, null, null),
       ('11000000-0000-4000-8000-0000000000e3', '10000000-0000-4000-8000-0000000000e1', 'SALARY', 'Salary', 3,
        'salary', 'NUMBER', false, 7, null),
       ('11000000-0000-4000-8000-0000000000e4', '10000000-0000-4000-8000-0000000000e1', 'CODE', 'Code', 4,
        'code', 'STRING', false, null, 'ALWAYS');
insert into dg.t_dg_reports (id, id_page, id_region, name, report_type)
values ('12000000-0000-4000-8000-0000000000e1', '00000000-0000-4000-8000-000000000079',
        '10000000-0000-4000-8000-0000000000e1', 'Primary', 'PRIMARY');
insert into dg.t_dg_report_columns (id_report, id_column, display_seq, visible)
values ('12000000-0000-4000-8000-0000000000e1', '11000000-0000-4000-8000-0000000000e1', 1, true),
       ('12000000-0000-4000-8000-0000000000e1', '11000000-0000-4000-8000-0000000000e2', 2, true),
       ('12000000-0000-4000-8000-0000000000e1', '11000000-0000-4000-8000-0000000000e3', 3, true),
       ('12000000-0000-4000-8000-0000000000e1', '11000000-0000-4000-8000-0000000000e4', 4, true);
insert into dg.t_dg_processing (id_region, id_page, process_type, process_seq, update_code, update_input)
values ('10000000-0000-4000-8000-0000000000e1', '00000000-0000-4000-8000-000000000079', 'PROCESS', 1,
        'update emp set ename = $2, salary = coalesce($3::int, salary), code = coalesce($4, code) where id = $1::int',
        '{ID,ENAME,SALARY,CODE}');
)sql";

constexpr const char* kRightsData = R"(
create table salary_readers (reader int);
create table emp (id int primary key, ename text, salary int, code text);
insert into emp values (1, 'Ann', 5000, 'a'), (2, 'Bob', 6000, 'b');
)";

// The grid's `data` somewhere in a page model.
const RightsValue* RightsGrid(const RightsValue& v) {
  if (const RightsValue::Object* o = v.GetObject()) {
    if (const RightsValue* c = v.Find("config"); c != nullptr && c->Find("regionID") != nullptr &&
                                                 c->Find("regionID")->GetString() != nullptr &&
                                                 *c->Find("regionID")->GetString() == kRightsGrid) {
      return &v;
    }
    for (const auto& [k, child] : *o) {
      if (const RightsValue* g = RightsGrid(child)) return g;
    }
  }
  if (const RightsValue::Array* a = v.GetArray()) {
    for (const RightsValue& child : *a) {
      if (const RightsValue* g = RightsGrid(child)) return g;
    }
  }
  return nullptr;
}

class GridRightsTest : public muro::testing::HandlerTest {
 protected:
  void SetUp() override {
    HandlerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    InstallGrid(runtime_);
    ExecWithSource(kRightsRows);
    ds_ = common::testing::PgConnection::Open(Ds1());
    ASSERT_NE(ds_, nullptr);
    auto made = ds_->ExecScript(kRightsData);
    ASSERT_TRUE(made.ok()) << made.error();
  }

  void OnSource(const std::string& sql) {
    auto done = ds_->ExecScript(sql);
    ASSERT_TRUE(done.ok()) << sql << ": " << done.error();
  }

  // A new session and its page model of page 79.
  void Render() {
    cookie_ = Visit();
    Response page = Serve("GET", "/muro/showPage?page=79", cookie_);
    ASSERT_EQ(page.status, 200) << page.body;
    auto doc = common::json::Parse(page.body);
    ASSERT_OK(doc);
    const RightsValue* grid = RightsGrid(*doc);
    ASSERT_NE(grid, nullptr) << page.body;
    grid_ = *grid;
    ASSERT_NE(grid_.Find("config")->Find("download"), nullptr) << page.body;
  }

  std::string ModelText() const {
    std::string out;
    common::json::Writer w(out);
    w.Write(grid_);
    return out;
  }

  std::string Columns() const { return *grid_.Find("config")->Find("ajaxColumns")->GetString(); }

  // The page model's first fetched row, submitted as an update with the
  // cells at the given places changed.
  std::string Update(const std::map<size_t, std::string>& cells) const {
    RightsValue::Array row = *(*grid_.Find("fetchData")->Find("values")->GetArray())[0].GetArray();
    for (const auto& [at, text] : cells) row[at] = RightsValue(text);
    RightsValue::Object meta = *row.back().GetObject();
    meta["operation"] = RightsValue("U");
    meta["recordID"] = RightsValue("r1");
    row.back() = RightsValue(meta);
    std::string out;
    common::json::Writer w(out);
    w.Write(RightsValue(row));
    return out;
  }

  // The GRID action with `items` and the action's other members `rest`.
  Response Act(const std::string& items, const std::string& rest) {
    Request req;
    req.method = "POST";
    req.target = "/muro/callAction";
    req.headers.Set("Content-Type", "application/json");
    req.body = common::http::Body(fmt::format(R"({{"action":"GRID","data":{{"items":{},"regionID":"{}",)"
                                              R"("ajaxColumns":"{}",{}}}}})",
                                              items, kRightsGrid, Columns(), rest));
    return Serve(req, cookie_);
  }

  Response DownloadCsv() {
    const std::string formats = *grid_.Find("config")->Find("download")->Find("cs")->GetString();
    return Serve("GET",
                 fmt::format("/muro/download?process=GRID_DOWNLOAD&PAGE=79&format=CSV&regionID={}&reportID=&cs={}"
                             "&ajaxColumns={}",
                             kRightsGrid, common::http::QueryEscape(formats), common::http::QueryEscape(Columns())),
                 cookie_);
  }

  std::string Stored() {
    return ValueIn(Ds1(), "select string_agg(concat_ws('/', id, ename, salary, code), ',' order by id) from emp");
  }

  std::unique_ptr<common::testing::PgConnection> ds_;
  std::string cookie_;
  RightsValue grid_;
};

// Without the right of Salary the page shows Id, Name and Code; the save
// of an unchanged row 1 carries a session value named like a column.
TEST_F(GridRightsTest, SessionValuesOverColumnsTheUserMayNotWrite) {
  struct Case {
    const char* name;
    std::string items;
    std::string stored;  // emp afterwards
  } cases[] = {
      // The row holds no Salary: the session's value must not take its place.
      {"a column its scheme refuses", R"({"SALARY":"999"})", "1/Ann/5000/a,2/Bob/6000/b"},
      // Code comes back signed; a session value would bypass the signature.
      {"a read-only column", R"({"CODE":"zzz"})", "1/Ann/5000/a,2/Bob/6000/b"},
      // Every other column still binds the session's value of its name.
      {"a writable column", R"({"ENAME":"Zed"})", "1/Zed/5000/a,2/Bob/6000/b"},
  };
  for (const Case& c : cases) {
    OnSource("update emp set ename = 'Ann', salary = 5000, code = 'a' where id = 1");
    ASSERT_NO_FATAL_FAILURE(Render());
    // A whole JSON text: the signed values and row versions may hold the digits.
    EXPECT_EQ(ModelText().find(R"("5000")"), std::string::npos) << c.name << ": " << ModelText();
    Response r = Act(c.items, R"("setData":{"values":[)" + Update({}) + "]}");
    ASSERT_EQ(r.status, 200) << c.name << ": " << r.body;
    EXPECT_EQ(Stored(), c.stored) << c.name;
  }
}

// The page is shown while the session holds the right of Salary; the right
// is revoked before the grid's next fetch, download and save, whose
// submitted row 1 has the name Anna and the salary 1.
TEST_F(GridRightsTest, RightRevokedAfterTheRender) {
  struct Case {
    const char* name;
    const char* caching;
    bool revoked;  // the scheme sees the revocation
  } cases[] = {
      // Asked on every call.
      {"never cached", "NEVER", true},
      // The render's answer ends with the render's request.
      {"cached for the page", "ONCE_PER_PAGE", true},
      // The render's answer stands for the rest of the session.
      {"cached for the session", "ONCE_PER_SESSION", false},
  };
  for (const Case& c : cases) {
    Exec(fmt::format("update app.t_authorization_schemes set caching = '{}' where id = 7", c.caching));
    OnSource(
        "update emp set ename = 'Ann', salary = 5000, code = 'a' where id = 1; insert into salary_readers "
        "values (1)");
    ASSERT_NO_FATAL_FAILURE(Render());
    ASSERT_NE(ModelText().find(R"(["1","Ann","5000","a",)"), std::string::npos) << c.name << ": " << ModelText();
    OnSource("delete from salary_readers");

    Response fetched = Act("{}", R"("fetchData":{"firstRow":1,"maxRows":10})");
    ASSERT_EQ(fetched.status, 200) << c.name << ": " << fetched.body;
    // A refused cell stays in its place, empty.
    EXPECT_NE(fetched.body.find(c.revoked ? R"(["1","Ann","","a",)" : R"(["1","Ann","5000","a",)"), std::string::npos)
        << c.name << ": " << fetched.body;
    EXPECT_EQ(fetched.body.find(R"("6000")") == std::string::npos, c.revoked) << c.name << ": " << fetched.body;

    Response csv = DownloadCsv();
    ASSERT_EQ(csv.status, 200) << c.name << ": " << csv.body;
    EXPECT_EQ(csv.body.substr(0, csv.body.find('\n')), c.revoked ? "Id,Name,Code" : "Id,Name,Salary,Code")
        << c.name << ": " << csv.body;
    EXPECT_EQ(csv.body.find("5000") == std::string::npos, c.revoked) << c.name << ": " << csv.body;

    Response saved = Act("{}", R"("setData":{"values":[)" + Update({{1, "Anna"}, {2, "1"}}) + "]}");
    ASSERT_EQ(saved.status, 200) << c.name << ": " << saved.body;
    EXPECT_NE(saved.body.find(c.revoked ? R"(["1","Anna","","a",)" : R"(["1","Anna","1","a",)"), std::string::npos)
        << c.name << ": " << saved.body;
    EXPECT_EQ(Stored(), c.revoked ? "1/Anna/5000/a,2/Bob/6000/b" : "1/Anna/1/a,2/Bob/6000/b") << c.name;
  }
}

}  // namespace
}  // namespace muro::region::grid
