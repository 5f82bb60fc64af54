/*
 * Exercises the shared handler helpers on requests and responses built in memory, with no server
 * or router running. Error answers are compared as whole strings, down to the closing newline, so
 * a change of wording in the JSON reader or of layout in the error envelope fails here as well.
 */
#include "dorv/pkg/services/handler.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "common/http/message.h"

namespace dorv::services {
namespace {

// The rows around 2^63 show that the two ends differ: 9223372036854775808 is one above the highest
// int64_t and comes back as 9223372036854775807, while the same digits after a minus sign are
// exactly the lowest value.
TEST(ParseNumberTest, DecimalWithoutFailure) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  struct Case {
    const char* text;
    int64_t want;
  } cases[] = {
      {"42", 42},
      {"007", 7},
      {"+5", 5},
      {"-17", -17},
      // Not a number: 0.
      {"", 0},
      {"-", 0},
      {"--5", 0},
      {"5-", 0},
      {"1x", 0},
      {" 1", 0},
      {"0x10", 0},
      // Beyond 64 bits: the nearest limit.
      {"9223372036854775807", kMax},
      {"9223372036854775808", kMax},
      {"1234567890123456789012345", kMax},
      {"-9223372036854775808", kMin},
      {"-9223372036854775809", kMin},
      {"-1234567890123456789012345", kMin},
      // A long text that turns out not to be a number is still 0.
      {"1234567890123456789012345x", 0},
  };
  // The quotes around the text keep an empty or blank-led case readable in a failure message.
  for (const auto& c : cases) EXPECT_EQ(ParseNumber(c.text), c.want) << '"' << c.text << '"';
}

// A minimal body type for ReadRequest. Its name and its field's name both appear in the expected
// decoding error ("Lock.comment"), so renaming either breaks the wrong-type case.
struct Lock {
  std::string comment;
  static constexpr auto kJsonFields = std::tuple{common::json::Field("comment", &Lock::comment)};
};

TEST(ReadRequestTest, BadBodyIsAnsweredWithTheReadersMessage) {
  struct Case {
    const char* name;
    std::string body;
    bool ok;
    std::string answer;  // when not ok
  } cases[] = {
      {"good body", R"({"comment":"mine"})", true, ""},
      {"empty body", "", false,
       "{\"code\":500,\"errors\":[{\"title\":\"json: syntax error at offset 0: unexpected end of input; "
       "expected '[', '{', or a literal\"}]}\n"},
      {"wrong type", R"({"comment":1})", false,
       "{\"code\":500,\"errors\":[{\"title\":\"json: cannot unmarshal number into field Lock.comment of type "
       "string\"}]}\n"},
  };
  for (const auto& c : cases) {
    common::http::Request req;
    req.body = common::http::Body(c.body);
    common::http::Response resp;
    Lock out;
    // The return value tells a handler whether to go on: on false the response is already filled
    // in, which the else branch below checks.
    EXPECT_EQ(ReadRequest(req, resp, out), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(out.comment, "mine") << c.name;
    } else {
      EXPECT_EQ(resp.status, 500) << c.name;
      EXPECT_EQ(resp.body, c.answer) << c.name;
    }
  }
}

TEST(QueryValueTest, FirstValueOrEmpty) {
  common::http::Request req;
  // A repeated key yields its first value, so seq is 3 and not 9, and the plus sign in "a+b" is
  // decoded to a space.
  req.raw_query = "seq=3&seq=9&name=a+b";
  EXPECT_EQ(QueryValue(req, "seq"), "3");
  EXPECT_EQ(QueryNumber(req, "seq"), 3);
  EXPECT_EQ(QueryValue(req, "name"), "a b");
  EXPECT_EQ(QueryValue(req, "missing"), "");
  EXPECT_EQ(QueryNumber(req, "missing"), 0);
}

TEST(SendDownloadTest, PlainTextAttachment) {
  struct Case {
    const char* name;
    std::string filename;
    std::string disposition;
  } cases[] = {
      {"page script", "page_12.sql", "attachment; filename=\"page_12.sql\""},
      // Nothing can end the header value early or add a header line.
      {"quotes and line breaks", "a\"b\\c\r\nSet-Cookie: x.sql", "attachment; filename=\"abcSet-Cookie: x.sql\""},
  };
  for (const auto& c : cases) {
    common::http::Response resp;
    SendDownload(resp, c.filename, "insert into t values (1);\n");
    EXPECT_EQ(resp.status, 200) << c.name;
    EXPECT_EQ(resp.headers.Get("Content-Type"), "text/plain") << c.name;
    // In the second case the quote, the backslash, the carriage return and the line feed are
    // dropped, which joins "abc" to "Set-Cookie: x.sql"; the colon and the space are kept.
    EXPECT_EQ(resp.headers.Get("Content-Disposition"), c.disposition) << c.name;
    EXPECT_EQ(resp.body, "insert into t values (1);\n") << c.name;
  }
}

}  // namespace
}  // namespace dorv::services
