// The interactive report's downloads over HTTP: GET /muro/download with
// REQUEST = the static id and "_CSV" or "_XLSX", CSV bytes against the
// files of testdata/, and the spreadsheet request that a recording report
// server receives.
#include "muro/pkg/region/report/export.h"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "common/httpclient/test_server.h"
#include "common/testing/status_matchers.h"
#include "muro/pkg/download/download.h"
#include "muro/testing/handler_test.h"

namespace muro::region::report {
namespace {

using common::httpclient::testing::Received;
using common::httpclient::testing::RecordingServer;

constexpr const char* kRegion = "10000000-0000-4000-8000-000000000079";

// Page 79 with the report "staff" over emp, two rows a page. Its default
// template shows Name and Note (a column without heading), sorted by Id
// descending; Id is read but not shown.
constexpr const char* kRows = R"(
insert into page.t_pages (id, page_num, page_name, page_mode, is_public)
values ('00000000-0000-4000-8000-000000000079', 79, 'Report export', 'NORMAL', true);
insert into region.t_regions (id, id_page, position, seq, static_id, comp_type, col_span, show_header, start_new_row,
                              id_source, source_text, source_type, generic_columns)
values ('10000000-0000-4000-8000-000000000079', '00000000-0000-4000-8000-000000000079', 'body', 1, 'staff', 'REPORT',
        12, false, false, ${SOURCE}, 'select id as "ID", ename as "ENAME", note as "NOTE" from emp', 'SQL', false);
insert into cmp.t_report (id, id_page, row_limit, appearance, enable_download, download_formats)
values ('10000000-0000-4000-8000-000000000079', '00000000-0000-4000-8000-000000000079', 2, 'STANDART', true,
        '{CSV,XLSX}');
insert into cmp.t_report_columns (id_region, column_alias, column_heading, query_column_id, sortable, searchable,
                                  align, data_type)
values ('10000000-0000-4000-8000-000000000079', 'ID', 'Id', 1, true, false, 'right', 'NUMBER'),
       ('10000000-0000-4000-8000-000000000079', 'ENAME', 'Name', 2, true, true, 'left', 'STRING'),
       ('10000000-0000-4000-8000-000000000079', 'NOTE', null, 3, false, false, 'left', 'STRING');
insert into cmp.t_saved_reports (id, id_region, id_page, report_name, report_seq, is_private, is_default,
                                 report_columns, sort_column, sort_order, pagination_row)
values ('40000000-0000-4000-8000-000000000079', '10000000-0000-4000-8000-000000000079',
        '00000000-0000-4000-8000-000000000079', 'Default', 1, false, true, '{ENAME,NOTE}', 'ID', 'desc', 2);
)";

constexpr const char* kData = R"(
create table emp (id int primary key, ename text, note text);
insert into emp values (1, 'Ann', '\.'), (2, 'Bob', 'a;b'), (3, 'Cid', ' lead'), (4, 'Дина', 'say "hi"'),
                       (5, 'Eve', E'two\nlines');
)";

