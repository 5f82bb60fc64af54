/*
 * Sends raw query strings through the URL parser and ParseQuery together, so the expectations
 * cover decoding as well as the reading of options. One table lists accepted queries with the
 * resulting options, another lists refused ones with the error and its complete text, and the last
 * test compares the error values with each other.
 */
#include "dorv/pkg/rqp/rqp.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/http/url.h"
#include "common/testing/status_matchers.h"

namespace dorv::rqp {
namespace {

using common::Error;

// Shared by both tables; "folder" and "Name" are refused because they are not in it.
const std::vector<std::string> kAllowed = {"id", "name"};

// An expected 0 or empty text stands for a parameter not given. A bare "+" in a query decodes to a
// blank, so the plus sign is written "%2B": "%2B007" arrives as "+007" and reads as 7. In the same
// way "+%20gt:5%09" arrives as two blanks, "gt:5" and a tab, and is trimmed before the method is
// split off.
TEST(ParseQueryTest, ReadsPagingSortingAndFilters) {
  struct Case {
    const char* name;
    const char* query;
    int64_t offset;
    int64_t limit;
    std::string sort_by;
    std::string sort_order;
    std::vector<Filter> filters;
  };
  const Case cases[] = {
      {"nothing given", "", 0, 0, "", "", {}},
      {"offset 0 is a start", "offset=0", 0, 0, "", "", {}},
      {"plus sign and leading zeros", "offset=%2B007&limit=1", 7, 1, "", "", {}},
      {"largest offset", "offset=9223372036854775807", INT64_MAX, 0, "", "", {}},
      {"sort fields are first values, never filters", "sortBy=date&sortOrder=desc&sortBy=x&sortOrder=y", 0, 0,
       "date", "desc", {}},
      {"method before the colon", "name=like:abc", 0, 0, "", "", {{"name", "LIKE", "abc"}}},
      {"methods in any case", "name=NiLiKe:abc", 0, 0, "", "", {{"name", "NILIKE", "abc"}}},
      {"only the first colon separates", "name=eq:a:b", 0, 0, "", "", {{"name", "EQ", "a:b"}}},
      {"empty value after the method", "name=ne:", 0, 0, "", "", {{"name", "NE", ""}}},
      {"no colon is an equality test", "id=abc", 0, 0, "", "", {{"id", "EQ", "abc"}}},
      {"blanks around the value go", "name=+%20gt:5%09", 0, 0, "", "", {{"name", "GT", "5"}}},
      {"first value of a filter", "id=1&id=2", 0, 0, "", "", {{"id", "EQ", "1"}}},
      {"filters in reading order", "name=x&id=in:1,2", 0, 0, "", "", {{"name", "EQ", "x"}, {"id", "IN", "1,2"}}},
  };
  for (const Case& c : cases) {
    auto opts = ParseQuery(common::http::ParseQuery(c.query), kAllowed);
    // Must be an ASSERT, since the lines below dereference opts; the first refused query therefore
    // ends the test and the later rows do not run.
    ASSERT_OK(opts) << c.name;
    EXPECT_EQ(opts->offset, c.offset) << c.name;
    EXPECT_EQ(opts->limit, c.limit) << c.name;
    EXPECT_EQ(opts->sort_by, c.sort_by) << c.name;
    EXPECT_EQ(opts->sort_order, c.sort_order) << c.name;
    EXPECT_EQ(opts->filters, c.filters) << c.name;
  }
}

TEST(ParseQueryTest, RefusesBadInputWithTheErrorAndItsCulprit) {
  struct Case {
    const char* name;
    const char* query;
    // A reference is enough here because the error functions return objects with static lifetime.
    const Error& error;
    std::string text;
  };
  // The texts show who adds what: for "name=foo:bar", NewFilter joins "name=foo:bar" to the error
  // and ParseFilter then joins "name", which gives three lines. A bad format carries no culprit.
  // The smallest 64-bit limit reads as a number and fails only on the range, so it ends as not in
  // scope.
  const Case cases[] = {
      {"negative offset", "offset=-1", NotInScope(), "not in scope\n-1"},
      {"offset not a number", "offset=abc", BadFormat(), "bad format"},
      {"offset given twice", "offset=1&offset=2", BadFormat(), "bad format"},
      {"offset empty", "offset=", BadFormat(), "bad format"},
      {"offset beyond 64 bits", "offset=9223372036854775808", BadFormat(), "bad format"},
      {"offset with two signs", "offset=%2B-5", BadFormat(), "bad format"},
      {"offset a sign alone", "offset=-", BadFormat(), "bad format"},
      {"offset with blanks", "offset=%201", BadFormat(), "bad format"},
      {"limit 0", "limit=0", NotInScope(), "not in scope\n0"},
      {"smallest limit", "limit=-9223372036854775808", NotInScope(), "not in scope\n-9223372036854775808"},
      {"limit not a number", "limit=1x", BadFormat(), "bad format"},
      {"empty filter", "name=", EmptyValue(), "empty value\nname"},
      {"blank filter", "name=+%09+", EmptyValue(), "empty value\nname"},
      {"unknown method", "name=foo:bar", UnknownMethod(), "unknown method\nname=foo:bar\nname"},
      {"a time is no method", "name=12:30", UnknownMethod(), "unknown method\nname=12:30\nname"},
      {"filter outside the allowed names", "name=x&folder=y", FilterNotFound(), "filter not found\nFilter: folder"},
      {"the same, in the other order", "folder=y&name=x", FilterNotFound(), "filter not found\nFilter: folder"},
      {"names compare exactly", "Name=x", FilterNotFound(), "filter not found\nFilter: Name"},
  };
  for (const Case& c : cases) {
    auto opts = ParseQuery(common::http::ParseQuery(c.query), kAllowed);
    ASSERT_FALSE(opts.has_value()) << c.name;
    // The text alone would not prove that the joined error can still be recognised by its kind.
    EXPECT_TRUE(opts.error().Is(c.error)) << c.name << ": " << opts.error().text();
    EXPECT_EQ(opts.error().text(), c.text) << c.name;
  }
}

TEST(ParseQueryTest, EachErrorIsItsOwnValue) {
  const Error* all[] = {&BadFormat(), &EmptyValue(), &UnknownMethod(), &NotInScope(), &FilterNotFound()};
  for (const Error* a : all) {
    // Goes through all 25 ordered pairs; a match is expected only where both pointers are the
    // same, so no error can be taken for another.
    for (const Error* b : all) EXPECT_EQ(a->Is(*b), a == b) << a->text() << " / " << b->text();
  }
}

}  // namespace
}  // namespace dorv::rqp
