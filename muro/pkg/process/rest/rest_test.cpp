#include "muro/pkg/process/rest/rest.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/httpclient/test_server.h"
#include "common/json/value.h"
#include "common/pg/tx.h"
#include "common/testing/status_matchers.h"
#include "muro/init/ds/test_fixture.h"
#include "muro/init/ds/tx.h"
#include "muro/pkg/session/session.h"

namespace muro::process::rest {
namespace {

using common::httpclient::testing::Received;
using common::httpclient::testing::RecordingServer;
using common::testing::Param;

struct Request {
  explicit Request(const ds::Sources* sources) : txs(sources) {}
  ds::TxMap txs;
  AuthzPageCache authz;
  std::unique_ptr<common::pg::Tx> tx;
  RequestScope rq;
};

// One row of page.t_page_rest_calls; NULL where not given.
struct Call {
  std::string url = "";
  std::string method = "GET";
  int seq = 10;
  Param headers = std::nullopt;
  Param query = std::nullopt;
  std::string payload_type = "NONE";
  Param payload_params = std::nullopt;
  Param payload_source = std::nullopt;
  std::string payload_input = "{}";
  std::string resp_type = "NONE";
  Param resp_params = std::nullopt;
  Param resp_source = std::nullopt;
  Param resp_input = std::nullopt;
  std::string resp_output = "{}";
  Param success = std::nullopt;
  Param error = std::nullopt;
  Param commit = std::nullopt;
  Param cond_type = std::nullopt;
  Param cond_first = std::nullopt;
  Param auth = std::nullopt;
};

class RestTest : public ds::dstest::DsTest {
 protected:
  void SetUp() override {
    DsTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ds1_ = Register(ds::dstest::SourceRow("main"), Ds1());
    conn_ = common::pg::Conn::Connect(ctx_, {{"dbname", dbname()}}).value_or(nullptr);
    ASSERT_NE(conn_, nullptr);
    page_ = Query("insert into page.t_pages (page_num, page_name, page_mode) values (1, 'p', 'NORMAL') returning id")
                .value(0, 0);
    session_ = std::make_unique<session::Session>();
    session_->id = std::stoll(
        Query("insert into app.t_sessions (cookie_value, auth_type) values (gen_random_uuid()::text, 'CUSTOM') "
              "returning id")
            .value(0, 0));
  }

  void Add(const Call& c) {
    Query(
        "insert into page.t_page_rest_calls (id_page, rest_name, process_point, rest_seq, url_address, http_method, "
        "http_headers, query_params, payload_type, payload_params, payload_source, payload_source_input, resp_type, "
        "resp_params, resp_source, resp_source_input, resp_output, success_message, error_message, commit_tx, "
        "id_source, condition_type, condition_first, id_auth) values ($1, 'r', 'PROCESS', $2, $3, $4, $5, $6, $7, "
        "$8, $9, $10, $11, $12, $13, $14, $15, $16, $17, $18, $19, $20, $21, $22)",
        {page_, std::to_string(c.seq), c.url, c.method, c.headers, c.query, c.payload_type, c.payload_params,
         c.payload_source, c.payload_input, c.resp_type, c.resp_params, c.resp_source, c.resp_input, c.resp_output,
         c.success, c.error, c.commit, std::to_string(ds1_), c.cond_type, c.cond_first, c.auth});
  }

  // Loads the page's REST calls and runs each; the last result.
  common::Result<std::optional<ProcResult>> Run(const common::httpclient::Options& options = {}) {
    r_ = std::make_unique<Request>(&sources_);
    auto tx = conn_->Begin(ctx_);
    if (!tx) return common::Err(tx.error());
    r_->tx = std::make_unique<common::pg::Tx>(std::move(*tx));
    r_->rq = RequestScope{ctx_, nullptr, &r_->txs, &r_->authz, nullptr, &runtime_};
    RestCallUnit unit(options);
    ASSIGN_OR_RETURN(Processes ps, unit.GetRestCalls(r_->rq, page_, std::nullopt, kProcess, *r_->tx));
    std::optional<ProcResult> last;
    for (auto& p : ps) {
      ASSIGN_OR_RETURN(last, p->Perform(r_->rq, *session_, *r_->tx));
    }
    return last;
  }

