// The data grid's downloads over HTTP: GET /muro/download with the format
// list that the grid's page model signed, CSV bytes against the files of
// testdata/, and the spreadsheet request that a recording report server
// receives.
#include "muro/pkg/region/grid/export.h"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "common/http/url.h"
#include "common/httpclient/test_server.h"
#include "common/json/json.h"
#include "common/json/value.h"
#include "common/testing/status_matchers.h"
#include "muro/pkg/region/grid/plugin.h"
#include "muro/testing/handler_test.h"

namespace muro::region::grid {
namespace {

using common::httpclient::testing::Received;
using common::httpclient::testing::RecordingServer;
using JValue = common::json::Value;

// Has to match the region id in kExportRows, since the download URL and SetGrid both address the
// grid by it.
constexpr const char* kExportGrid = "10000000-0000-4000-8000-0000000000d1";

// Page 78 with the grid "emps" over emp: Id, Name, Dept (a list column
// whose empty value shows the clear text "(none)"), Secret (hidden) and
// Note. The primary report shows Note, Id, Name, Dept and Secret, sorted by
// Id descending, with an enabled filter Id < 5 and a disabled one Name =
// 'Ann'.
constexpr const char* kExportRows = R"sql(
insert into page.t_pages (id, page_num, page_name, page_mode, is_public)
values ('00000000-0000-4000-8000-000000000078', 78, 'Grid export', 'NORMAL', true);
insert into region.t_regions (id, id_page, position, seq, static_id, comp_type, col_span, show_header,
                              start_new_row, id_source, source_text, source_type)
values ('10000000-0000-4000-8000-0000000000d1', '00000000-0000-4000-8000-000000000078', 'body', 1, 'emps',
        'DATA_GRID', 12, false, false, ${SOURCE}, 'select * from emp', 'SQL');
insert into dg.t_data_grids (id, id_page, editable, enable_download, download_formats)
values ('10000000-0000-4000-8000-0000000000d1', '00000000-0000-4000-8000-000000000078', false, true, '{CSV,XLSX}');
insert into dg.t_dg_columns (id, id_region, column_name, column_heading, column_display_seq, column_type,
                             source_column, data_type, primary_key, sort_enabled, lov, js_settings)
values ('11000000-0000-4000-8000-0000000000d1', '10000000-0000-4000-8000-0000000000d1', 'ID', 'Id', 1, 'NUMBER',
        'id', 'NUMBER', true, true, null, null),
       ('11000000-0000-4000-8000-0000000000d2', '10000000-0000-4000-8000-0000000000d1', 'ENAME', 'Name', 2, 'TEXT',
        'ename', 'STRING', false, true, null, null),
       ('11000000-0000-4000-8000-0000000000d3', '10000000-0000-4000-8000-0000000000d1', 'DEPT', 'Dept', 3, 'SELECT',
        'dept', 'NUMBER', false, false, 'select dname, id from dept', 
        '{"clearOption":true,"clearText":"(none)","clearToEmpty":false}'),
       ('11000000-0000-4000-8000-0000000000d4', '10000000-0000-4000-8000-0000000000d1', 'SECRET', 'Secret', 4,
        'HIDDEN', 'secret', 'STRING', false, false, null, null),
       ('11000000-0000-4000-8000-0000000000d5', '10000000-0000-4000-8000-0000000000d1', 'NOTE', 'Note', 5, 'TEXT',
        'note', 'STRING', false, false, null, null);
insert into dg.t_dg_reports (id, id_page, id_region, name, report_type)
values ('12000000-0000-4000-8000-0000000000d1', '00000000-0000-4000-8000-000000000078',
        '10000000-0000-4000-8000-0000000000d1', 'Primary', 'PRIMARY');
insert into dg.t_dg_report_columns (id_report, id_column, display_seq, visible, sort_order, sort_direction)
values ('12000000-0000-4000-8000-0000000000d1', '11000000-0000-4000-8000-0000000000d5', 1, true, null, null),
       ('12000000-0000-4000-8000-0000000000d1', '11000000-0000-4000-8000-0000000000d1', 2, true, 1, 'DESC'),
       ('12000000-0000-4000-8000-0000000000d1', '11000000-0000-4000-8000-0000000000d2', 3, true, null, null),
       ('12000000-0000-4000-8000-0000000000d1', '11000000-0000-4000-8000-0000000000d3', 4, true, null, null),
       ('12000000-0000-4000-8000-0000000000d1', '11000000-0000-4000-8000-0000000000d4', 5, true, null, null);
insert into dg.t_dg_report_filters (id_report, filter_type, id_column, operator, expression1, enabled)
values ('12000000-0000-4000-8000-0000000000d1', 'COLUMN', '11000000-0000-4000-8000-0000000000d1', 'LESS', '5', true),
       ('12000000-0000-4000-8000-0000000000d1', 'COLUMN', '11000000-0000-4000-8000-0000000000d2', 'EQUAL', 'Ann',
        false);
)sql";

// The notes hold a backslash, a semicolon, a leading space and quotes, and one department holds a
// comma, so the cases meet values that matter to either separator. Cid has no department and shows
// the clear text, Дина needs an encoding with Cyrillic, and Eve with id 5 falls outside the filter
// Id < 5.
constexpr const char* kData = R"(
create table dept (id int primary key, dname text);
insert into dept values (10, 'Sales'), (20, 'R&D, Lab');
create table emp (id int primary key, ename text, dept int, secret text, note text);
insert into emp values (1, 'Ann', 10, 'x', '\.'), (2, 'Bob', 20, 'x', 'a;b'), (3, 'Cid', null, 'x', ' lead'),
                       (4, 'Дина', 10, 'x', 'say "hi"'), (5, 'Eve', 20, 'x', 'gone');
)";

