// The dictionary and code-check routes served in process by the real router,
// with the test database both as the repository and as the registered
// PostgreSQL data source.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "common/http/message.h"
#include "common/pg/pool.h"
#include "common/testing/status_matchers.h"
#include "common/testing/test_database.h"
#include "dorv/init/auth/auth.h"
#include "dorv/init/db/db.h"
#include "dorv/init/ds/registry.h"
#include "dorv/pkg/request/runtime.h"
#include "dorv/pkg/services/api_test.h"
#include "dorv/pkg/services/mux.h"
#include "dorv/pkg/user/user.h"

namespace dorv::services {
namespace {

struct Answer {
  int status = 0;
  std::string body;
};

class CheckRoutesTest : public ApiTest {
 protected:
  void BeforeRouter() override {
    Exec("insert into app.t_data_sources (source_name, database_type) values ('main', 'postgresql')");
    source_id_ = Query("select id from app.t_data_sources where source_name = 'main'").value(0, 0);
    runtime_.sources = std::make_shared<ds::Sources>();
    ASSERT_OK(runtime_.sources->AddSource(*runtime_.repository, std::make_shared<db::PostgresDB>(runtime_.repository),
                                          "main", "postgresql"));
  }

  void SetUp() override {
    ApiTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    dev_ = NewUser("dev", "DEVELOPER");
    vie_ = NewUser("vie", "VIEW");
  }

  Answer Serve(const std::string& method, const std::string& path, const std::string& cookie,
               const std::string& body = "") {
    common::http::Request req;
    req.method = method;
    req.target = path;
    req.path = path;
    req.headers.Add("Cookie", "session=" + cookie);
    req.body = common::http::Body(body);
    common::http::Response resp;
    router_->Serve(req, resp);
    return Answer{resp.status, resp.body};
  }

  std::string Check(const std::string& sql) {
    return R"({"sql":)" + common::json::Encode(sql).value_or("") + R"(,"sourceID":)" + source_id_ + "}";
  }

  std::string source_id_, dev_, vie_;
};

TEST_F(CheckRoutesTest, ViewReadsTheDictionaryButRunsNoChecks) {
  Answer dict = Serve("GET", "/ds/settings", vie_);
  ASSERT_EQ(dict.status, 200) << dict.body;
  EXPECT_TRUE(dict.body.starts_with(R"({"code":200,"data":{"componentTypes":)")) << dict.body.substr(0, 200);
  for (const char* path :
       {"/ds/app/validateProperty", "/ds/app/checkSql", "/ds/app/checkSqlBool", "/ds/app/checkBlock"}) {
    Answer a = Serve("POST", path, vie_, Check("select 1"));
    EXPECT_EQ(a.status, 403) << path << " " << a.body;
  }
}

TEST_F(CheckRoutesTest, Answers) {
  struct Case {
    const char* path;
    std::string body;
    int status;
    std::string answer;
  } cases[] = {
      {"/ds/app/checkSql", Check("select 1 as n, 'x'::text as t"), 200,
       R"({"code":200,"data":[{"name":"n","type":"NUMBER"},{"name":"t","type":"STRING"}]})"},
      {"/ds/app/checkSql", Check("select * from nosuch"), 500,
       R"({"code":500,"errors":[{"title":"relation \"nosuch\" does not exist","code":"42P01"}]})"},
      {"/ds/app/checkSql", Check("select '{1,2'::int[]"), 500,
       R"({"code":500,"errors":[{"title":"malformed array literal: \"{1,2\"","detail":"Unexpected end of input.",)"
       R"("code":"22P02"}]})"},
      {"/ds/app/checkSql", R"({"sql":"select 1","sourceID":424242})", 500,
       R"({"code":500,"errors":[{"title":"Data source not found."}]})"},
      {"/ds/app/checkSqlBool", Check("1 = 1"), 200, R"({"code":200})"},
      {"/ds/app/checkBlock", Check("begin null; end;"), 500, R"({"code":500,"errors":[{"title":"not implemented"}]})"},
      {"/ds/app/validateProperty", R"({"type":"SQL","code":"select nosuch","sourceID":)" + source_id_ + "}", 200,
       R"({"code":200,"data":{"result":"column \"nosuch\" does not exist","columns":null}})"},
      {"/ds/app/validateProperty", R"({"type":"SQL","code":"select 1 a","sourceID":)" + source_id_ + "}", 200,
       R"({"code":200,"data":{"result":"OK","columns":[{"name":"a","type":"NUMBER"}]}})"},
      {"/ds/app/validateProperty", R"({"type":"SQL","code":"select 1","sourceID":"1"})", 500, ""},
  };
  for (const auto& c : cases) {
    Answer a = Serve("POST", c.path, dev_, c.body);
    EXPECT_EQ(a.status, c.status) << c.path << " " << c.body << " " << a.body;
    if (!c.answer.empty()) {
      std::string body = a.body;
      if (!body.empty() && body.back() == '\n') body.pop_back();
      EXPECT_EQ(body, c.answer) << c.path << " " << c.body;
    }
  }
}

}  // namespace
}  // namespace dorv::services
