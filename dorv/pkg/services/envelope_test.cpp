/*
 * Checks the exact bytes, status and headers of the answer envelope without a server or a
 * database. Small builders make the ServiceResponse values of a table, and one loop sends each
 * into a fresh Response and compares it with its row. A second test covers the answers that start
 * from an error or from a method that is not allowed. Bodies are compared whole, so a change in
 * key order, escaping or the closing line feed fails here.
 */
#include "dorv/pkg/services/envelope.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "common/http/message.h"
#include "common/json/value.h"

namespace dorv::services {
namespace {

// `size` is a double so that a row can hold NaN, a value JSON has no form for.
struct Page {
  std::string name;
  double size = 0;
  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("name", &Page::name),
      common::json::Field("size", &Page::size),
  };
};

// Passing `{}` as `data` leaves the payload unset and drops the key, while an Encodable of a null
// Value counts as set and writes null.
ServiceResponse With(int code, common::json::Encodable data, std::vector<ServiceError> errors = {}) {
  ServiceResponse r;
  r.code = code;
  r.data = std::move(data);
  r.errors = std::move(errors);
  return r;
}

ServiceError Titled(std::string title, std::string detail = "") {
  ServiceError e;
  e.title = std::move(title);
  e.detail = std::move(detail);
  return e;
}

// In the invalid UTF-8 row \xff can start no character and \xc3 lacks its continuation byte, since
// `(` is none. Each of the two becomes one U+FFFD and the `(` is kept.
TEST(SendResponseTest, EnvelopeBytes) {
  struct Case {
    const char* name;
    ServiceResponse r;
    int status;
    std::string body;
  } cases[] = {
      {"no payload", With(200, {}), 200, "{\"code\":200}"},
      {"payload set to null", With(200, common::json::Encodable(common::json::Value())), 200,
       "{\"code\":200,\"data\":null}"},
      {"empty list stays a list", With(200, common::json::Encodable(std::vector<int>{})), 200,
       "{\"code\":200,\"data\":[]}"},
      {"map keys sorted, <>& escaped",
       With(200, common::json::Encodable(std::map<std::string, std::string>{{"b", "<a>&"}, {"a", ""}})),
       200, "{\"code\":200,\"data\":{\"a\":\"\",\"b\":\"\\u003ca\\u003e\\u0026\"}}"},
      // Bad bytes from a database cannot make the answer fail.
      {"invalid UTF-8 replaced",
       With(200, common::json::Encodable(Page{.name = "a\xff\xc3(b", .size = 1})), 200,
       "{\"code\":200,\"data\":{\"name\":\"a\\ufffd\\ufffd(b\",\"size\":1}}"},
      {"error form", With(403, {}, {Titled("Forbidden")}), 403,
       "{\"code\":403,\"errors\":[{\"title\":\"Forbidden\"}]}\n"},
      {"error with detail",
       With(422, {}, {Titled("t", "\ncurrent version: 1\n")}), 422,
       "{\"code\":422,\"errors\":[{\"title\":\"t\",\"detail\":\"\\ncurrent version: 1\\n\"}]}\n"},
      // A payload that has no JSON form is an error answer, never an empty
      // success.
      {"unencodable payload", With(200, common::json::Encodable(Page{.name = "p", .size = NAN})), 500,
       "{\"code\":500,\"errors\":[{\"title\":\"json: unsupported value: NaN\"}]}\n"},
  };
  for (const auto& c : cases) {
    common::http::Response resp;
    SendResponse(c.r, resp);
    EXPECT_EQ(resp.status, c.status) << c.name;
    EXPECT_EQ(resp.body, c.body) << c.name;
    // Chosen by the expected status, not by the one passed in: the NaN row starts as 200 but is
    // checked as an error answer.
    if (c.status == 200) {
      EXPECT_EQ(resp.headers.Get("Content-Type"), "application/json") << c.name;
      EXPECT_EQ(resp.headers.Get("X-Content-Type-Options"), "") << c.name;
    } else {
      EXPECT_EQ(resp.headers.Get("Content-Type"), "text/plain; charset=utf-8") << c.name;
      EXPECT_EQ(resp.headers.Get("X-Content-Type-Options"), "nosniff") << c.name;
    }
  }
}

TEST(SendErrorTest, OneErrorOfTheErrorsText) {
  common::http::Response resp;
  // An error that did not come from PostgreSQL gives its whole text as the title, the wrapping
  // words first.
  SendError(resp, 500, common::Error::Wrap("read pages", common::Error::New("no rows in result set")));
  EXPECT_EQ(resp.status, 500);
  EXPECT_EQ(resp.body, "{\"code\":500,\"errors\":[{\"title\":\"read pages: no rows in result set\"}]}\n");

  common::http::Response not_allowed;
  common::http::Request req;
  MethodNotAllowedHandler(req, not_allowed);
  EXPECT_EQ(not_allowed.status, 405);
  EXPECT_EQ(not_allowed.body, "{\"code\":405,\"errors\":[{\"title\":\"Method not allowed\"}]}\n");
}

}  // namespace
}  // namespace dorv::services