// Binary mode keeps the bytes as they are, line ends and windows-1251 text included, because the
// response is compared byte for byte. A file that cannot be opened gives an empty text.
std::string Expected(const std::string& file) {
  std::ifstream in(std::string(GRID_TESTDATA) + "/" + file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Serves page 78 over HTTP with its grid reading a separate data source. A test calls Render
// first, which collects the signed lists for the session in `cookie_`, and then Download, which
// sends them back the way a browser would.
class GridExportTest : public muro::testing::HandlerTest {
 protected:
  void SetUp() override {
    HandlerTest::SetUp();
    // The base class may skip or fail without leaving this function, so the rest must not run on a
    // half-made fixture.
    if (IsSkipped() || HasFatalFailure()) return;
    InstallGrid(runtime_);
    ExecWithSource(kExportRows);
    auto ds = common::testing::PgConnection::Open(Ds1());
    ASSERT_NE(ds, nullptr);
    auto made = ds->ExecScript(kData);
    ASSERT_TRUE(made.ok()) << made.error();
    cookie_ = Visit();
  }

  // The grid's signed lists from a render of page 78.
  void Render() {
    Response page = Serve("GET", "/muro/showPage?page=78", cookie_);
    ASSERT_EQ(page.status, 200) << page.body;
    columns_ = Between(page.body, R"("ajaxColumns":")");
    formats_ = Between(page.body, R"("download":{"cs":")");
    ASSERT_FALSE(columns_.empty()) << page.body;
    ASSERT_FALSE(formats_.empty()) << page.body;
  }

  // Takes the text after `before` up to the next quote: with the marker `"ajaxColumns":"` the body
  // `"ajaxColumns":"abc","x"` gives abc. A missing marker gives an empty text, which Render then
  // reports.
  static std::string Between(const std::string& body, const std::string& before) {
    size_t at = body.find(before);
    if (at == std::string::npos) return "";
    at += before.size();
    return body.substr(at, body.find('"', at) - at);
  }

  // `formats` is a parameter so that a test can send a forged or stale list, while the columns
  // come from the last Render. Both are escaped because signed text may hold characters with a
  // meaning in a query.
  Response Download(const std::string& format, const std::string& formats) {
    return Serve(
        "GET",
        fmt::format("/muro/download?process=GRID_DOWNLOAD&PAGE=78&format={}&regionID={}&reportID=&cs={}"
                    "&ajaxColumns={}",
                    format, kExportGrid, common::http::QueryEscape(formats), common::http::QueryEscape(columns_)),
        cookie_);
  }

  // The assignments enter the statement unescaped, so they are written as SQL, with quotes around
  // texts. Columns not named keep what an earlier call set.
  void SetGrid(const std::string& assignments) {
    Exec(fmt::format("update dg.t_data_grids set {} where id = '{}'", assignments, kExportGrid));
  }

  std::string cookie_;
  std::string columns_;
  std::string formats_;
};

// Renders once and downloads many times: the signature covers the list of formats and not the CSV
// settings, so changing these in between leaves `formats_` valid.
TEST_F(GridExportTest, CsvFiles) {
  ASSERT_NO_FATAL_FAILURE(Render());
  // Cases run in order against the same grid row and inherit settings from one another. The empty
  // separator case relies on the first for its encoding and name, and the case after "staff" has
  // to set the name back to null. The label with capitals and outer spaces checks that both are
  // ignored when it is looked up.
  struct Case {
    const char* name;
    std::string settings;  // of dg.t_data_grids
    int status;
    std::string file_name;  // "" for a refusal
    std::string body;       // the expected file, or a part of the error
  } cases[] = {
      {"defaults: comma, UTF-8, the static id as name",
       "csv_separator = null, csv_encoding = null, download_name = null", 200, "emps.csv",
       Expected("grid_comma.csv")},
      {"an empty separator is a comma", "csv_separator = ''", 200, "emps.csv", Expected("grid_comma.csv")},
      {"semicolon and a download name", "csv_separator = ';', download_name = 'staff'", 200, "staff.csv",
       Expected("grid_semicolon.csv")},
      {"only the first character separates", "csv_separator = ';|', download_name = null", 200, "emps.csv",
       Expected("grid_semicolon.csv")},
      {"windows-1251", "csv_separator = null, csv_encoding = ' Windows-1251 '", 200, "emps.csv",
       Expected("grid_1251.csv")},
      {"a separator that cannot separate", "csv_separator = '\"', csv_encoding = null", 500, "",
       "setting csv_separator: invalid CSV separator U+0022"},
      {"no encoding label", "csv_separator = null, csv_encoding = 'klingon'", 500, "",
       R"(setting csv_encoding: unknown encoding label \"klingon\")"},
  };
  for (const Case& c : cases) {
    SetGrid(c.settings);
    Response r = Download("CSV", formats_);
    ASSERT_EQ(r.status, c.status) << c.name << ": " << r.body;
    if (c.status != 200) {
      EXPECT_NE(r.body.find(c.body), std::string::npos) << c.name << ": " << r.body;
      continue;
    }
    EXPECT_EQ(r.headers.Get("Content-Type"), "application/csv") << c.name;
    EXPECT_EQ(r.headers.Get("Content-Disposition"),
              fmt::format(R"(attachment; filename="{0}"; filename*=UTF-8''{0})", c.file_name))
        << c.name;
    EXPECT_EQ(r.body, c.body) << c.name;
  }

  // With no visible column every record is an empty line.
  SetGrid("csv_separator = null, csv_encoding = null");
  Exec("update dg.t_dg_report_columns set visible = false");
  Response none = Download("CSV", formats_);
  ASSERT_EQ(none.status, 200) << none.body;
  // Five line ends are expected: one for the empty heading line and one for each of the rows 4, 3,
  // 2 and 1 that pass the filter.
  EXPECT_EQ(none.body, "\n\n\n\n\n");
  Exec("update dg.t_dg_report_columns set visible = true");

  // A name the code page cannot hold ends the export; nothing is sent.
  SetGrid("csv_encoding = 'windows-1251'");
  auto ds = common::testing::PgConnection::Open(Ds1());
  ASSERT_NE(ds, nullptr);
  // With ids descending, row 2 is the third one read, so the heading and two rows come before the
  // letter ë fails. The status is still 500, which shows that no successful answer had been
  // started by then.
  ASSERT_TRUE(ds->ExecScript("update emp set ename = 'Zoë' where id = 2").ok());
  Response r = Download("CSV", formats_);
  EXPECT_EQ(r.status, 500) << r.body;
  EXPECT_NE(r.body.find("windows-1251 cannot encode U+00EB"), std::string::npos) << r.body;
}

TEST_F(GridExportTest, FormatListRefusals) {
  // Without a report server the page model offers CSV only.
  ASSERT_NO_FATAL_FAILURE(Render());
  // The list itself verifies here but holds only CSV, so the refusal comes from the format
  // comparison and not from the signature.
  Response r = Download("XLSX", formats_);
  EXPECT_EQ(r.status, 500) << r.body;
  EXPECT_NE(r.body.find("Operation not allowed"), std::string::npos) << r.body;

  // The forged list fails on its signature, while "PDF" comes with a valid list that lacks it.
  struct Case {
    const char* name;
    std::string format;
    std::string formats;
  } cases[] = {
      {"a forged list", "CSV", "CSV:XLSX/AAAA"},
      {"no list", "CSV", ""},
      {"an unknown format", "PDF", formats_},
  };
  for (const Case& c : cases) {
    Response refused = Download(c.format, c.formats);
    EXPECT_EQ(refused.status, 500) << c.name << ": " << refused.body;
  }

  // The list of another session does not verify.
  std::string mine = formats_;
  cookie_ = Visit();
  // Rendering again under the new session also renews `columns_`, so the old format list is the
  // only stale part of the request.
  ASSERT_NO_FATAL_FAILURE(Render());
  r = Download("CSV", mine);
  EXPECT_EQ(r.status, 500) << r.body;
}

TEST_F(GridExportTest, SpreadsheetFromTheReportServer) {
  // Captured by reference, so a later assignment changes what the running server answers.
  int answer_status = 200;
  RecordingServer server([&](const Received&, common::http::Response& resp) {
    resp.status = answer_status;
    resp.body = answer_status == 200 ? std::string("PK\x03\x04sheet", 9) : "template not found";
  });
  ASSERT_TRUE(server.ok());
  // Has to be set before Render, because the page model offers and signs XLSX only while a report
  // server is configured.
  Exec(fmt::format("update app.t_settings set value = '{}' where key = 'REPORT_SERVER'", server.Url("/render")));
  ASSERT_NO_FATAL_FAILURE(Render());

  Response r = Download("XLSX", formats_);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, std::string("PK\x03\x04sheet", 9));
  EXPECT_EQ(r.headers.Get("Content-Type"), download::kXlsxMime);
  EXPECT_EQ(r.headers.Get("Content-Disposition"), R"(attachment; filename="emps.xlsx"; filename*=UTF-8''emps.xlsx)");
  Received got = server.Last();
  EXPECT_EQ(got.method, "POST");
  // The path of the configured address, "/render", does not show up in the request.
  EXPECT_EQ(got.path, "/excel_report_json");
  // Rows come with ids descending and every value as text. Secret is missing although the report
  // marks it visible, because its type is HIDDEN, and Dept holds the name from the list and not
  // the number.
  EXPECT_EQ(got.body,
            R"({"template":{"uri":"inner","id":"emps"},"options":{"enable-debug-report-save":false,)"
            R"("output-mode":"binary"},"input-data":{"table":{"header":["Note","Id","Name","Dept"],"rows":[)"
            R"js(["say \"hi\"","4","Дина","Sales"],[" lead","3","Cid","(none)"],["a;b","2","Bob","R\u0026D, Lab"],)js"
            R"(["\\.","1","Ann","Sales"]]}}})");

  // No rows: "rows" is null.
  auto ds = common::testing::PgConnection::Open(Ds1());
  ASSERT_NE(ds, nullptr);
  ASSERT_TRUE(ds->ExecScript("delete from emp").ok());
  r = Download("XLSX", formats_);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_NE(server.Last().body.find(R"("header":["Note","Id","Name","Dept"],"rows":null)"), std::string::npos)
      << server.Last().body;

  // An error answer is an error, never a file.
  answer_status = 500;
  r = Download("XLSX", formats_);
  EXPECT_EQ(r.status, 500) << r.body;
  // The error names the status, and the server's own answer text is kept out of it.
  EXPECT_NE(r.body.find("report server answered 500"), std::string::npos) << r.body;
  EXPECT_EQ(r.body.find("template not found"), std::string::npos) << r.body;
}

}  // namespace
}  // namespace muro::region::grid
