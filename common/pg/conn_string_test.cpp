/*
 * Checks quoting, splitting, durations and pool settings, mostly with tables of cases run by one
 * loop that adds the case's name or text to a failed check. Accepted input is compared with the
 * parsed value and refused input with the error's message, so a reworded message in the parser
 * needs its row here changed too. No server is needed, since the tested functions only work on
 * text.
 */
#include "common/pg/conn_string.h"

#include <gtest/gtest.h>

#include "common/testing/status_matchers.h"

namespace common::pg {
namespace {

using namespace std::chrono_literals;

TEST(QuoteConnValueTest, QuotedValuesParseBackUnchanged) {
  struct Case {
    const char* name;
    std::string value;
    std::string quoted;
  };
  // In the row "both at the end" the value is p, a backslash and a quote. Each of the last two
  // gains a backslash of its own, and then the closing quote follows.
  const Case cases[] = {
      {"empty", "", "''"},
      {"blanks", "a b  c", "'a b  c'"},
      {"single quote", "it's", R"('it\'s')"},
      {"backslash", R"(C:\dir)", R"('C:\\dir')"},
      {"both at the end", R"(p\')", R"('p\\\'')"},
      {"equals and tabs", "x=y\tz", "'x=y\tz'"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QuoteConnValue(c.value), c.quoted) << c.name;
    // The second pair shows that the value ends at its own closing quote: if an escape went wrong,
    // "user=u" would be swallowed or the text refused.
    auto parsed = ParseConnString("password=" + QuoteConnValue(c.value) + " user=u");
    // This has to stop the test, because the next line dereferences the result.
    ASSERT_OK(parsed) << c.name;
    EXPECT_EQ(*parsed, (ConnParams{{"password", c.value}, {"user", "u"}})) << c.name;
  }
}

TEST(ParseConnStringTest, FollowsLibpqSyntax) {
  struct Case {
    const char* name;
    std::string text;
    ConnParams want;
  };
  const Case cases[] = {
      {"plain words", "host=db port=5432", {{"host", "db"}, {"port", "5432"}}},
      {"blanks around equals", "  host = db\tport=\n5432 ", {{"host", "db"}, {"port", "5432"}}},
      {"quoted with escapes", R"(password='a \'b\' \\c' x=y)", {{"password", R"(a 'b' \c)"}, {"x", "y"}}},
      {"empty quoted value", "password='' user=u", {{"password", ""}, {"user", "u"}}},
      {"backslash in a word", R"(password=a\ b)", {{"password", "a b"}}},
      {"repeated keyword kept in order", "application_name=muro application_name=x",
       {{"application_name", "muro"}, {"application_name", "x"}}},
      {"nothing", "   ", {}},
  };
  for (const Case& c : cases) {
    auto got = ParseConnString(c.text);
    ASSERT_OK(got) << c.name;
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

TEST(ParseConnStringTest, RefusesMalformedText) {
  struct Case {
    const char* name;
    std::string text;
    std::string error;
  };
  // In "host db" the blank after "host" is skipped and "d" stands where "=" is due. In the last
  // row the backslash takes the final quote as part of the value, so the text runs out before the
  // value is closed.
  const Case cases[] = {
      {"keyword without equals", "host db", R"(missing "=" after "host" in connection info string)"},
      {"keyword at the end", "host=db port", R"(missing "=" after "port" in connection info string)"},
      {"unterminated quote", "password='abc", "unterminated quoted string in connection info string"},
      {"escaped closing quote", R"(password='abc\')", "unterminated quoted string in connection info string"},
  };
  for (const Case& c : cases) {
    auto got = ParseConnString(c.text);
    EXPECT_ERROR_TEXT(got, c.error) << c.name;
  }
}

TEST(ParseDurationTest, ReadsDecimalNumbersWithUnits) {
  struct Case {
    const char* text;
    std::chrono::nanoseconds want;
  };
  // "1m30.5s" is 60 s plus 30.5 s, hence 90500 ms. ".5s" shows that a number may start with its
  // dot, and "-2s" that a sign is valid at this level; refusing negatives is left to the pool
  // settings.
  const Case cases[] = {
      {"10m", 10min},   {"15m", 15min},          {"1h30m", 90min}, {"90s", 90s},
      {"1.5h", 90min},  {"250ms", 250ms},        {"0", 0s},        {"-2s", -2s},
      {"1m30.5s", 90500ms}, {"3us", 3us},        {"7ns", 7ns},     {".5s", 500ms},
  };
  for (const Case& c : cases) {
    auto got = ParseDuration(c.text);
    ASSERT_OK(got) << c.text;
    EXPECT_EQ(*got, c.want) << c.text;
  }
  // "10m5" has a good first part, but its 5 lacks a unit, and the text is refused as a whole. "10
  // m" fails because no blank may stand between number and unit.
  for (const char* bad : {"", "10", "m", "10x", "1.5.5h", "10 m", "1e3s", "-", "10m5", "h1"}) {
    auto got = ParseDuration(bad);
    // The message quotes the text as it was passed in, with its sign, although the parser has cut
    // that off by then: "-" is reported as "-", not as an empty text.
    EXPECT_ERROR_TEXT(got, std::string("invalid duration \"") + bad + "\"") << '"' << bad << '"';
  }
}

TEST(ParsePoolConfigTest, TakesOutThePoolKeywords) {
  // The shape of the repository's connection string.
  auto cfg = ParsePoolConfig(
      "host='db' user='mu ro' pool_min_conns='2' pool_max_conns='10' "
      "pool_max_conn_lifetime='10m' pool_max_conn_idle_time='1h30m' application_name='muro' "
      "port='5432' dbname='repo' password='p\\'w' sslmode='disable' foo='bar'");
  // The pool's four keywords stand among the others on purpose: twelve pairs go in, and the eight
  // left must keep their order.
  ASSERT_OK(cfg);
  EXPECT_EQ(cfg->options.min_conns, 2);
  EXPECT_EQ(cfg->options.max_conns, 10);
  EXPECT_EQ(cfg->options.max_conn_lifetime, 10min);
  EXPECT_EQ(cfg->options.max_conn_idle_time, 90min);
  EXPECT_EQ(cfg->conn_params,
            (ConnParams{{"host", "db"},
                        {"user", "mu ro"},
                        {"application_name", "muro"},
                        {"port", "5432"},
                        {"dbname", "repo"},
                        {"password", "p'w"},
                        {"sslmode", "disable"},
                        {"foo", "bar"}}))
      << "unknown keywords go on to libpq, which judges them";

  // The defaults are compared with a fresh PoolOptions and not with literal numbers, so changing a
  // default needs no edit here.
  auto defaults = ParsePoolConfig("host=db");
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->options.max_conns, PoolOptions{}.max_conns);
  EXPECT_EQ(defaults->options.max_conn_lifetime, PoolOptions{}.max_conn_lifetime);
}

TEST(ParsePoolConfigTest, RefusesBadPoolValues) {
  struct Case {
    const char* name;
    const char* text;
    const char* error;
  };
  // The rows fail at different stages. "-1" is a valid integer and is refused only by the range
  // check after all pairs are read; "-1m" is a valid duration that the limit check refuses; "10"
  // fails in the duration parser, whose message is kept behind the keyword's name. The last row
  // never gets as far as the keywords: the splitter's error comes back as it is.
  const Case cases[] = {
      {"no connections allowed", "pool_max_conns=0", "pool_max_conns too small: 0"},
      {"negative maximum", "pool_max_conns=-3", "pool_max_conns too small: -3"},
      {"maximum not a number", "pool_max_conns=ten", R"(cannot parse pool_max_conns: invalid integer "ten")"},
      {"maximum with a suffix", "pool_max_conns=10x", R"(cannot parse pool_max_conns: invalid integer "10x")"},
      {"empty minimum", "pool_min_conns=''", R"(cannot parse pool_min_conns: invalid integer "")"},
      {"negative minimum", "pool_min_conns=-1", "pool_min_conns too small: -1"},
      {"minimum above maximum", "pool_min_conns=5 pool_max_conns=2",
       "pool_min_conns (5) greater than pool_max_conns (2)"},
      {"lifetime without unit", "pool_max_conn_lifetime=10",
       R"(cannot parse pool_max_conn_lifetime: invalid duration "10")"},
      {"idle time with a bad unit", "pool_max_conn_idle_time=15q",
       R"(cannot parse pool_max_conn_idle_time: invalid duration "15q")"},
      {"negative lifetime", "pool_max_conn_lifetime=-1m",
       R"(cannot parse pool_max_conn_lifetime: negative duration "-1m")"},
      {"malformed string", "pool_max_conns", R"(missing "=" after "pool_max_conns" in connection info string)"},
  };
  for (const Case& c : cases) {
    auto got = ParsePoolConfig(c.text);
    EXPECT_ERROR_TEXT(got, c.error) << c.name;
  }
}

}  // namespace
}  // namespace common::pg
