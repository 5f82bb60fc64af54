/*
 * Compares the query parser, the escaping functions and the path cleaner with literal
 * expectations. Three tests are tables: a loop runs each row through the functions and puts the
 * row's name or path into the failure message, since EXPECT lets the loop go on to later rows. The
 * Values test instead changes one object step by step, so its later expectations depend on the
 * earlier Set and Del.
 */
#include "common/http/url.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "common/testing/status_matchers.h"

namespace common::http {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Copies the pairs in arrival order, so that a single == covers keys, values, repeats and order
// together.
Pairs ToPairs(const Values& v) { return Pairs(v.begin(), v.end()); }

TEST(ParseQueryTest, Table) {
  struct Case {
    const char* name;
    const char* text;
    Pairs want;
  };
  const Case cases[] = {
      {"empty", "", {}},
      {"one pair", "page=12", {{"page", "12"}}},
      // Repeated keys keep their order among the other keys.
      {"repeated keys in order", "a=1&b=2&a=3", {{"a", "1"}, {"b", "2"}, {"a", "3"}}},
      {"plus is a blank", "q=a+b", {{"q", "a b"}}},
      {"percent decoding in key and value", "%41%62=%2F%26%3d", {{"Ab", "/&="}}},
      {"encoded plus stays plus", "q=%2B", {{"q", "+"}}},
      {"no equals sign", "flag", {{"flag", ""}}},
      {"empty value", "a=", {{"a", ""}}},
      {"only the first equals splits", "a=b=c", {{"a", "b=c"}}},
      {"empty pairs skipped", "&&a=1&", {{"a", "1"}}},
      // A bad escape drops only its own pair.
      {"bad escape dropped", "a=%zz&b=2&c=%4", {{"b", "2"}}},
      {"utf-8 bytes", "n=%C3%A4", {{"n", "\xC3\xA4"}}},
      {"semicolon is an ordinary character", "a=1;b=2", {{"a", "1;b=2"}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ToPairs(ParseQuery(c.text)), c.want) << c.name;
  }
}

// The parse ends at the first bad escape: "%zz" is named, the later "%q" is not. An escape cut off
// by the end of the text is shown as far as it goes, "%4".
TEST(ParseQueryTest, StrictReportsTheFirstBadEscape) {
  auto v = ParseQueryStrict("a=1&b=%zz&c=%q");
  EXPECT_ERROR_TEXT(v, "invalid URL escape \"%zz\"");
  auto short_escape = ParseQueryStrict("a=%4");
  EXPECT_ERROR_TEXT(short_escape, "invalid URL escape \"%4\"");
  ASSERT_TRUE(ParseQueryStrict("a=1&a=2").has_value());
}

TEST(ValuesTest, GetSetDelAndEncode) {
  Values v = ParseQuery("z=1&a=x y&z=2&m=%26");
  EXPECT_EQ(v.Get("z"), "1");
  EXPECT_EQ(v.GetAll("z"), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(v.Get("missing"), "");
  EXPECT_EQ(v.Keys(), (std::vector<std::string>{"z", "a", "m"}));
  // Sorted by key, a key's values in their order, both sides escaped.
  EXPECT_EQ(v.Encode(), "a=x+y&m=%26&z=1&z=2");
  // Set leaves one "z" where there were two ("1" and "2"), so the second Encode shows a single
  // pair for it.
  v.Set("z", "3");
  v.Del("m");
  EXPECT_EQ(v.Encode(), "a=x+y&z=3");
  EXPECT_FALSE(v.Has("m"));
}

TEST(EscapeTest, Table) {
  struct Case {
    const char* name;
    const char* text;
    const char* query;
    const char* segment;
    const char* path;
  };
  const Case cases[] = {
      {"unreserved stay", "aZ09-_.~", "aZ09-_.~", "aZ09-_.~", "aZ09-_.~"},
      {"blank", "a b", "a+b", "a%20b", "a%20b"},
      {"slash", "a/b", "a%2Fb", "a%2Fb", "a/b"},
      {"question mark", "a?b", "a%3Fb", "a%3Fb", "a%3Fb"},
      {"reserved kept in paths", "$&+:=@", "%24%26%2B%3A%3D%40", "$&+:=@", "$&+:=@"},
      {"semicolon and comma", ";,", "%3B%2C", "%3B%2C", ";,"},
      {"percent and quote", "%\"", "%25%22", "%25%22", "%25%22"},
      {"utf-8", "\xC3\xA4", "%C3%A4", "%C3%A4", "%C3%A4"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QueryEscape(c.text), c.query) << c.name;
    EXPECT_EQ(PathSegmentEscape(c.text), c.segment) << c.name;
    EXPECT_EQ(PathEscape(c.text), c.path) << c.name;
    // The way back: the query and segment forms must decode to the starting text.
    EXPECT_EQ(QueryUnescape(c.query).value(), c.text) << c.name;
    EXPECT_EQ(PathUnescape(c.segment).value(), c.text) << c.name;
  }
  // "+" is a blank only in query text, so a path keeps it; "G" is no hex digit, so "%G0" is an
  // error.
  EXPECT_EQ(PathUnescape("a+b").value(), "a+b");
  EXPECT_FALSE(PathUnescape("%G0").has_value());
}

TEST(CleanPathTest, Table) {
  struct Case {
    const char* path;
    const char* want;
  };
  // In "/a/b/../../c/" the two ".." take away "b" and then "a", leaving "/c/". With nothing left
  // to take away, as in "/../..", the result stays "/".
  const Case cases[] = {
      {"", "/"},
      {"/", "/"},
      {"/muro/showPage", "/muro/showPage"},
      {"/muro/showPage/", "/muro/showPage/"},  // the router redirects this one itself
      {"//muro//showPage", "/muro/showPage"},
      {"/muro/./showPage", "/muro/showPage"},
      {"/muro/x/../showPage", "/muro/showPage"},
      {"/../..", "/"},
      {"/a/.", "/a"},
      {"/a/..", "/"},
      {"/a/./", "/a/"},
      {"muro", "/muro"},
      {"/a/b/../../c/", "/c/"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CleanPath(c.path), c.want) << "path \"" << c.path << "\"";
  }
}

}  // namespace
}  // namespace common::http
