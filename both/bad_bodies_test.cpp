// Malformed and wrong-typed bodies sent to the routes of both servers, each
// router served by the HTTP server in process on one repository: every
// refusal comes in the server's envelope, a JSON syntax error quotes nothing
// of the body, and the bodies the routes cannot read are refused.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "both/both_test.h"
#include "common/http/server.h"
#include "common/testing/server_process.h"
#include "common/testing/status_matchers.h"
#include "dorv/pkg/services/mux.h"
#include "dorv/pkg/services/routes.h"
#include "muro/pkg/service/mux.h"
#include "muro/testing/handler_test.h"

namespace muro::service {
namespace {

using common::testing::HttpAnswer;
using common::testing::LargeRequest;

// What no answer may hold: it stands in every body beside the fault.
constexpr char kSecret[] = "s3cret-pw";

// A container region on page 10, which REFRESH renders as nothing.
constexpr char kWrapperRow[] = R"(
insert into region.t_regions (id, id_page, position, seq, static_id, comp_type, col_span, show_header,
                              start_new_row, id_source)
values ('10000000-0000-4000-8000-000000000010', '00000000-0000-4000-8000-000000000010', 'body', 1, 'w', 'WRAPPER',
        12, false, false, ${SOURCE});
)";

// Puts a listening server in front of each router, because some refusals, such as the malformed
// target, concern the raw request, which a test that fills in a Request by hand never sends.
class BadBodiesTest : public both::testing::BothServersTest {
 protected:
  void SetUp() override {
    // An ASSERT that fails in the base's SetUp returns from that function only, so the check after
    // it keeps this one from using routers that were never made.
    BothServersTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ExecWithSource(kWrapperRow);
    // Port 0 lets the system pick a free port; the test asks Port() for it once Listen has
    // succeeded.
    muro_ = std::make_unique<common::http::Server>("127.0.0.1:0", *router_);
    ASSERT_OK(muro_->Listen());
    dorv_ = std::make_unique<common::http::Server>("127.0.0.1:0", *builder_router_);
    ASSERT_OK(dorv_->Listen());
  }

  void TearDown() override {
    // The servers go before the base's TearDown, which destroys the builder's router that dorv_
    // was built on.
    muro_.reset();
    dorv_.reset();
    BothServersTest::TearDown();
  }