  void Clear() { Query("delete from page.t_page_rest_calls"); }

  int ds1_ = 0;
  std::string page_;
  std::unique_ptr<session::Session> session_;
  std::unique_ptr<common::pg::Conn> conn_;
  std::unique_ptr<Request> r_;
};

TEST_F(RestTest, MethodsAndBodies) {
  RecordingServer server;
  ASSERT_TRUE(server.ok());
  session_->Put("A", "x&y");
  struct Case {
    const char* name;
    Call call;
    std::string method, body, content_type;
  } cases[] = {
      {"GET without body", {.url = server.Url("/g")}, "GET", "", ""},
      {"STATIC body unchanged, type from the headers",
       {.url = server.Url("/s"), .method = "POST",
        .headers = R"([{"key":"content-type","type":"STATIC","value":"application/json"}])",
        .payload_type = "STATIC", .payload_source = R"({"a":"&A."})"},
       "POST", R"({"a":"&A."})", "application/json"},
      {"FORM_ENCODED, repeated key kept in order",
       {.url = server.Url("/f"), .method = "PUT",
        .payload_type = "FORM_ENCODED",
        .payload_params = R"([{"key":"z","type":"STATIC","value":"1"},{"key":"a","type":"ITEM","value":"A"},)"
                          R"({"key":"z","type":"STATIC","value":"2"}])"},
       "PUT", "a=x%26y&z=1&z=2", ""},
      {"SQL body: last non-null first column",
       {.url = server.Url("/q"), .method = "PATCH", .payload_type = "SQL",
        .payload_source = "select v from (values (1, $1), (2, 'b'), (3, null)) t(n, v) order by n",
        .payload_input = "{A}"},
       "PATCH", "b", ""},
      {"SQL body without rows is empty",
       {.url = server.Url("/q"), .method = "DELETE", .payload_type = "SQL", .payload_source = "select 1 where false"},
       "DELETE", "", ""},
  };
  for (const Case& c : cases) {
    Clear();
    Add(c.call);
    auto res = Run();
    ASSERT_OK(res) << c.name;
    Received got = server.Last();
    EXPECT_EQ(got.method, c.method) << c.name;
    EXPECT_EQ(got.body, c.body) << c.name;
    EXPECT_EQ(got.headers.Get("Content-Type"), c.content_type) << c.name;
  }
  EXPECT_EQ(server.Requests().size(), 5u);
}

TEST_F(RestTest, UrlQueryHeadersAndAuthFromSessionValues) {
  RecordingServer server;
  ASSERT_TRUE(server.ok());
  session_->Put("ID", "a b/<c>");
  session_->Put("Q", "1&2=3");
  session_->Put("TOKEN", "t0k");
  std::string base = server.Url("/");
  base.insert(std::string("http://").size(), "user:pw@");
  Add({.url = base + "items/&ID.?z=9&b=&Q.",
       .headers = R"([{"key":"x-token","type":"ITEM","value":"TOKEN"},)"
                  R"({"key":"X-Missing","type":"ITEM","value":"NONE"},)"
                  R"({"key":"x-static","type":"STATIC","value":"s"}])",
       .query = R"([{"key":"a","type":"ITEM","value":"TOKEN"},{"key":"a","type":"STATIC","value":"lit"}])",
       .success = "called"});
  auto res = Run();
  ASSERT_OK(res);
  ASSERT_TRUE(*res);
  EXPECT_EQ((*res)->message, "called");
  Received got = server.Last();
  // The value stays one path segment; the query is encoded again, sorted.
  EXPECT_EQ(got.path, "/items/a b/<c>");
  EXPECT_EQ(got.target, "/items/a%20b%2F%3Cc%3E?a=t0k&a=lit&b=1%262%3D3&z=9");
  EXPECT_EQ(got.headers.Get("X-Token"), "t0k");
  EXPECT_TRUE(got.headers.Has("X-Missing"));
  EXPECT_EQ(got.headers.Get("X-Missing"), "");
  EXPECT_EQ(got.headers.Get("X-Static"), "s");
  EXPECT_EQ(got.headers.Get("Authorization"), "Basic dXNlcjpwdw==");

  // An empty parameter list still sorts the URL's own query.
  Clear();
  Add({.url = server.Url("/s?b=2&a=1"), .query = "[]"});
  ASSERT_OK(Run());
  EXPECT_EQ(server.Last().target, "/s?a=1&b=2");
}

TEST_F(RestTest, FailuresEndTheProcess) {
  RecordingServer server([](const Received& r, common::http::Response& s) {
    s.body = r.path == "/text" ? "not json" : "{}";
  });
  ASSERT_TRUE(server.ok());
  session_->Put("EVIL", "v\r\nX-Injected: 1");
  const std::string url = server.Url("/");
  struct Case {
    const char* name;
    Call call;
    std::string want;  // a part of the error text
    bool sent;         // whether the request went out
  } cases[] = {
      {"header value with CR LF from a session value",
       {.url = url, .headers = R"([{"key":"X-A","type":"ITEM","value":"EVIL"}])"},
       "net/http: invalid header field value for \"X-A\"", false},
      {"header name that is no token", {.url = url, .headers = R"([{"key":"X A","type":"STATIC","value":"1"}])"},
       "net/http: invalid header field name \"X A\"", false},
      {"invalid method", {.url = url, .method = "GE T"}, "net/http: invalid method \"GE T\"", false},
      {"URL that does not parse", {.url = "http://[bad/x"}, "parse \"http://[bad/x\"", false},
      {"headers not a list", {.url = url, .headers = R"({"key":"a"})"}, "json", false},
      {"query parameters not a list of entries", {.url = url, .query = "[1]"}, "json", false},
      {"form without fields", {.url = url, .method = "POST", .payload_type = "FORM_ENCODED"}, "json", false},
      {"payload query fails", {.url = url, .payload_type = "SQL", .payload_source = "select fail('no body')"},
       "no body", false},
      {"VALUES without mapping", {.url = url, .resp_type = "VALUES"}, "json", true},
      {"VALUES answer not JSON",
       {.url = server.Url("/text"), .resp_type = "VALUES", .resp_params = "[]"}, "json", true},
      {"SQL answer mapping without inputs", {.url = url, .resp_type = "SQL", .resp_source = "select 1"}, "json",
       true},
      {"connection refused", {.url = "http://127.0.0.1:1/"}, "Get \"http://127.0.0.1:1/\"", false},
      {"the URL's credentials stay out of the error", {.url = "http://acc:s3cr%23t@127.0.0.1:1/"},
       "Get \"http://***@127.0.0.1:1/\"", false},
      {"nor does the URL that does not parse show them", {.url = "http://acc:s3cr%23t@[bad/x"},
       "parse \"http://***@[bad/x\"", false},
  };
  for (const Case& c : cases) {
    Clear();
    Add(c.call);
    size_t before = server.Requests().size();
    auto r = Run();
    ASSERT_FALSE(r) << c.name;
    EXPECT_NE(r.error().text().find(c.want), std::string::npos) << c.name << ": " << r.error().text();
    EXPECT_EQ(server.Requests().size() > before, c.sent) << c.name;
  }
}

// A submitted value cannot move the call up the developer's path: a value
// that makes a path segment "." or ".." is refused before anything is sent,
// and every other value goes out as it stands.
TEST_F(RestTest, DotSegmentValuesAreRefused) {
  RecordingServer server;
  ASSERT_TRUE(server.ok());
  struct Case {
    const char* name;
    std::string tail;   // after the server's "/u2/"
    std::string value;  // of V
    std::string error;  // empty: sent
    std::string target;
  } cases[] = {
      {"two dots as a segment", "&V./end", "..", "the value of V makes the path segment \"..\" of the URL", ""},
      {"one dot as a segment", "&V./end", ".", "the value of V makes the path segment \".\" of the URL", ""},
      {"two dots as the last segment", "&V.", "..", "the value of V makes the path segment \"..\" of the URL", ""},
      {"a dot after the developer's dot", ".&V./end", ".", "the value of V makes the path segment \"..\" of the URL",
       ""},
      {"three dots", "&V./end", "...", "", "/u2/.../end"},
      {"dots inside a segment", "x&V./end", "..", "", "/u2/x../end"},
      {"dots with a slash stay one segment", "&V./end", "../..", "", "/u2/..%2F../end"},
      {"dots in the query", "end?p=&V.", "..", "", "/u2/end?p=.."},
  };
  for (const Case& c : cases) {
    Clear();
    session_->Put("V", c.value);
    Add({.url = server.Url("/u2/") + c.tail});
    size_t before = server.Requests().size();
    auto r = Run();
    if (!c.error.empty()) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().text(), c.error) << c.name;
      EXPECT_EQ(server.Requests().size(), before) << c.name << ": nothing is sent";
      continue;
    }
    ASSERT_OK(r) << c.name;
    EXPECT_EQ(server.Last().target, c.target) << c.name;
  }
}

