#include "muro/pkg/service/envelope.h"

#include <gtest/gtest.h>

#include "common/http/message.h"

namespace muro::service {
namespace {

TEST(EnvelopeTest, AnswersByteForByte) {
  struct Case {
    const char* name;
    int status;
    common::Error error;
    std::string body;
  } cases[] = {
      {"plain error keeps its text as title", 401, common::Error::New("Not Authorized"),
       "{\"code\":401,\"errors\":[{\"title\":\"Not Authorized\"}]}\n"},
      {"postgres error fills all four fields, also wrapped", 500,
       common::Error::Wrap("process", common::Error::Postgres({"bad <value>", "key 1", "PL/pgSQL function f()", "P0001"})),
       "{\"code\":500,\"errors\":[{\"title\":\"bad \\u003cvalue\\u003e\",\"detail\":\"key 1\","
       "\"source\":\"PL/pgSQL function f()\",\"code\":\"P0001\"}]}\n"},
  };
  for (const auto& c : cases) {
    common::http::Response resp;
    SendError(resp, c.status, c.error);
    EXPECT_EQ(resp.status, c.status) << c.name;
    EXPECT_EQ(resp.body, c.body) << c.name;
    EXPECT_EQ(resp.headers.Get("Content-Type"), "text/plain; charset=utf-8") << c.name;
    EXPECT_EQ(resp.headers.Get("X-Content-Type-Options"), "nosniff") << c.name;
  }
}

TEST(EnvelopeTest, SuccessIsJsonWithoutLineFeedAndLeavesOutEmptyParts) {
  common::http::Response resp;
  ServiceResponse r;
  r.data = common::json::Encodable(std::string("a&b"));
  SendResponse(r, resp);
  EXPECT_EQ(resp.status, 200);
  EXPECT_EQ(resp.body, "{\"code\":200,\"data\":\"a\\u0026b\"}");
  EXPECT_EQ(resp.headers.Get("Content-Type"), "application/json");

  common::http::Response bare;
  SendResponse(ServiceResponse{}, bare);
  EXPECT_EQ(bare.body, "{\"code\":200}");
}

}  // namespace
}  // namespace muro::service
