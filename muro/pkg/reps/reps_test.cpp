#include "muro/pkg/reps/reps.h"

#include <gtest/gtest.h>

#include <chrono>

#include "common/httpclient/httpclient.h"
#include "common/httpclient/test_server.h"

namespace muro::reps {
namespace {

using common::httpclient::testing::Gate;
using common::httpclient::testing::Received;
using common::httpclient::testing::RecordingServer;

TEST(EndpointOfTest, ReplacesThePathAndKeepsTheQuery) {
  struct Case {
    const char* address;
    const char* want;
  } cases[] = {
      {"http://reports:8080", "http://reports:8080/excel_report_json"},
      {"http://reports:8080/", "http://reports:8080/excel_report_json"},
      {"https://reports/api/v1?key=1#top", "https://reports/excel_report_json?key=1"},
  };
  for (const Case& c : cases) {
    auto got = EndpointOf(c.address);
    ASSERT_TRUE(got) << c.address << ": " << got.error().text();
    EXPECT_EQ(*got, c.want) << c.address;
  }
  EXPECT_FALSE(EndpointOf("")) << "no address, as with no REPORT_SERVER setting";
  EXPECT_FALSE(EndpointOf("reports:8080")) << "no scheme";
}

TEST(DownloadTest, PostsTheReportAndAnswersTheBody) {
  RecordingServer server([](const Received&, common::http::Response& resp) {
    resp.status = 200;
    resp.body = std::string("PK\x03\x04xlsx", 8);
  });
  ASSERT_TRUE(server.ok());
  Report r = TableReport("EMP", {"Name", "Salary"}, {{"Ann", "10"}, {"<b>", ""}});
  auto got = Download(common::Context::Background(), r, server.Url("/ignored?token=t"));
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, std::string("PK\x03\x04xlsx", 8));
  Received req = server.Last();
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.target, "/excel_report_json?token=t");
  EXPECT_EQ(req.headers.Get("Content-Type"), "application/json");
  EXPECT_EQ(req.body,
            R"({"template":{"uri":"inner","id":"EMP"},"options":{"enable-debug-report-save":false,)"
            R"("output-mode":"binary"},"input-data":{"table":{"header":["Name","Salary"],)"
            R"("rows":[["Ann","10"],["\u003cb\u003e",""]]}}})");
}

TEST(DownloadTest, ErrorStatusIsAnError) {
  RecordingServer server([](const Received&, common::http::Response& resp) {
    resp.status = 500;
    resp.body = "template not found";
  });
  ASSERT_TRUE(server.ok());
  auto got = Download(common::Context::Background(), TableReport("EMP", {}, {}), server.Url());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "report server answered 500 Internal Server Error");
}

TEST(DownloadTest, ServerThatNeverAnswersEndsWithTheContext) {
  Gate answer;
  RecordingServer server([&](const Received&, common::http::Response& resp) {
    answer.Wait();
    resp.status = 200;
  });
  ASSERT_TRUE(server.ok());
  common::Context ctx = common::Context::Background().WithTimeout(std::chrono::milliseconds(200));
  auto start = std::chrono::steady_clock::now();
  auto got = Download(ctx, TableReport("EMP", {}, {}), server.Url());
  answer.Open();
  EXPECT_FALSE(got);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

}  // namespace
}  // namespace muro::reps
