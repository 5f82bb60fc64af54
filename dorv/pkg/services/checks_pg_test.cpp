// The dictionary and code-check routes served in process by the real router,
// with the test database both as the repository and as the registered
// PostgreSQL data source.
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "common/http/message.h"
#include "common/json/value.h"
#include "common/pg/pool.h"
#include "common/testing/status_matchers.h"
#include "common/testing/test_database.h"
#include "dorv/init/auth/auth.h"
#include "dorv/init/db/db.h"
#include "dorv/init/ds/registry.h"
#include "dorv/pkg/request/runtime.h"
#include "dorv/pkg/services/mux.h"
#include "dorv/pkg/user/user.h"
#include "dorv/testing/api_test.h"

namespace dorv::services {
namespace {

struct CheckAnswer {
  int status = 0;
  std::string body;
};

// Serves requests in process as a DEVELOPER or a VIEW user, with one data source that is the test
// database itself. The checked SQL therefore runs into PostgreSQL's own errors.
class CheckRoutesTest : public ApiTest {
 protected:
  // The source needs both a row in the repository and an entry in the registry. The row goes in
  // first, and its generated id is kept as text, because the request bodies have to name it.
  void BeforeRouter() override {
    Exec("insert into app.t_data_sources (source_name, database_type) values ('main', 'postgresql')");
    source_id_ = Query("select id from app.t_data_sources where source_name = 'main'").value(0, 0);
    runtime_.sources = std::make_shared<ds::Sources>();
    ASSERT_OK(runtime_.sources->AddSource(*runtime_.repository, std::make_shared<db::PostgresDB>(runtime_.repository),
                                          "main", "postgresql"));
  }

  void SetUp() override {
    ApiTest::SetUp();
    // A skip or fatal failure inside the base SetUp ends only that function, so it has to be
    // tested here before users are created.
    if (IsSkipped() || HasFatalFailure()) return;
    dev_ = NewUser("dev", "DEVELOPER");
    vie_ = NewUser("vie", "VIEW");
  }

  // Builds the request by hand and gives it straight to the router, with no socket involved.
  // Target and path are the same text, so a path passed here should have no query string.
  CheckAnswer Serve(const std::string& method, const std::string& path, const std::string& cookie,
                    const std::string& body = "") {
    common::http::Request req;
    req.method = method;
    req.target = path;
    req.path = path;
    req.headers.Add("Cookie", "session=" + cookie);
    req.body = common::http::Body(body);
    common::http::Response resp;
    router_->Serve(req, resp);
    return CheckAnswer{resp.status, resp.body};
  }

  // The SQL is encoded as a JSON string, quotes included, while the id stays a bare number. With a
  // source id of 7, the text 1 = 1 gives {"sql":"1 = 1","sourceID":7}.
  std::string Check(const std::string& sql) {
    return R"({"sql":)" + common::json::Encode(sql).value_or("") + R"(,"sourceID":)" + source_id_ + "}";
  }

