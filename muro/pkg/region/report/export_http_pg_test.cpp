// The interactive report's downloads over HTTP: GET /muro/download with
// REQUEST = the static id and "_CSV" or "_XLSX", CSV bytes against the
// files of testdata/, and the spreadsheet request that a recording report
// server receives.
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "common/http/body_stream.h"
#include "common/httpclient/test_server.h"
#include "common/testing/status_matchers.h"
#include "muro/pkg/download/download.h"
#include "muro/pkg/download/stream.h"
#include "muro/pkg/region/report/export.h"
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

// The server's stream of an answer as a test sees it: the head it was
// started with, the bytes written and whether it was cut short. From its
// write `fail_from` on (0: never) it fails as when the client has gone.
class RecordingStream final : public common::http::BodyStream {
 public:
  explicit RecordingStream(int fail_from = 0) : fail_from_(fail_from) {}

  common::Status Start(const common::http::Response& resp) override {
    started = true;
    status = resp.status;
    head = resp.headers;
    return common::Ok();
  }
  common::Status Write(std::string_view bytes) override {
    ++writes;
    if (fail_from_ > 0 && writes >= fail_from_) return common::Err("the client has gone");
    body.append(bytes);
    return common::Ok();
  }
  void Abort() override { aborted = true; }

  bool started = false;
  bool aborted = false;
  int status = 0;
  common::http::Headers head;
  std::string body;
  int writes = 0;

 private:
  int fail_from_;
};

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

  // The CSV download served with `stream` as the server's stream of the
  // answer.
  Response DownloadTo(RecordingStream& stream) {
    Request req;
    req.method = "GET";
    req.target = "/muro/download?process=REPORT_DOWNLOAD&PAGE=79&REQUEST=staff_CSV";
    req.path = "/muro/download";
    req.raw_query = "process=REPORT_DOWNLOAD&PAGE=79&REQUEST=staff_CSV";
    req.headers.Add("Cookie", "session=" + cookie_);
    req.SetValue<common::http::BodyStream*>(std::string(common::http::kBodyStream), &stream);
    Response resp;
    router_->Serve(req, resp);
    return resp;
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

// A file larger than what the handler holds goes out while its rows are
// read, through the server's stream of the answer: the same headers (but
// its length) and the same bytes as the file answered whole, across the
// parts of a code page too. A small file is answered whole as before.
TEST_F(ReportExportTest, StreamedFiles) {
  ASSERT_TRUE(ds_->ExecScript("insert into emp select i, 'Name ' || i, case when i % 7 = 0 then 'a;b' else "
                              "'note \"' || i || '\"' end from generate_series(6, 30000) i")
                  .ok());
  struct Case {
    const char* name;
    std::string settings;  // of cmp.t_report
  } cases[] = {
      {"UTF-8", "csv_separator = null, csv_encoding = null"},
      {"windows-1251, the Cyrillic name in a late part", "csv_separator = ';', csv_encoding = 'cp1251'"},
  };
  for (const Case& c : cases) {
    SetReport(c.settings);
    Response whole = Download("CSV");
    ASSERT_EQ(whole.status, 200) << c.name << ": " << whole.body;
    ASSERT_GT(whole.body.size(), 2 * download::kHoldBeforeStreaming) << c.name;

    RecordingStream stream;
    Response streamed = DownloadTo(stream);
    ASSERT_TRUE(stream.started) << c.name << ": " << streamed.body;
    EXPECT_FALSE(stream.aborted) << c.name;
    EXPECT_EQ(stream.status, 200) << c.name;
    EXPECT_EQ(stream.body, whole.body) << c.name;
    for (const char* h : {"Content-Type", "Content-Disposition", "X-Content-Type-Options"}) {
      EXPECT_EQ(stream.head.Get(h), whole.headers.Get(h)) << c.name << ": " << h;
    }
    EXPECT_FALSE(stream.head.Has("Content-Length")) << c.name;
  }

  ASSERT_TRUE(ds_->ExecScript("delete from emp where id > 5").ok());
  SetReport("csv_separator = null, csv_encoding = null, download_name = null");
  RecordingStream stream;
  Response small = DownloadTo(stream);
  EXPECT_FALSE(stream.started);
  ASSERT_EQ(small.status, 200) << small.body;
  EXPECT_EQ(small.body, Expected("report_comma.csv"));
  EXPECT_EQ(small.headers.Get("Content-Length"), std::to_string(small.body.size()));
}

// An export that fails once its answer has started cuts the answer short
// (never a whole file), rolls the request back and leaves the data source
// fit for the next request.
TEST_F(ReportExportTest, ErrorsMidExport) {
  ASSERT_TRUE(ds_->ExecScript("insert into emp select i, 'Name ' || i, 'note' from generate_series(6, 30000) i").ok());
  struct Case {
    const char* name;
    std::string settings;  // of cmp.t_report
    const char* data;      // run on the data source first
    int fail_from;         // the stream's write that fails (0: none)
  } cases[] = {
      {"a character the code page cannot hold, late in the file", "csv_encoding = 'windows-1251'",
       "update emp set note = 'über' where id = 5", 0},
      {"the client goes away", "csv_encoding = null", "update emp set note = 'note' where id = 5", 2},
  };
  for (const Case& c : cases) {
    SetReport(c.settings);
    ASSERT_TRUE(ds_->ExecScript(c.data).ok()) << c.name;
    cookie_ = Visit();
    RecordingStream stream(c.fail_from);
    DownloadTo(stream);
    EXPECT_TRUE(stream.started) << c.name;
    EXPECT_TRUE(stream.aborted) << c.name;
    EXPECT_GT(stream.body.size(), download::kHoldBeforeStreaming) << c.name;
    EXPECT_EQ(Value(cookie_, "REQUEST"), "<none>") << c.name << ": the request's values are not saved";

    SetReport("csv_encoding = null");
    Response next = Download("CSV");
    EXPECT_EQ(next.status, 200) << c.name << ": " << next.body;
    EXPECT_TRUE(next.body.starts_with("Name,\n")) << c.name;
    EXPECT_EQ(Value(cookie_, "REQUEST"), "staff_CSV") << c.name;
  }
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
