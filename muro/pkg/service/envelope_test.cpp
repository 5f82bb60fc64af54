#include "muro/pkg/service/envelope.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "common/http/message.h"
#include "common/log/log.h"
#include "common/pg/conn.h"

namespace muro::service {
namespace {

// What libpq says when the database does not answer, as Connect reports it.
common::Error Unreachable() {
  return common::Error::Wrap(
      "connection to server at \"127.0.0.1\", port 5432 failed: Connection refused Is the server running on that "
      "host and accepting TCP/IP connections?",
      common::pg::ConnectionFailed());
}

// The lines that `send` writes to the log.
std::string LogOf(const std::function<void()>& send) {
  std::FILE* out = std::tmpfile();
  common::log::SetOutputForTest(out);
  send();
  common::log::SetOutputForTest(nullptr);
  std::string text;
  std::rewind(out);
  for (int c; (c = std::fgetc(out)) != EOF;) text += static_cast<char>(c);
  std::fclose(out);
  return text;
}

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
      {"connection failure does not tell where the database is", 500, Unreachable(),
       "{\"code\":500,\"errors\":[{\"title\":\"database connection failed\"}]}\n"},
      {"connection failure under a wrapping", 500, common::Error::Wrap("begin", Unreachable()),
       "{\"code\":500,\"errors\":[{\"title\":\"database connection failed\"}]}\n"},
      {"server error about the connection keeps its fields", 500,
       common::Error::Postgres({"terminating connection due to administrator command", "", "", "57P01"}),
       "{\"code\":500,\"errors\":[{\"title\":\"terminating connection due to administrator command\","
       "\"code\":\"57P01\"}]}\n"},
      {"text that only reads like a connection failure", 500, common::Error::New("database connection failed: x"),
       "{\"code\":500,\"errors\":[{\"title\":\"database connection failed: x\"}]}\n"},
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

// A titled answer made of an error keeps the title and gives the error's
// text as the detail, except for a connection failure: its text names where
// the database is.
TEST(EnvelopeTest, TitledAnswersOfAnErrorHideConnectionFailures) {
  struct Case {
    const char* name;
    int status;
    common::Error cause;
    std::string body;
  } cases[] = {
      {"plain cause as the detail", 500, common::Error::Wrap("read settings", common::Error::New("no rows")),
       "{\"code\":500,\"errors\":[{\"title\":\"Error rendering page\",\"detail\":\"read settings: no rows\"}]}\n"},
      {"connection failure", 500, Unreachable(),
       "{\"code\":500,\"errors\":[{\"title\":\"database connection failed\"}]}\n"},
      {"connection failure under a wrapping, below 500", 404, common::Error::Wrap("read page", Unreachable()),
       "{\"code\":404,\"errors\":[{\"title\":\"database connection failed\"}]}\n"},
  };
  for (const auto& c : cases) {
    common::http::Response resp;
    SendTitledError(resp, c.status, "Error rendering page", c.cause);
    EXPECT_EQ(resp.status, c.status) << c.name;
    EXPECT_EQ(resp.body, c.body) << c.name;
  }
}

// Every 5xx error answer leaves one line with the error's full text in the
// log; so does a connection failure, whose answer hides the text.
TEST(EnvelopeTest, LogsServerErrorAnswers) {
  struct Case {
    const char* name;
    std::function<void(common::http::Response&)> send;
    std::string line;  // after the time stamp; empty: nothing is logged
  } cases[] = {
      {"500 with the full text",
       [](auto& resp) { SendError(resp, 500, common::Error::Wrap("load page", common::Error::New("boom"))); },
       "error answer 500: load page: boom\n"},
      {"postgres error",
       [](auto& resp) {
         SendError(resp, 503, common::Error::Wrap("process", common::Error::Postgres({"bad", "key 1", "", "P0001"})));
       },
       "error answer 503: process: bad\n"},
      {"connection failure in full", [](auto& resp) { SendError(resp, 500, Unreachable()); },
       "error answer 500: " + Unreachable().text() + "\n"},
      {"connection failure answered below 500", [](auto& resp) { SendError(resp, 401, Unreachable()); },
       "error answer 401: " + Unreachable().text() + "\n"},
      {"titled with detail", [](auto& resp) { SendTitledError(resp, 500, "Error rendering page", "no settings"); },
       "error answer 500: Error rendering page: no settings\n"},
      {"titled without detail", [](auto& resp) { SendTitledError(resp, 502, "Bad gateway", ""); },
       "error answer 502: Bad gateway\n"},
      {"4xx is not logged", [](auto& resp) { SendError(resp, 404, common::Error::New("Page not found")); }, ""},
      {"titled 4xx is not logged", [](auto& resp) { SendTitledError(resp, 404, "Page not found", "no rows"); }, ""},
      {"titled of an error",
       [](auto& resp) { SendTitledError(resp, 500, "Error rendering page", common::Error::New("no settings")); },
       "error answer 500: Error rendering page: no settings\n"},
      {"titled connection failure in full, below 500",
       [](auto& resp) { SendTitledError(resp, 404, "Page not found", Unreachable()); },
       "error answer 404: Page not found: " + Unreachable().text() + "\n"},
      {"titled 4xx of an error is not logged",
       [](auto& resp) { SendTitledError(resp, 404, "Page not found", common::Error::New("no rows")); }, ""},
  };
  for (const auto& c : cases) {
    common::http::Response resp;
    std::string log = LogOf([&] { c.send(resp); });
    if (c.line.empty()) {
      EXPECT_EQ(log, "") << c.name;
      continue;
    }
    ASSERT_GE(log.size(), 20u) << c.name << ": nothing logged";
    EXPECT_EQ(log.substr(20), c.line) << c.name;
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