  std::string source_id_, dev_, vie_;
};

TEST_F(CheckRoutesTest, ViewReadsTheDictionaryButRunsNoChecks) {
  CheckAnswer dict = Serve("GET", "/ds/settings", vie_);
  ASSERT_EQ(dict.status, 200) << dict.body;
  EXPECT_TRUE(dict.body.starts_with(R"({"code":200,"data":{"componentTypes":)")) << dict.body.substr(0, 200);
  for (const char* path :
       {"/ds/app/validateProperty", "/ds/app/checkSql", "/ds/app/checkSqlBool", "/ds/app/checkBlock"}) {
    // The body is a valid check, so the 403 comes from the role and not from the content.
    CheckAnswer a = Serve("POST", path, vie_, Check("select 1"));
    EXPECT_EQ(a.status, 403) << path << " " << a.body;
  }
}

// The dictionary the editors get over the repository's own seed.
TEST_F(CheckRoutesTest, TheSeededDictionary) {
  CheckAnswer a = Serve("GET", "/ds/settings", vie_);
  ASSERT_EQ(a.status, 200) << a.body.substr(0, 300);
  auto doc = common::json::Parse(a.body);
  ASSERT_OK(doc);
  // Follows a path of keys down from the root and gives null as soon as one is missing, so a
  // lookup can go through levels that may not exist.
  auto at = [&](std::initializer_list<std::string_view> path) -> const common::json::Value* {
    const common::json::Value* v = &*doc;
    for (std::string_view key : path) {
      if (v == nullptr) return nullptr;
      v = v->Find(key);
    }
    return v;
  };
  auto text = [](const common::json::Value* v) { return v && v->GetString() ? *v->GetString() : "<none>"; };

  const common::json::Value* page_seq = at({"data", "componentTypes", "PAGE", "displaySeq"});
  ASSERT_NE(page_seq, nullptr);
  EXPECT_EQ(page_seq->GetInt(), 1);
  EXPECT_EQ(text(at({"data", "properties", "CONDITION_TYPE", "type"})), "LIST");
  // The list of data sources is not fixed seed data: it holds the one source this fixture
  // inserted, with its name for display and its id, as text, for the value.
  const common::json::Value* sources = at({"data", "properties", "DATA_SOURCE", "list"});
  ASSERT_TRUE(sources && sources->GetArray() && sources->GetArray()->size() == 1) << a.body.substr(0, 300);
  EXPECT_EQ(text((*sources->GetArray())[0].Find("display")), "main");
  EXPECT_EQ(text((*sources->GetArray())[0].Find("value")), source_id_);
  EXPECT_NE(text(at({"data", "properties", "PAGE_NUM", "helpText"})), "<none>");
  const common::json::Value* mouse = at({"data", "eventTypes", "mouse"});
  EXPECT_TRUE(mouse && mouse->GetArray() && !mouse->GetArray()->empty());
  const common::json::Value* regions = at({"data", "regionTypes"});
  EXPECT_TRUE(regions && regions->GetArray() && !regions->GetArray()->empty());

  // A property offered by the value of another of the same component.
  const common::json::Value* props = at({"data", "componentTypes", "REGION", "properties"});
  ASSERT_TRUE(props && props->GetArray());
  // Stays empty if the property is not found or depends on nothing, and then the comparison after
  // the loop fails.
  std::string depends_on;
  for (const common::json::Value& p : *props->GetArray()) {
    if (text(p.Find("property")) != "CONDITION_SECOND") continue;
    const common::json::Value* deps = p.Find("dependingOn");
    if (deps && deps->GetArray() && !deps->GetArray()->empty()) {
      depends_on = text((*deps->GetArray())[0].Find("property"));
    }
  }
  EXPECT_EQ(depends_on, "CONDITION_TYPE");
}

// Sets the forms of failure side by side. An unknown column is a 200 from validateProperty with
// the message as its result, while an unknown table is a 500 from checkSql with the SQLSTATE. A
// source id that is not registered gives 500 with a title only, and checkBlock answers not
// implemented even for a valid block. In the last case the sourceID is a string and not a number,
// which is refused with 500.
TEST_F(CheckRoutesTest, Answers) {
  struct Case {
    const char* path;
    std::string body;
    int status;
    // Compared with the whole body; left empty where only the status is checked.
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
    CheckAnswer a = Serve("POST", c.path, dev_, c.body);
    EXPECT_EQ(a.status, c.status) << c.path << " " << c.body << " " << a.body;
    if (!c.answer.empty()) {
      std::string body = a.body;
      // A body may end in a newline, as error answers do; it is dropped so that the expected texts
      // can be written without one.
      if (!body.empty() && body.back() == '\n') body.pop_back();
      EXPECT_EQ(body, c.answer) << c.path << " " << c.body;
    }
  }
}

}  // namespace
}  // namespace dorv::services
