// What a spreadsheet export costs the running page server: the built
// `muro` binary as a child process exports an interactive report of many
// rows through a recording stand-in of the report server, and its peak
// resident memory (VmHWM, reset through /proc/<pid>/clear_refs) is set
// beside the size of the request it sent.
#include <gtest/gtest.h>
#include <signal.h>

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/httpclient/test_server.h"
#include "common/testing/test_database.h"
#include "muro/testing/muro_config.h"
#include "muro/testing/server_process.h"

#ifndef MURO_BINARY
#error "MURO_BINARY must name the built muro executable"
#endif

namespace muro::spreadsheet_memory {
namespace {

using common::httpclient::testing::Received;
using common::httpclient::testing::RecordingServer;

// Page 900 with the report "bench" over bench_export, its three columns
// shown.
constexpr const char* kBenchPage = R"(
insert into page.t_pages (id, page_num, page_name, page_mode, is_public)
values ('00000000-0000-4000-8000-000000000900', 900, 'Export bench', 'NORMAL', true);
insert into region.t_regions (id, id_page, position, seq, static_id, comp_type, col_span, show_header, start_new_row,
                              id_source, source_text, source_type, generic_columns)
values ('10000000-0000-4000-8000-000000000900', '00000000-0000-4000-8000-000000000900', 'body', 1, 'bench', 'REPORT',
        12, false, false, {0}, 'select id as "ID", ename as "ENAME", note as "NOTE" from bench_export', 'SQL', false);
insert into cmp.t_report (id, id_page, row_limit, appearance, enable_download, download_formats)
values ('10000000-0000-4000-8000-000000000900', '00000000-0000-4000-8000-000000000900', 10, 'STANDART', true,
        '{{CSV,XLSX}}');
insert into cmp.t_report_columns (id_region, column_alias, column_heading, query_column_id, sortable, searchable,
                                  align, data_type)
values ('10000000-0000-4000-8000-000000000900', 'ID', 'Id', 1, true, false, 'right', 'NUMBER'),
       ('10000000-0000-4000-8000-000000000900', 'ENAME', 'Name', 2, true, true, 'left', 'STRING'),
       ('10000000-0000-4000-8000-000000000900', 'NOTE', 'Note', 3, false, false, 'left', 'STRING');
insert into cmp.t_saved_reports (id, id_region, id_page, report_name, report_seq, is_private, is_default,
                                 report_columns, pagination_row)
values ('40000000-0000-4000-8000-000000000900', '10000000-0000-4000-8000-000000000900',
        '00000000-0000-4000-8000-000000000900', 'Default', 1, false, true, '{{ID,ENAME,NOTE}}', 10);
update app.t_settings set value = '{1}' where key = 'REPORT_SERVER';
update app.t_settings set value = '900' where key in ('LOGIN_PAGE', 'HOME_PAGE');
)";

class SpreadsheetMemoryTest : public common::testing::DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ds_db_ = dbname() + "_ds";
    ds_ = common::testing::PgConnection::CreateEmpty(ds_db_);
    ASSERT_NE(ds_, nullptr);
    auto res = ds_->ExecScript("create table bench_export (id int primary key, ename text, note text);"
                          "insert into bench_export values (1, 'Ann', 'first')");
    ASSERT_TRUE(res.ok()) << res.error();
    auto source = Query("insert into app.t_data_sources (source_name, database_type) values ('main', 'postgresql')"
                        " returning id");
    ASSERT_TRUE(source.ok()) << source.error();
    ASSERT_TRUE(report_server_.ok());
    Exec(fmt::format(kBenchPage, source.value(0, 0), report_server_.Url()));
  }

  void TearDown() override {
    ds_.reset();
    if (!ds_db_.empty()) {
      if (auto admin = common::testing::PgConnection::Open("postgres")) {
        admin->ExecScript("drop database if exists \"" + ds_db_ + "\" with (force)");
      }
    }
    DatabaseTest::TearDown();
  }

  RecordingServer report_server_{[](const Received&, common::http::Response& resp) {
    resp.status = 200;
    resp.body = std::string("PK\x03\x04sheet", 9);
  }};
  std::string ds_db_;
  std::unique_ptr<common::testing::PgConnection> ds_;
};

// The request to the report server is the only large thing the export
// holds: its peak stays under four times the request (it took fourteen
// when the rows were kept and made into a JSON tree first).
TEST_F(SpreadsheetMemoryTest, PeakStaysAFewTimesTheRequest) {
  const int port = muro::testing::FreePort();
  muro::testing::WorkDir dir("muro_spreadsheet_memory");
  dir.Write("config.json",
            muro::testing::MuroConfig(muro::testing::PgServer::Of(db().raw()), port, dbname(), "main", ds_db_));
  // Freed memory goes back at once instead of waiting in the address
  // sanitizer's quarantine, which would count every copy ever made.
  const char* asan = std::getenv("ASAN_OPTIONS");
  muro::testing::ServerProcess server(
      MURO_BINARY, dir, {}, {{"ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") + ":quarantine_size_mb=0"}});
  ASSERT_TRUE(server.WaitListening(port)) << server.Stderr();

  muro::testing::HttpAnswer visit = muro::testing::Get(port, "/muro/showPage?page=900");
  ASSERT_EQ(visit.status, 200) << visit.body;
  std::string cookie;
  for (const std::string& c : visit.set_cookies) {
    if (c.starts_with("session=")) cookie = c.substr(0, c.find(';'));
  }
  ASSERT_FALSE(cookie.empty());
  // The export of many rows waits for its answer as long as a sanitized
  // build on a busy core may take.
  auto export_xlsx = [&] {
    return muro::testing::Http(port, {.target = "/muro/download?process=REPORT_DOWNLOAD&PAGE=900&REQUEST=bench_XLSX",
                                      .headers = {{"Cookie", cookie}},
                                      .limit = muro::testing::kLongLimit});
  };
  // A first export of one row sets up what every later one shares (the
  // report server's client, the page's metadata).
  muro::testing::HttpAnswer first = export_xlsx();
  ASSERT_EQ(first.status, 200) << first.body;

  ASSERT_TRUE(ds_->ExecScript("insert into bench_export select i, 'Name ' || i, case when i % 10 = 0 then "
                              "'a \"quoted\", note' else 'note ' || i end from generate_series(2, 200000) i")
                  .ok());
  const long before = static_cast<long>(server.ResidentKiB());
  ASSERT_TRUE(server.ResetPeak());
  muro::testing::HttpAnswer a = export_xlsx();
  const long peak = static_cast<long>(server.PeakResidentKiB());
  ASSERT_EQ(a.status, 200) << a.body.substr(0, 300);
  const Received request = report_server_.Last();
  EXPECT_NE(request.body.find(R"(,["200000","Name 200000","a \"quoted\", note"])"), std::string::npos)
      << request.body.substr(request.body.size() > 200 ? request.body.size() - 200 : 0);

  const double request_mib = static_cast<double>(request.body.size()) / (1 << 20);
  const double grown_mib = static_cast<double>(peak - before) / 1024;
  std::printf("spreadsheet export of 200000 rows, request to the report server %.1f MiB: muro's peak resident "
              "memory %.1f MiB above its %.1f MiB before, %.2f times the request\n",
              request_mib, grown_mib, static_cast<double>(before) / 1024, grown_mib / request_mib);
  EXPECT_LT(grown_mib, 4 * request_mib);

  // A graceful stop that ends with status 0 also shows that the server
  // neither crashed nor leaked while exporting.
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(), 0) << server.Stderr();
}

}  // namespace
}  // namespace muro::spreadsheet_memory