TEST_F(RestTest, CommitKeepsTheAnswersWork) {
  RecordingServer server([](const Received&, common::http::Response& s) { s.body = R"({"v":"from answer"})"; });
  ASSERT_TRUE(server.ok());
  Add({.url = server.Url("/"), .resp_type = "SQL",
       .resp_source = "with i as (insert into t values ($1) returning v) select v from i",
       .resp_input = R"([{"key":"","type":"JMES","value":"v"}])", .resp_output = "{V}", .commit = "true"});
  auto r = Run();
  ASSERT_OK(r);
  EXPECT_EQ(session_->Get("V"), "from answer");
  ASSERT_OK(ds::RollbackAll(ctx_, r_->txs));
  EXPECT_EQ(Committed(Ds1()), "from answer");
}

TEST_F(RestTest, ValuesMapping) {
  RecordingServer server([](const Received&, common::http::Response& s) {
    s.body = R"({"n":5,"s":"txt","t":true,"o":{"b":"<&>","a":1},"l":[1,2]})";
  });
  ASSERT_TRUE(server.ok());
  Add({.url = server.Url("/"), .resp_type = "VALUES",
       .resp_params = R"([{"key":"N","type":"JMES","value":"n"},{"key":"S","type":"JMES","value":"s"},)"
                      R"({"key":"T","type":"JMES","value":"t"},{"key":"O","type":"JMES","value":"o"},)"
                      R"({"key":"L","type":"JMES","value":"l"},{"key":"M","type":"JMES","value":"missing"},)"
                      R"({"key":"LIT","type":"STATIC","value":"n"}])"});
  auto res = Run();
  ASSERT_OK(res);
  EXPECT_EQ(session_->Get("N"), "5.00");
  EXPECT_EQ(session_->Get("S"), "txt");
  EXPECT_EQ(session_->Get("T"), "true");
  EXPECT_EQ(session_->Get("O"), R"({"a":1,"b":"\u003c\u0026\u003e"})");
  EXPECT_EQ(session_->Get("L"), "[1,2]");
  EXPECT_EQ(session_->Get("M"), "null");
  EXPECT_EQ(session_->Get("LIT"), "n");

  Clear();
  Add({.url = server.Url("/"), .resp_type = "VALUES", .resp_params = R"([{"key":"N","type":"JMES","value":"n[["}])"});
  EXPECT_FALSE(Run());
}

TEST_F(RestTest, SqlMapping) {
  RecordingServer server([](const Received&, common::http::Response& s) { s.body = R"({"id":7})"; });
  ASSERT_TRUE(server.ok());
  session_->Put("ITEM1", "iv");
  const std::string inputs =
      R"([{"key":"","type":"STATIC","value":"lit"},{"key":"","type":"OTHER","value":"skipped"},)"
      R"({"key":"","type":"ITEM","value":"ITEM1"},{"key":"","type":"ITEM","value":"NONE"},)"
      R"({"key":"","type":"JMES","value":"id"},{"key":"","type":"BODY","value":""}])";
  Add({.url = server.Url("/"), .resp_type = "SQL",
       .resp_source = "select $1::text, $2::text, coalesce($3::text, 'null'), $4::text, $5::text",
       .resp_input = inputs, .resp_output = "{O1,O2,O3,O4,O5}"});
  auto res = Run();
  ASSERT_OK(res);
  EXPECT_EQ(session_->Get("O1"), "lit");
  EXPECT_EQ(session_->Get("O2"), "iv");
  EXPECT_EQ(session_->Get("O3"), "null");
  EXPECT_EQ(session_->Get("O4"), "7.00");
  EXPECT_EQ(session_->Get("O5"), R"({"id":7})");

  struct Case {
    const char* name;
    std::string source, output;
    Param error;
    std::string want;
  } cases[] = {
      {"too few columns", "select 1, 2", "{A,B,C}", std::nullopt, "Query returned 2 arguments, while expecting 3"},
      {"server error replaced", "select fail('boom')", "{A}", "Could not save", "Could not save"},
      {"server error without message", "select fail('boom')", "{A}", std::nullopt, "boom"},
  };
  for (const Case& c : cases) {
    Clear();
    Add({.url = server.Url("/"), .resp_type = "SQL", .resp_source = c.source, .resp_input = "[]",
         .resp_output = c.output, .error = c.error});
    auto r = Run();
    ASSERT_FALSE(r) << c.name;
    EXPECT_NE(r.error().text().find(c.want), std::string::npos) << c.name << ": " << r.error().text();
    if (c.error) {
      EXPECT_EQ(r.error().text(), c.want) << c.name;
    }
  }
}

TEST_F(RestTest, StatusOtherThan200Fails) {
  struct Case {
    int status;
    std::string want;
  } cases[] = {{500, "HTTP error: HTTP 500: 500 Internal Server Error"}, {201, "HTTP error: HTTP 201: 201 Created"},
               {204, "HTTP error: HTTP 204: 204 No Content"}};
  for (const Case& c : cases) {
    RecordingServer server([&](const Received&, common::http::Response& s) { s.status = c.status; });
    ASSERT_TRUE(server.ok());
    Clear();
    Add({.url = server.Url("/"), .resp_type = "VALUES", .resp_params = "[]"});
    auto r = Run();
    ASSERT_ERROR_TEXT(r, c.want) << c.status;
  }
}

TEST_F(RestTest, UnknownServerCertificateIsRefused) {
  common::httpclient::testing::TlsServer tls;
  if (!tls.ok()) GTEST_SKIP() << "openssl s_server could not be started";
  Add({.url = tls.Url()});
  auto r = Run();
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("certificate"), std::string::npos) << r.error().text();
  common::httpclient::Options trust;
  trust.ca_file = tls.cert();
  EXPECT_OK(Run(trust));
}

TEST_F(RestTest, ConditionFalseOrUnauthorizedSendsNothingAndPerformProcessMerges) {
  RecordingServer server;
  ASSERT_TRUE(server.ok());
  const std::string deny = Query(
      "insert into app.t_authorization_schemes (name, source, input, id_source, schema_type) "
      "values ('s', '1 = 2', '{}', $1, 'SQL_EXPRESSION') returning id",
      {std::to_string(ds1_)}).value(0, 0);
  Add({.url = server.Url("/denied"), .seq = 3, .success = "denied", .auth = deny});
  Add({.url = server.Url("/no"), .seq = 1, .success = "skipped", .cond_type = "SQL_EXPRESSION",
       .cond_first = "1 = 2"});
  Add({.url = server.Url("/yes"), .seq = 2, .success = "done"});
  runtime_.processes = std::make_shared<Plugins>();
  runtime_.processes->rest = std::make_shared<RestCallUnit>();
  r_ = std::make_unique<Request>(&sources_);
  auto tx = conn_->Begin(ctx_);
  ASSERT_OK(tx);
  r_->tx = std::make_unique<common::pg::Tx>(std::move(*tx));
  r_->rq = RequestScope{ctx_, nullptr, &r_->txs, &r_->authz, nullptr, &runtime_};
  auto res = PerformProcess(r_->rq, page_, *session_, kProcess, *r_->tx);
  ASSERT_OK(res);
  EXPECT_EQ(res->message, "done");
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Last().path, "/yes");
}

}  // namespace
}  // namespace muro::process::rest