std::string Expected(const std::string& file) {
  std::ifstream in(std::string(REPORT_TESTDATA) + "/" + file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class ReportExportTest : public muro::testing::HandlerTest {
 protected:
  void SetUp() override {
    HandlerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    download::InstallReportExports(runtime_, std::make_shared<ReportExporter>());
    ExecWithSource(kRows);
    ds_ = common::testing::PgConnection::Open(Ds1());
    ASSERT_NE(ds_, nullptr);
    auto made = ds_->ExecScript(kData);
    ASSERT_TRUE(made.ok()) << made.error();
    cookie_ = Visit();
  }

  Response Download(const std::string& format) {
    return Serve("GET", "/muro/download?process=REPORT_DOWNLOAD&PAGE=79&REQUEST=staff_" + format, cookie_);
  }

  void SetReport(const std::string& assignments) {
    Exec(fmt::format("update cmp.t_report set {} where id = '{}'", assignments, kRegion));
  }

  std::unique_ptr<common::testing::PgConnection> ds_;
  std::string cookie_;
};

TEST_F(ReportExportTest, CsvFiles) {
  struct Case {
    const char* name;
    std::string settings;  // of cmp.t_report
    int status;
    std::string file_name;
    std::string body;  // the expected file, or a part of the error
  } cases[] = {
      {"defaults: comma, UTF-8, every row of every page, the static id as name",
       "csv_separator = null, csv_encoding = null, download_name = null", 200, "staff.csv",
       Expected("report_comma.csv")},
      {"two semicolons give one, and a download name", "csv_separator = ';;', download_name = 'people'", 200,
       "people.csv", Expected("report_semicolon.csv")},
      {"windows-1251", "csv_separator = null, download_name = null, csv_encoding = 'cp1251'", 200, "staff.csv",
       Expected("report_1251.csv")},
      {"an empty separator", "csv_separator = '', csv_encoding = null", 500, "",
       "setting csv_separator: empty text"},
      {"a separator that cannot separate", "csv_separator = E'\\n'", 500, "",
       "setting csv_separator: invalid CSV separator U+000A"},
      {"no encoding label", "csv_separator = null, csv_encoding = ''", 500, "",
       R"(setting csv_encoding: unknown encoding label \"\")"},
  };
  for (const Case& c : cases) {
    SetReport(c.settings);
    Response r = Download("CSV");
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

  // A character the code page cannot hold ends the export.
  SetReport("csv_encoding = 'windows-1251'");
  ASSERT_TRUE(ds_->ExecScript("update emp set note = 'über' where id = 1").ok());
  Response r = Download("CSV");
  EXPECT_EQ(r.status, 500) << r.body;
  EXPECT_NE(r.body.find("windows-1251 cannot encode U+00FC"), std::string::npos) << r.body;

  // Without rows the file is the header line.
  SetReport("csv_encoding = null");
  ASSERT_TRUE(ds_->ExecScript("delete from emp").ok());
  r = Download("CSV");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, "Name,\n");
}

TEST_F(ReportExportTest, SpreadsheetFromTheReportServer) {
  int answer_status = 200;
  RecordingServer server([&](const Received&, common::http::Response& resp) {
    resp.status = answer_status;
    resp.body = answer_status == 200 ? std::string("PK\x03\x04sheet", 9) : "no such template";
  });
  ASSERT_TRUE(server.ok());
  Exec(fmt::format("update app.t_settings set value = '{}' where key = 'REPORT_SERVER'", server.Url()));
  SetReport("download_name = 'people'");

  Response r = Download("XLSX");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, std::string("PK\x03\x04sheet", 9));
  EXPECT_EQ(r.headers.Get("Content-Type"), download::kXlsxMime);
  EXPECT_EQ(r.headers.Get("Content-Disposition"),
            R"(attachment; filename="people.xlsx"; filename*=UTF-8''people.xlsx)");
  Received got = server.Last();
  EXPECT_EQ(got.path, "/excel_report_json");
  EXPECT_EQ(got.body,
            R"({"template":{"uri":"inner","id":"staff"},"options":{"enable-debug-report-save":false,)"
            R"("output-mode":"binary"},"input-data":{"table":{"header":["Name",""],"rows":[)"
            R"(["Eve","two\nlines"],["Дина","say \"hi\""],["Cid"," lead"],["Bob","a;b"],["Ann","\\."]]}}})");

  // No rows: "rows" is an empty list.
  ASSERT_TRUE(ds_->ExecScript("delete from emp").ok());
  r = Download("XLSX");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_NE(server.Last().body.find(R"("header":["Name",""],"rows":[])"), std::string::npos) << server.Last().body;

  // An error answer is an error, never a file.
  answer_status = 404;
  r = Download("XLSX");
  EXPECT_EQ(r.status, 500) << r.body;
  EXPECT_NE(r.body.find("report server answered 404"), std::string::npos) << r.body;
  EXPECT_EQ(r.body.find("no such template"), std::string::npos) << r.body;
}

}  // namespace
}  // namespace muro::region::report
