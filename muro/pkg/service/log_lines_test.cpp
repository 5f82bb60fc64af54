// What the texts of a request leave in the standard log and in the answer,
// through the router: a user name with a line break stays on its error's
// line, and the password of a REST call's URL shows in neither.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/log/log.h"
#include "muro/pkg/process/process.h"
#include "muro/pkg/process/rest/rest.h"
#include "muro/testing/handler_test.h"

namespace muro::service {
namespace {

constexpr const char* kLogBoundary = "b0undary";

// Page 1 signs in with a custom login whose code reads the user name as a
// number, so that a name that is none fails it with an error quoting the
// name. Page 41 (public) calls a REST endpoint with credentials in its URL
// on a port where nothing listens.
constexpr const char* kLogRows = R"(
insert into app.t_authentications (id_page, auth_seq, auth_name, auth_type, auth_code, auth_code_input,
                                   id_source, error_message)
values ('00000000-0000-4000-8000-000000000001', 1, 'login', 'CUSTOM', '$1::int = 0 and $2 <> ''''',
        '{P1_USER,P1_PASS}',
        ${SOURCE}, 'Invalid user name or password.');
insert into page.t_pages (id, page_num, page_name, page_mode, is_public) values
  ('00000000-0000-4000-8000-000000000041', 41, 'Calls out', 'NORMAL', true);
insert into page.t_page_rest_calls (id_page, rest_name, process_point, rest_seq, url_address, http_method,
                                    payload_type, payload_source_input, resp_type, resp_output, id_source)
values ('00000000-0000-4000-8000-000000000041', 'r', 'PROCESS', 1, 'http://acc-user:s3cr%23t@127.0.0.1:1/x', 'GET',
        'NONE', '{}', 'NONE', '{}', ${SOURCE});
)";

class LogLinesTest : public muro::testing::HandlerTest {
 protected:
  void SetUp() override {
    HandlerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ExecWithSource(kLogRows);
    runtime_.processes = std::make_shared<process::Plugins>();
    runtime_.processes->rest = std::make_shared<process::rest::RestCallUnit>();
  }

  // The page submission of `fields` and what it wrote to the log.
  std::pair<Response, std::string> Submit(const std::vector<std::pair<std::string, std::string>>& fields,
                                          const std::string& cookie) {
    std::string body;
    for (const auto& [name, value] : fields) {
      body +=
          fmt::format("--{}\r\nContent-Disposition: form-data; name=\"{}\"\r\n\r\n{}\r\n", kLogBoundary, name, value);
    }
    body += fmt::format("--{}--\r\n", kLogBoundary);
    Request req;
    req.method = "POST";
    req.target = "/muro/processPage";
    req.headers.Set("Content-Type", std::string("multipart/form-data; boundary=") + kLogBoundary);
    req.body = common::http::Body(std::move(body));
    std::FILE* out = std::tmpfile();
    common::log::SetOutputForTest(out);
    Response resp = Serve(req, cookie);
    common::log::SetOutputForTest(nullptr);
    std::string log;
    std::rewind(out);
    for (int c; (c = std::fgetc(out)) != EOF;) log += static_cast<char>(c);
    std::fclose(out);
    return {std::move(resp), std::move(log)};
  }
};

TEST_F(LogLinesTest, UserNameWithLineBreaksWritesOneLine) {
  struct Case {
    const char* name;
    std::string user;
    std::string logged;  // how the name shows in the line
  } cases[] = {
      {"CR LF and a forged line", "eve\r\n2026/12/17 01:00:00 error answer 500: forged",
       "eve\\r\\n2026/12/17 01:00:00 error answer 500: forged"},
      {"a lone LF", "eve\nx", "eve\\nx"},
      {"other control characters", "eve\x1b[2J\t", "eve\\x1b[2J\\x09"},
  };
  for (const Case& c : cases) {
    auto [resp, log] = Submit({{"PAGE", "1"}, {"P1_USER", c.user}, {"P1_PASS", "pw"}}, Visit());
    EXPECT_EQ(resp.status, 500) << c.name << ": " << resp.body;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << c.name << ": " << log;
    EXPECT_NE(log.find("error answer 500: "), std::string::npos) << c.name << ": " << log;
    EXPECT_NE(log.find(c.logged), std::string::npos) << c.name << ": " << log;
  }
}

TEST_F(LogLinesTest, RestCallUrlPasswordInNeitherAnswerNorLog) {
  auto [resp, log] = Submit({{"PAGE", "41"}}, Visit());
  EXPECT_EQ(resp.status, 500) << resp.body;
  for (const char* secret : {"s3cr", "acc-user"}) {
    EXPECT_EQ(resp.body.find(secret), std::string::npos) << resp.body;
    EXPECT_EQ(log.find(secret), std::string::npos) << log;
  }
  EXPECT_NE(resp.body.find(R"(Get \"http://***@127.0.0.1:1/x\")"), std::string::npos) << resp.body;
  EXPECT_NE(log.find(R"(Get "http://***@127.0.0.1:1/x")"), std::string::npos) << log;
}

}  // namespace
}  // namespace muro::service
