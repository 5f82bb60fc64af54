#include "common/service/envelope.h"

#include <gtest/gtest.h>

#include <string>

#include "common/http/message.h"
#include "common/pg/conn.h"

namespace common::service {
namespace {

TEST(ParseErrorTest, FieldsByKindOfError) {
  const Error pg = Error::Postgres({"bad value", "key 1", "PL/pgSQL function f()", "P0001"});
  const Error unreachable =
      Error::Wrap("connection to server at \"10.0.0.7\", port 5432 failed: Connection refused", pg::ConnectionFailed());
  struct Case {
    const char* name;
    Error error;
    std::string title, detail, source, code;
  } cases[] = {
      {"plain error: its whole text", Error::Wrap("load page", Error::New("boom")), "load page: boom", "", "", ""},
      {"postgres error under a wrapping: the server's four fields", Error::Wrap("save", pg), "bad value", "key 1",
       "PL/pgSQL function f()", "P0001"},
      {"connection failure: where the database is stays hidden", Error::Wrap("begin", unreachable),
       kConnectionFailedTitle, "", "", ""},
  };
  for (const auto& c : cases) {
    ServiceError got = ParseError(c.error);
    EXPECT_EQ(got.id, "") << c.name;
    EXPECT_EQ(got.title, c.title) << c.name;
    EXPECT_EQ(got.detail, c.detail) << c.name;
    EXPECT_EQ(got.source, c.source) << c.name;
    EXPECT_EQ(got.code, c.code) << c.name;
  }
}

TEST(WriteEnvelopeTest, SuccessAsJsonOtherwisePlainTextWithLineFeed) {
  struct Case {
    const char* name;
    int code;
    std::string content_type;
    std::string nosniff;
    std::string body;
  } cases[] = {
      {"200", 200, "application/json", "", "{\"code\":200}"},
      {"405", 405, "text/plain; charset=utf-8", "nosniff", "{\"code\":405}\n"},
      {"303 is not a success either", 303, "text/plain; charset=utf-8", "nosniff", "{\"code\":303}\n"},
  };
  for (const auto& c : cases) {
    http::Response resp;
    WriteEnvelope(resp, c.code, "{\"code\":" + std::to_string(c.code) + "}");
    EXPECT_EQ(resp.status, c.code) << c.name;
    EXPECT_EQ(resp.headers.Get("Content-Type"), c.content_type) << c.name;
    EXPECT_EQ(resp.headers.Get("X-Content-Type-Options"), c.nosniff) << c.name;
    EXPECT_EQ(resp.body, c.body) << c.name;
  }
}

}  // namespace
}  // namespace common::service