  std::unique_ptr<common::http::Server> muro_;
  std::unique_ptr<common::http::Server> dorv_;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// Headers for a body of content type `type`. An empty cookie leaves the Cookie header out, which
// is how the sign-in cases send no session at all.
Headers With(const std::string& cookie, const std::string& type) {
  Headers headers = {{"Content-Type", type}};
  if (!cookie.empty()) headers.push_back({"Cookie", "session=" + cookie});
  return headers;
}

// A multipart form of one field.
std::string FormOf(const std::string& name, const std::string& value) {
  // The boundary must be the one named in the test's multipart Content-Type. The text ends with
  // the closing delimiter, so a further field has to be put in front of it, as the case with
  // broken checksums does with PAGE.
  return "--b0undary\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n--b0undary--\r\n";
}

// The whole text of a refusal with its final newline, since the cases compare it byte for byte.
// The title is inserted without JSON escaping, so it must hold no double quote or backslash.
std::string Envelope(int code, const std::string& title) {
  return "{\"code\":" + std::to_string(code) + ",\"errors\":[{\"title\":\"" + title + "\"}]}\n";
}

// Judges each answer in layers: the status, the whole body or a part of it where the case gives
// one, the absence of the secret, and for refusals the headers and the start of the envelope. The
// refreshes that end in 200 mark where refusing stops: options may be an object, null or left out.
TEST_F(BadBodiesTest, EveryRefusalInTheEnvelopeQuotingNothing) {
  const std::string visitor = Visit();
  ASSERT_FALSE(visitor.empty());
  const std::string secret = kSecret;
  const Headers json = With(visitor, "application/json");
  const Headers form = With(visitor, "multipart/form-data; boundary=b0undary");
  const Headers builder_json = With(developer_, "application/json");
  // `options` is raw JSON placed inside data right after the id, so it is either empty or starts
  // with its own comma.
  auto refresh = [](const std::string& options) {
    return R"({"action":"REFRESH","data":{"page":10,"id":"w")" + options + "}}";
  };
  enum class To { kMuro, kDorv };
  struct Case {
    const char* name;
    To to;
    LargeRequest request;  // the body in `prefix`, or `length` bytes of it
    int status;
    std::string body;   // the whole answer when not empty
    // Empty where `body` gives the whole answer; an empty string is found at position 0, so the
    // check on it then passes by itself.
    std::string holds;  // a part of the answer
  };
  // The offsets in the syntax errors count the bytes up to and including the refused one, so they
  // shift with the length of kSecret. In {"login":"u","password":"s3cret-pw" x} there are 24 bytes
  // before the secret's opening quote, 11 of the quoted secret and a space, 36 in all, which makes
  // the x byte 37. The control character has no space before it and is byte 36; the body cut short
  // ends after 34. For the checksums the count starts at the field's own JSON, not at the form.
  const Case cases[] = {
      // A JSON syntax error names the offset and what was wrong.
      {"sign-in with text after the password", To::kDorv,
       {.target = "/ds/login", .headers = With("", "application/json"),
        .prefix = R"({"login":"u","password":")" + secret + R"(" x})"},
       400, Envelope(400, "json: syntax error at offset 37: invalid literal; expected '}'"), ""},
      {"sign-in with a control character after the password", To::kDorv,
       {.target = "/ds/login", .headers = With("", "application/json"),
        .prefix = R"({"login":"u","password":")" + secret + "\"\x01}"},
       400, Envelope(400, "json: syntax error at offset 36: invalid literal; expected '}'"), ""},
      {"sign-in cut after the password", To::kDorv,
       {.target = "/ds/login", .headers = With("", "application/json"),
        .prefix = R"({"login":"u","password":")" + secret},
       400, Envelope(400, "json: syntax error at offset 34: invalid string: missing closing quote"), ""},
      {"record with text after a value", To::kDorv,
       {.target = "/ds/pages", .headers = builder_json, .prefix = R"({"number":5,"name":")" + secret + R"(" x})"},
       500, "", "json: syntax error at offset 32: invalid literal; expected '}'"},
      {"action with text after an item's value", To::kMuro,
       {.target = "/muro/callAction",
        .headers = json,
        .prefix = R"({"action":"REFRESH","data":{"page":10,"id":"w","items":{"P10_X":")" + secret + R"(" x}}})"},
       500, "", "json: syntax error at offset 77: invalid literal; expected '}'"},
      {"submission with broken checksums", To::kMuro,
       {.target = "/muro/processPage",
        .headers = form,
        .prefix = "--b0undary\r\nContent-Disposition: form-data; name=\"PAGE\"\r\n\r\n10\r\n" +
                  FormOf("cs", R"({"P10_X":")" + secret + R"(" x})")},
       500, "", "json: syntax error at offset 22: invalid literal; expected '}'"},
      // A body over its route's limit, announced or chunked.
      {"record over its limit", To::kDorv,
       {.target = "/ds/pages", .headers = builder_json, .length = 2 * dorv::services::kRecordBody,
        .head_only = true},
       413, Envelope(413, "Request body exceeds the limit of 1 MiB"), ""},
      {"sign-in chunked over its limit", To::kDorv,
       {.target = "/ds/login", .headers = With("", "application/json"), .length = 2 * dorv::services::kSignInBody,
        .chunked = true},
       413, Envelope(413, "Request body exceeds the limit of 256 KiB"), ""},
      {"action over its limit", To::kMuro,
       {.target = "/muro/callAction", .headers = json, .length = kActionBodyLimit + (1 << 20), .head_only = true},
       413, Envelope(413, "Request body exceeds the limit of 4 MiB"), ""},
      {"action chunked over its limit", To::kMuro,
       {.target = "/muro/callAction", .headers = json, .length = 2 * kActionBodyLimit, .chunked = true},
       413, Envelope(413, "Request body exceeds the limit of 4 MiB"), ""},
      // The server's other refusals.
      {"target with a bad escape", To::kDorv, {.method = "GET", .target = "/ds/pages%zz"}, 400,
       Envelope(400, "Malformed HTTP request"), ""},
      {"header line longer than a field holds", To::kMuro,
       {.method = "GET", .target = "/muro/showPage?page=10", .headers = {{"X-Big", std::string(70000, 'h')}}},
       431, Envelope(431, "Request header fields too large"), ""},
      {"submission asked for with GET", To::kMuro, {.method = "GET", .target = "/muro/processPage"}, 405,
       Envelope(405, "Method not allowed"), ""},
      {"builder's user list asked for with PATCH", To::kDorv, {.method = "PATCH", .target = "/ds/users"}, 405,
       Envelope(405, "Method not allowed"), ""},
      // A page submission is a multipart form, as the import's script is.
      {"submission as a URL-encoded form", To::kMuro,
       {.target = "/muro/processPage", .headers = With(visitor, "application/x-www-form-urlencoded"),
        .prefix = "PAGE=10"},
       500, Envelope(500, "request Content-Type isn't multipart/form-data"), ""},
      {"import as a URL-encoded form", To::kDorv,
       {.target = "/ds/app/import", .headers = With(developer_, "application/x-www-form-urlencoded"),
        .prefix = "script=select%201"},
       500, Envelope(500, "request Content-Type isn't multipart/form-data"), ""},
      // The options of a refresh are an object.
      {"refresh with options a list", To::kMuro,
       {.target = "/muro/callAction", .headers = json, .prefix = refresh(R"(,"options":[{"rp":false}])")}, 500,
       Envelope(500, "json: cannot unmarshal array into field RefreshAction.options of type map[string]any"), ""},
      {"refresh with options a text", To::kMuro,
       {.target = "/muro/callAction", .headers = json, .prefix = refresh(R"(,"options":"rp")")}, 500,
       Envelope(500, "json: cannot unmarshal string into field RefreshAction.options of type map[string]any"), ""},
      {"refresh with options a number", To::kMuro,
       {.target = "/muro/callAction", .headers = json, .prefix = refresh(R"(,"options":1)")}, 500,
       Envelope(500, "json: cannot unmarshal number into field RefreshAction.options of type map[string]any"), ""},
      {"refresh with options an object", To::kMuro,
       {.target = "/muro/callAction", .headers = json, .prefix = refresh(R"(,"options":{"rp":false})")}, 200, "",
       R"("data":null)"},
      {"refresh with options null", To::kMuro,
       {.target = "/muro/callAction", .headers = json, .prefix = refresh(R"(,"options":null)")}, 200, "",
       R"("data":null)"},
      {"refresh without options", To::kMuro, {.target = "/muro/callAction", .headers = json, .prefix = refresh("")},
       200, "", R"("data":null)"},
  };
  for (const Case& c : cases) {
    const int port = c.to == To::kMuro ? muro_->Port() : dorv_->Port();
    HttpAnswer a = common::testing::HttpLarge(port, c.request);
    // A failed exchange leaves no answer to judge, so the test stops here; the EXPECTs below let
    // the remaining cases run.
    ASSERT_EQ(a.error, "") << c.name;
    EXPECT_EQ(a.status, c.status) << c.name << ": " << a.body;
    if (!c.body.empty()) {
      EXPECT_EQ(a.body, c.body) << c.name;
    }
    EXPECT_NE(a.body.find(c.holds), std::string::npos) << c.name << ": " << a.body;
    // This bears on the syntax error cases, whose bodies carry the secret right before the fault:
    // an error text that quoted its surroundings would show it.
    EXPECT_EQ(a.body.find(secret), std::string::npos) << c.name << ": " << a.body;
    if (a.status != 200) {
      EXPECT_EQ(a.headers["content-type"], "text/plain; charset=utf-8") << c.name;
      EXPECT_EQ(a.headers["x-content-type-options"], "nosniff") << c.name;
      // The code in the envelope must repeat the HTTP status. Where a case gives only a part of
      // the answer, this is what checks the envelope's form.
      EXPECT_TRUE(a.body.starts_with("{\"code\":" + std::to_string(a.status) + ",\"errors\":[{\"title\":"))
          << c.name << ": " << a.body;
    }
  }
}

}  // namespace
}  // namespace muro::service
