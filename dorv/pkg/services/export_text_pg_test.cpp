// The text of every export route over one rich application
// (testdata/export/application.sql), compared byte for byte with the text
// recorded in testdata/export/: stored scripts, work trees and other
// repositories rely on it. The whole application's text then rebuilds the
// same rows in a fresh repository, and two takes of an unchanged
// repository, however its rows are laid out or scanned, are the same bytes.
//
// MURO_RECORD_EXPORT_TEXT=1 writes the texts in place of comparing them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/http/message.h"
#include "common/http/url.h"
#include "common/pg/pool.h"
#include "common/testing/status_matchers.h"
#include "dorv/pkg/app/import.h"
#include "dorv/pkg/zgit/zgit.h"
#include "dorv/testing/api_test.h"
#include "dorv/testing/component_rows.h"
#include "dorv/testing/work_tree_api_test.h"
#include "dorv/testing/work_tree_test.h"

namespace dorv::services {
namespace {

using zgit::testing::ReadText;
using zgit::testing::WriteText;

std::string TestData(const std::string& name) {
  for (const char* dir : {EXPORT_TESTDATA, "testdata/export", "dorv/pkg/services/testdata/export"}) {
    if (std::filesystem::exists(dir)) return std::string(dir) + "/" + name;
  }
  return name;
}

bool Recording() { return std::getenv("MURO_RECORD_EXPORT_TEXT") != nullptr; }


class ExportTextTest : public WorkTreeApiTest {
 protected:
  ExportTextTest() : WorkTreeApiTest("dorv-export-test") {}

  void SetUp() override {
    ApiTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    developer_ = NewUser("dev", "DEVELOPER");
    Exec(ReadText(TestData("application.sql")));
  }

  // The body of a route's answer; the test fails unless it is a 200.
  std::string Serve(const std::string& method, const std::string& target, const std::string& body = "") {
    common::http::Request req;
    req.method = method;
    req.target = target;
    req.raw_path = target;
    req.path = common::http::PathUnescape(target).value_or(target);
    req.headers.Add("Cookie", "session=" + developer_);
    if (!body.empty()) req.headers.Add("Content-Type", "application/json");
    req.body = common::http::Body(body);
    common::http::Response resp;
    router_->Serve(req, resp);
    EXPECT_EQ(resp.status, 200) << method << " " << target << ": " << resp.body;
    return resp.body;
  }

  // Compares `text` with the recorded file `name` (or records it).
  void ExpectRecorded(const std::string& name, const std::string& text) {
    const std::string path = TestData(name);
    if (Recording()) {
      std::filesystem::create_directories(std::filesystem::path(path).parent_path());
      WriteText(path, text);
      return;
    }
    ASSERT_TRUE(std::filesystem::exists(path)) << "no recorded text " << path;
    const std::string want = ReadText(path);
    if (text == want) return;
    size_t at = 0;
    while (at < text.size() && at < want.size() && text[at] == want[at]) ++at;
    const size_t from = at < 200 ? 0 : at - 200;
    ADD_FAILURE() << name << " differs from byte " << at << " on (" << text.size() << " bytes, recorded "
                  << want.size() << "):\n got: " << text.substr(from, 400) << "\nwant: " << want.substr(from, 400);
  }

