/*
 * Checks cookie parsing and formatting with tables of input and expected text, then the HTTP date
 * and the cookie methods of Request and Response. The table loops use EXPECT_EQ and print the
 * case's name, so a failing row is reported by name and the rest still run. The last two tests go
 * through Headers, where several Cookie or Set-Cookie fields stand side by side.
 */
#include "common/http/cookie.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "common/http/message.h"

namespace common::http {
namespace {

using namespace std::chrono;

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Keeps name and value, the two fields parsing fills, so that a whole list compares in one step.
Pairs Names(const std::vector<Cookie>& cookies) {
  Pairs out;
  for (const Cookie& c : cookies) out.emplace_back(c.name, c.value);
  return out;
}

TEST(ParseCookiesTest, Table) {
  struct Case {
    const char* name;
    const char* header;
    Pairs want;
  };
  // The skipped rows show that a bad pair costs only itself: in "bad name=1; good=2" the blank
  // spoils the first name, and the second pair is still read.
  const Case cases[] = {
      {"empty", "", {}},
      {"one", "session=abc", {{"session", "abc"}}},
      {"several with blanks", "session=abc;  theme=dark ; x=1", {{"session", "abc"}, {"theme", "dark"}, {"x", "1"}}},
      // A repeated name keeps both, the first one first (readers take it).
      {"repeated name", "session=first; session=second", {{"session", "first"}, {"session", "second"}}},
      {"quoted value unquoted", "a=\"quoted value\"", {{"a", "quoted value"}}},
      {"empty value", "a=", {{"a", ""}}},
      {"no equals gives empty value", "flag", {{"flag", ""}}},
      {"invalid name skipped", "bad name=1; good=2", {{"good", "2"}}},
      {"invalid value byte skipped", "a=x\\y; b=2", {{"b", "2"}}},
      {"empty parts skipped", ";;a=1;", {{"a", "1"}}},
      {"value keeps equals signs", "t=a=b", {{"t", "a=b"}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Names(ParseCookies(c.header)), c.want) << c.name;
  }
  EXPECT_EQ(Names(ParseCookies(std::vector<std::string>{"a=1", "b=2; c=3"})),
            (Pairs{{"a", "1"}, {"b", "2"}, {"c", "3"}}));
}

TEST(FormatSetCookieTest, Table) {
  // The extra 500ms must vanish: the rows below expect 07:08:09, as the date is floored to whole
  // seconds.
  const auto expires = sys_days(2024y / 3 / 5) + 7h + 8min + 9s + 500ms;
  struct Case {
    const char* name;
    Cookie cookie;
    const char* want;
  };
  // Cleaning a value keeps the other bytes in order: a;b"c\d becomes abcd. A negative max_age is
  // written as 0, not as the number given.
  const Case cases[] = {
      {"name and value only", {.name = "session", .value = "abc"}, "session=abc"},
      {"path and expires in UTC",
       {.name = "session", .value = "abc", .path = "/muro", .expires = expires},
       "session=abc; Path=/muro; Expires=Tue, 05 Mar 2024 07:08:09 GMT"},
      {"every attribute in order",
       {.name = "s",
        .value = "v",
        .path = "/ds",
        .expires = expires,
        .max_age = 94608000,
        .http_only = true,
        .secure = true,
        .same_site = SameSite::kLax},
       "s=v; Path=/ds; Expires=Tue, 05 Mar 2024 07:08:09 GMT; Max-Age=94608000; HttpOnly; Secure; SameSite=Lax"},
      {"negative max-age deletes", {.name = "s", .value = "", .max_age = -1}, "s=; Max-Age=0"},
      {"strict", {.name = "s", .value = "v", .same_site = SameSite::kStrict}, "s=v; SameSite=Strict"},
      {"none", {.name = "s", .value = "v", .same_site = SameSite::kNone}, "s=v; SameSite=None"},
      {"blank or comma quoted", {.name = "s", .value = "a b,c"}, "s=\"a b,c\""},
      {"invalid value bytes dropped", {.name = "s", .value = "a;b\"c\\d"}, "s=abcd"},
      {"path with semicolon cleaned", {.name = "s", .value = "v", .path = "/a;b"}, "s=v; Path=/ab"},
      {"invalid name gives nothing", {.name = "bad name", .value = "v"}, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatSetCookie(c.cookie), c.want) << c.name;
  }
}

TEST(FormatHttpDateTest, UsesGmtWithTwoDigitFields) {
  EXPECT_EQ(FormatHttpDate(sys_days(2006y / 1 / 2) + 15h + 4min + 5s), "Mon, 02 Jan 2006 15:04:05 GMT");
  // A default time_point is the Unix epoch, a Thursday.
  EXPECT_EQ(FormatHttpDate(system_clock::time_point{}), "Thu, 01 Jan 1970 00:00:00 GMT");
}

TEST(RequestCookieTest, FirstCookieOfTheNameAcrossHeaders) {
  Request req;
  // Both lines hold a session cookie, and the second header is spelled in lower case; the first
  // value wins because fields keep the order they were added in.
  req.headers.Add("Cookie", "theme=dark; session=first");
  req.headers.Add("cookie", "session=second");
  auto session = req.GetCookie("session");
  ASSERT_TRUE(session.has_value());
  EXPECT_EQ(session->value, "first");
  auto missing = req.GetCookie("other");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().Is(ErrNoCookie()));
  EXPECT_EQ(missing.error().text(), "http: named cookie not present");
}

TEST(ResponseCookieTest, SetCookieAddsOneHeaderPerValidCookie) {
  Response resp;
  resp.SetCookie({.name = "a", .value = "1"});
  // The blank in the name makes FormatSetCookie return empty text, so no header is added; the
  // cookies around it still get a field each.
  resp.SetCookie({.name = "bad name", .value = "2"});
  resp.SetCookie({.name = "b", .value = "3", .http_only = true});
  EXPECT_EQ(resp.headers.Values("Set-Cookie"), (std::vector<std::string>{"a=1", "b=3; HttpOnly"}));
}

}  // namespace
}  // namespace common::http
