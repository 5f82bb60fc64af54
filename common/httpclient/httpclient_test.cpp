/*
 * Runs the client against local servers and checks both sides: the answer Do returns and the
 * request the server recorded. Handlers given to RecordingServer shape the answer where a test
 * needs a certain status, header, redirect or delay. Other tests cover refused requests, the
 * caller's deadline, certificate checks and the spelling of header names. The server has to be up
 * before its URL is used, so tests assert ok() first or, for TLS, skip.
 */
#include "common/httpclient/httpclient.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/http/url.h"
#include "common/httpclient/test_server.h"
#include "common/testing/status_matchers.h"

namespace common::httpclient {
namespace {

using testing::Received;
using testing::RecordingServer;

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Builds a request in one expression for the tables. Leaving `body` out means no body at all,
// which Do treats differently from an empty one.
Request Req(std::string method, std::string url, std::optional<std::string> body = std::nullopt,
            HeaderList headers = {}) {
  Request r;
  r.method = std::move(method);
  r.url = std::move(url);
  r.body = std::move(body);
  r.headers = std::move(headers);
  return r;
}

TEST(HttpClientTest, MethodsAndBodies) {
  RecordingServer server;
  ASSERT_TRUE(server.ok());
  // Added as "b" then "a", but expected as "a=...&b=...", since the form is encoded with sorted
  // keys.
  http::Values form;
  form.Add("b", "2 & 3");
  form.Add("a", "é");
  Request with_form = Req("POST", server.Url("/form"));
  with_form.Form(form);
  Request with_json = Req("PUT", server.Url("/json"));
  with_json.Json(R"({"x":1})");
  // An empty `content_type` expects that curl's own form type, which it would add to a POST with
  // data, was held back.
  struct Case {
    const char* name;
    Request req;
    std::string method, body, content_type;
  } cases[] = {
      {"GET", Req("GET", server.Url("/g")), "GET", "", ""},
      {"POST without body", Req("POST", server.Url("/p")), "POST", "", ""},
      {"POST raw body, no type added", Req("POST", server.Url("/p"), "raw"), "POST",
       "raw", ""},
      {"form", with_form, "POST", "a=%C3%A9&b=2+%26+3", "application/x-www-form-urlencoded"},
      {"JSON", with_json, "PUT", R"({"x":1})", "application/json"},
      {"PATCH", Req("PATCH", server.Url("/x"), "p"), "PATCH", "p", ""},
      {"DELETE", Req("DELETE", server.Url("/x")), "DELETE", "", ""},
  };
  Client client;
  for (const Case& c : cases) {
    auto resp = client.Do(Context::Background(), c.req);
    // ASSERT rather than EXPECT, because the next lines read the answer, which a failed call does
    // not have.
    ASSERT_OK(resp) << c.name;
    EXPECT_EQ(resp->status, 200) << c.name;
    Received got = server.Last();
    EXPECT_EQ(got.method, c.method) << c.name;
    EXPECT_EQ(got.body, c.body) << c.name;
    EXPECT_EQ(got.headers.Get("Content-Type"), c.content_type) << c.name;
    EXPECT_FALSE(got.headers.Has("Expect")) << c.name;
  }
}

TEST(HttpClientTest, HeadersAuthAndAnswer) {
  // Records nothing itself; it only fills the answer, so a 404 shows that Do returns such a status
  // as an answer, not as an error.
  RecordingServer server([](const Received&, http::Response& s) {
    s.status = 404;
    s.headers.Add("X-Answer", "yes");
    s.body = "missing";
  });
  ASSERT_TRUE(server.ok());
  Request req = Req("GET", server.Url("/h?q=1"));
  req.AddHeader("X-One", "1");
  // Sent through curl's "Name;" form; the check with Has below tells an empty header from a
  // dropped one.
  req.AddHeader("X-Empty", "");
  req.AddHeader("X-Two", "a");
  req.AddHeader("X-Two", "b");
  // The colon in the password shows that user and password are not split again on the way.
  req.basic_auth = BasicAuth{"user", "pa:ss"};
  auto resp = Client().Do(Context::Background(), req);
  ASSERT_OK(resp);
  EXPECT_EQ(resp->status, 404);
  EXPECT_EQ(resp->status_text, "404 Not Found");
  EXPECT_EQ(resp->Header("x-answer"), "yes");
  EXPECT_EQ(resp->body, "missing");
  Received got = server.Last();
  EXPECT_EQ(got.target, "/h?q=1");
  EXPECT_EQ(got.headers.Get("X-One"), "1");
  EXPECT_TRUE(got.headers.Has("X-Empty"));
  EXPECT_EQ(got.headers.Get("X-Empty"), "");
  EXPECT_EQ(got.headers.Values("X-Two"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(got.headers.Get("Authorization"), "Basic dXNlcjpwYTpzcw==");
}

TEST(HttpClientTest, FollowsRedirects) {
  // Called for both requests: "/from" answers with a relative Location, which curl resolves
  // against the server's address, and "/to" gives the body.
  RecordingServer server([](const Received& r, http::Response& s) {
    if (r.path == "/from") {
      s.status = 302;
      s.headers.Add("Location", "/to?x=1");
    } else {
      s.body = "arrived";
    }
  });
  ASSERT_TRUE(server.ok());
  auto resp = Client().Do(Context::Background(), Req("GET", server.Url("/from")));
  ASSERT_OK(resp);
  EXPECT_EQ(resp->status, 200);
  // The 302's status text must be gone: OnHeader starts over at the second status line.
  EXPECT_EQ(resp->status_text, "200 OK");
  EXPECT_EQ(resp->body, "arrived");
  EXPECT_EQ(server.Last().target, "/to?x=1");
}

TEST(HttpClientTest, RefusesUnsafeRequests) {
  RecordingServer server;
  ASSERT_TRUE(server.ok());
  // The row with NUL gives its length, 3, since a plain literal would end at the NUL and leave
  // just "a".
  struct Case {
    const char* name;
    Request req;
    std::string error;
  } cases[] = {
      {"method with blank", Req("GE T", server.Url()), "net/http: invalid method \"GE T\""},
      {"empty method", Req("", server.Url()), "net/http: invalid method \"\""},
      {"header name with colon", Req("GET", server.Url(), std::nullopt, {{"X:Y", "1"}}),
       "net/http: invalid header field name \"X:Y\""},
      {"header name with blank", Req("GET", server.Url(), std::nullopt, {{"X Y", "1"}}),
       "net/http: invalid header field name \"X Y\""},
      {"value with CR LF", Req("GET", server.Url(), std::nullopt, {{"X", "1\r\nInjected: yes"}}),
       "net/http: invalid header field value for \"X\""},
      {"value with NUL", Req("GET", server.Url(), std::nullopt, {{"X", std::string("a\0b", 3)}}),
       "net/http: invalid header field value for \"X\""},
  };
  for (const Case& c : cases) {
    auto resp = Client().Do(Context::Background(), c.req);
    EXPECT_ERROR_TEXT(resp, c.error) << c.name;
  }
  // One server serves all rows, so an empty record shows that none of them was sent.
  EXPECT_TRUE(server.Requests().empty());
}

TEST(HttpClientTest, TransportErrorsAndContext) {
  Options opt;
  opt.connect_timeout = std::chrono::seconds(2);
  Client client(opt);
  // Do allows only http and https, so curl refuses the ftp URL. The check covers just the prefix
  // that Do writes, as the rest is curl's wording.
  auto bad = client.Do(Context::Background(), Req("GET", "ftp://127.0.0.1/x"));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().text().starts_with("Get \"ftp://127.0.0.1/x\": ")) << bad.error().text();

  // A server that never answers: the caller's deadline ends the call.
  testing::Gate answer;
  // The handler holds the gate by reference, so the gate is declared first and outlives the
  // server.
  RecordingServer slow([&](const Received&, http::Response&) { answer.Wait(); });
  ASSERT_TRUE(slow.ok());
  auto ctx = Context::Background().WithTimeout(std::chrono::milliseconds(200));
  auto start = std::chrono::steady_clock::now();
  auto late = client.Do(ctx, Req("GET", slow.Url()));
  // Opened before the ASSERT, which may leave the test early and would otherwise leave the handler
  // waiting.
  answer.Open();
  ASSERT_FALSE(late);
  EXPECT_TRUE(late.error().Is(Context::DeadlineExceeded())) << late.error().text();
  // The bound lies between the 200 ms deadline and the 2 s connect time-out, so a pass shows that
  // the deadline ended the call.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
}

TEST(HttpClientTest, ServerCertificatesAreVerified) {
  testing::TlsServer tls;
  if (!tls.ok()) GTEST_SKIP() << "openssl s_server could not be started";
  // The default client trusts the system's CA store, which does not vouch for the test server. The
  // second call differs only in its CA file, so trust alone decides between failure and 200.
  auto refused = Client().Do(Context::Background(), Req("GET", tls.Url()));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text().find("certificate"), std::string::npos) << refused.error().text();

  Options trust;
  trust.ca_file = tls.cert();
  auto trusted = Client(trust).Do(Context::Background(), Req("GET", tls.Url()));
  ASSERT_OK(trusted);
  EXPECT_EQ(trusted->status, 200);
}

TEST(HttpClientTest, CanonicalHeaderKey) {
  struct Case {
    // "a b" holds a blank, so it is no token and comes back unchanged; "X-API-KEY" shows that
    // letters are lowered as well as raised.
    std::string in, out;
  } cases[] = {{"content-type", "Content-Type"}, {"X-API-KEY", "X-Api-Key"}, {"a b", "a b"}, {"etag", "Etag"}};
  for (const Case& c : cases) EXPECT_EQ(CanonicalHeaderKey(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace common::httpclient