  std::string developer_;
};

TEST_F(ExportTextTest, EveryRouteExportsTheRecordedText) {
  struct Case {
    const char* file;
    const char* method;
    const char* target;
    const char* body;
  };
  const Case cases[] = {
      {"application.out", "GET", "/ds/app/export", ""},
      {"page_1.out", "GET", "/ds/pages/1/export", ""},
      {"page_2.out", "GET", "/ds/pages/2/export", ""},
      {"page_3.out", "GET", "/ds/pages/3/export", ""},
      // Pages and the other types mixed, one twice, one gone, one of a type
      // without a table.
      {"components.out", "POST", "/ds/app/export/components",
       R"([{"type":"PAGE","id":"2"},{"type":"LIST","id":"2"},{"type":"PAGE","id":"1"},)"
       R"({"type":"DATA_SOURCE","id":"2"},{"type":"PAGE","id":"9"},{"type":"REPORT","id":"1"},)"
       R"({"type":"AUTHENTICATION","id":"1"},{"type":"PAGE","id":"2"},{"type":"LIST_ITEM","id":"3"}])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    ExpectRecorded(c.file, Serve(c.method, c.target, c.body));
  }

  // The files a new work tree gets, one a component.
  Serve("POST", "/ds/git/init_repo");
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(work_tree_)) {
    const std::string name = e.path().filename().string();
    if (zgit::IsComponentFileName(name)) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  std::string listing;
  for (const std::string& name : names) {
    listing += name + "\n";
    ExpectRecorded("git/" + name, ReadText(work_tree_ + "/" + name));
  }
  ExpectRecorded("git.list", listing);
}

TEST_F(ExportTextTest, TheApplicationTextRebuildsItInAFreshRepository) {
  // The users' own saved reports are theirs, not the application's.
  Exec("delete from cmp.t_saved_reports where not is_default; delete from dg.t_dg_reports where report_type <> 'PRIMARY'");
  const std::string script = Serve("GET", "/ds/app/export");
  const std::string exported = Query(dorv::testing::kComponentRows).value(0, 0);
  ASSERT_NE(exported.find("page.t_pages:"), std::string::npos) << exported;

  const std::string fresh = dbname() + "_fresh";
  auto admin = common::testing::PgConnection::Open("postgres");
  ASSERT_NE(admin, nullptr);
  auto made = admin->ExecScript("create database \"" + fresh + "\" template \"" +
                                std::getenv("MURO_TEST_TEMPLATE") + "\" strategy file_copy");
  ASSERT_TRUE(made.ok()) << made.error();
  {
    auto pool = common::pg::Pool::Open(ctx_, common::pg::PoolConfig{{{"dbname", fresh}}, {}});
    ASSERT_OK(pool);
    EXPECT_OK(app::RunScript(ctx_, **pool, script));
    auto conn = common::testing::PgConnection::Open(fresh);
    ASSERT_NE(conn, nullptr);
    EXPECT_EQ(conn->Query(dorv::testing::kComponentRows).value(0, 0), exported);
  }
  admin->ExecScript("drop database if exists \"" + fresh + "\" with (force)");
}

// The texts of an unchanged repository are the same bytes whatever way
// the server reads its rows: by parallel workers, or laid out anew on disk
// (a row written again moves to the end of its table). Copies of the rich
// page make tables of some pages.
TEST_F(ExportTextTest, TwoTakesOfAnUnchangedRepositoryAreTheSame) {
  Exec("select page.f_copy(p.id, 'Copy ' || g, 100 + g, 'dev') from page.t_pages p, generate_series(1, 6) g "
       "where p.page_num = 1");
  const char* kTakes =
      "select export.application() || export.components(array(select row(c.type, c.id, null, null, null, null, "
      "null)::export.component from app.v_export_components c order by c.type, c.id)) || "
      "(select string_agg(s.script, '' order by s.n) from export.component_scripts(array(select row(c.type, c.id, "
      "null, null, null, null, null)::export.component from app.v_export_components c order by c.type, c.id)) s)";
  const std::string first = Query(kTakes).value(0, 0);
  ASSERT_GT(first.size(), 500000u);
  struct Case {
    const char* name;
    const char* before;
  };
  const Case cases[] = {
      {"parallel scans",
       "set parallel_setup_cost = 0; set parallel_tuple_cost = 0; set min_parallel_table_scan_size = 0;"
       "set max_parallel_workers_per_gather = 4"},
      {"rows written again",
       "update region.t_regions set seq = seq where seq % 2 = 0; update item.t_page_items set seq = seq;"
       "update page.t_folder_pages set page_seq = page_seq where page_seq = 1; update list.t_list_items "
       "set display_sequence = display_sequence where id = 1; update page.t_folders set folder_seq = folder_seq "
       "where id = 1; update dg.t_dg_columns set column_name = column_name; update cmp.t_table_columns "
       "set column_alias = column_alias; update page.t_pages set page_name = page_name where page_num % 3 = 0"},
  };
  for (const Case& c : cases) {
    Exec("reset all");
    Exec(c.before);
    EXPECT_TRUE(Query(kTakes).value(0, 0) == first) << c.name;
  }
}

}  // namespace
}  // namespace dorv::services
