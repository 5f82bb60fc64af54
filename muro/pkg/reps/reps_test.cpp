/*
 * Tests the report request from address to answer, mostly against a recording HTTP server in
 * process that keeps what it received. The text of TableRequest is held against the encoded
 * TableReport of the same rows, so the two ways to build a request cannot drift apart unnoticed.
 * The remaining cases cover error statuses and a server that does not answer in time.
 */
#include "muro/pkg/reps/reps.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/httpclient/httpclient.h"
#include "common/httpclient/test_server.h"

namespace muro::reps {
namespace {

using common::httpclient::testing::Gate;
using common::httpclient::testing::Received;
using common::httpclient::testing::RecordingServer;

// The third address has all the parts: its path "/api/v1" is replaced, "?key=1" stays and "#top"
// goes.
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
    // The assertion ends the test before a failed result could be dereferenced.
    ASSERT_TRUE(got) << c.address << ": " << got.error().text();
    EXPECT_EQ(*got, c.want) << c.address;
  }
  EXPECT_FALSE(EndpointOf("")) << "no address, as with no REPORT_SERVER setting";
  EXPECT_FALSE(EndpointOf("reports:8080")) << "no scheme";
}

TEST(DownloadTest, PostsTheReportAndAnswersTheBody) {
  // The answer holds control bytes, which must come back unchanged.
  RecordingServer server([](const Received&, common::http::Response& resp) {
    resp.status = 200;
    resp.body = std::string("PK\x03\x04xlsx", 8);
  });
  ASSERT_TRUE(server.ok());
  Report r = TableReport("EMP", {"Name", "Salary"}, {{"Ann", "10"}, {"<b>", ""}});
  // The path "/ignored" must give way to the endpoint's while the token stays in the query, as the
  // recorded target shows.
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

// The request written row by row is the text of the Report of the same
// rows, which the report server reads.
TEST(TableRequestTest, WritesTheTextOfTheTableReport) {
  struct Case {
    const char* name;
    const char* static_id;
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows;
  } cases[] = {
      {"no rows", "EMP", {"Name", ""}, {}},
      {"no columns", "EMP", {}, {{}, {}}},
      {"escapes in the id, the header and the cells", "a\"<b>", {"Na\nme", "\u2028"},
       {{"Ann", "10"}, {"<b>&", std::string("\x01\xff", 2)}, {"", "Дина"}}},
  };
  // The encoded Report is the yardstick, so control characters, invalid UTF-8 and U+2028 must be
  // escaped alike on both ways. Two rows without columns still count as two rows.
  for (const Case& c : cases) {
    TableRequest request(c.static_id, c.header);
    for (const auto& row : c.rows) request.AddRow(row);
    EXPECT_EQ(request.rows(), c.rows.size()) << c.name;
    auto want = common::json::Encode(TableReport(c.static_id, c.header, c.rows));
    ASSERT_TRUE(want) << c.name;
    // Finish can only be called on an rvalue, hence the move; rows() is read before it.
    EXPECT_EQ(std::move(request).Finish(), *want) << c.name;
  }
  // Without rows, "rows" may be null.
  EXPECT_TRUE(TableRequest("EMP", {"Name"}).Finish(true).ends_with(R"("header":["Name"],"rows":null}}})"));
}

// An encoded request goes out as it is.
TEST(DownloadTest, PostsAnEncodedRequest) {
  RecordingServer server([](const Received&, common::http::Response& resp) {
    resp.status = 200;
    resp.body = "sheet";
  });
  ASSERT_TRUE(server.ok());
  TableRequest request("EMP", {"Name"});
  request.AddRow({"Ann"});
  // The text is const and so is copied into the call, which leaves it here to compare with what
  // the server received.
  const std::string body = std::move(request).Finish();
  auto got = DownloadJson(common::Context::Background(), body, server.Url());
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, "sheet");
  EXPECT_EQ(server.Last().body, body);
  EXPECT_EQ(server.Last().headers.Get("Content-Type"), "application/json");
}

TEST(DownloadTest, ErrorStatusIsAnError) {
  RecordingServer server([](const Received&, common::http::Response& resp) {
    resp.status = 500;
    resp.body = "template not found";
  });
  ASSERT_TRUE(server.ok());
  auto got = Download(common::Context::Background(), TableReport("EMP", {}, {}), server.Url());
  ASSERT_FALSE(got);
  // The error carries the status line, not the server's body "template not found".
  EXPECT_EQ(got.error().text(), "report server answered 500 Internal Server Error");
}

TEST(DownloadTest, ServerThatNeverAnswersEndsWithTheContext) {
  // Declared before the server, the gate is destroyed after it, so the handler never refers to a
  // dead gate.
  Gate answer;
  RecordingServer server([&](const Received&, common::http::Response& resp) {
    answer.Wait();
    resp.status = 200;
  });
  ASSERT_TRUE(server.ok());
  // This deadline of 200 ms is far below kTimeout, so the call can only end in time if the
  // context's own deadline counts.
  common::Context ctx = common::Context::Background().WithTimeout(std::chrono::milliseconds(200));
  auto start = std::chrono::steady_clock::now();
  auto got = Download(ctx, TableReport("EMP", {}, {}), server.Url());
  // Opened before the checks and before the server is destroyed, so the waiting handler can
  // finish.
  answer.Open();
  EXPECT_FALSE(got);
  // Two seconds leave room for a slow machine and still tell the 200 ms deadline from the 60
  // seconds of kTimeout.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

}  // namespace
}  // namespace muro::reps
