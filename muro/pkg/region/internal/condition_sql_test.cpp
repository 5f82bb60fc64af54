/*
 * Checks the pure text builders, Ident, Literal and Interval, against exact strings for each
 * dialect. No wrapper or database is involved, so binding and the assembled conditions are outside
 * these tests. An empty expected string means that Interval found no window.
 */
#include "muro/pkg/region/internal/condition_sql.h"

#include <gtest/gtest.h>

#include <string>

namespace muro::region::internal {
namespace {

// Pins the difference between the dialects: the same name, ename, is quoted for PostgreSQL and
// bare for Oracle. Names with a quote, a blank or a leading digit are quoted in both, since a
// change there would alter which column is meant.
TEST(ConditionSqlTest, Identifiers) {
  struct Case {
    const char* name;
    const char* dialect;
    const char* ident;
    const char* want;
  };
  const Case cases[] = {
      {"postgresql quotes every name", "postgresql", "ename", "\"ename\""},
      {"postgresql doubles a quote", "postgresql", "a\"b", "\"a\"\"b\""},
      {"postgresql closes no quote early", "postgresql", "x\" or 1=1 --", "\"x\"\" or 1=1 --\""},
      // Oracle reads a bare name in upper case, as it reads the developer's
      // own unquoted names: lower-case metadata and lookup aliases resolve.
      {"oracle ordinary lower case", "oracle", "ename", "ename"},
      {"oracle lookup alias", "oracle", "dvlov$61000000", "dvlov$61000000"},
      {"oracle name with a blank is quoted", "oracle", "first name", "\"first name\""},
      {"oracle name starting with a digit", "oracle", "1x", "\"1x\""},
      {"oracle doubles a quote", "oracle", "a\"b", "\"a\"\"b\""},
  };
  for (const Case& c : cases) EXPECT_EQ(Ident(c.dialect, c.ident), c.want) << c.name;
  // The inner quote is doubled, so a format mask with an apostrophe stays one literal.
  EXPECT_EQ(Literal("DD.MM'YY"), "'DD.MM''YY'");
}

// For PostgreSQL even a malformed count passes through, because the result is bound. For Oracle
// the count lands in the statement, so a fraction, a sign, other text, an empty count or ten
// digits must all give "".
TEST(ConditionSqlTest, Intervals) {
  struct Case {
    const char* name;
    const char* dialect;
    const char* op;
    const char* count;
    const char* unit;
    const char* want;
  };
  // The Oracle rows also pin the conversions: 2 weeks as 14 days, 2 years as 24 months. "LAST"
  // rows subtract and "NEXT" rows add, negated or not.
  const Case cases[] = {
      {"postgresql binds count and word", "postgresql", "IS IN THE LAST", "3", "D", "3 DAY"},
      {"postgresql week", "postgresql", "IS IN THE NEXT", "2", "W", "2 WEEK"},
      {"postgresql minute", "postgresql", "IS NOT IN THE LAST", "15", "MI", "15 MINUTE"},
      // A count that is no number is the database's to refuse: it is bound.
      {"postgresql any count", "postgresql", "IS IN THE LAST", "x'y", "H", "x'y HOUR"},
      // No unit would read as seconds.
      {"postgresql unknown unit", "postgresql", "IS IN THE LAST", "3", "S", ""},
      {"postgresql lower-case unit", "postgresql", "IS IN THE LAST", "3", "d", ""},
      {"oracle day back", "oracle", "IS IN THE LAST", "3", "D", "sysdate - NUMTODSINTERVAL(3,'DAY')"},
      {"oracle hour forward", "oracle", "IS NOT IN THE NEXT", "5", "H", "sysdate + NUMTODSINTERVAL(5,'HOUR')"},
      {"oracle weeks in days", "oracle", "IS IN THE LAST", "2", "W", "sysdate - NUMTODSINTERVAL(14,'DAY')"},
      {"oracle counts of 100 and more", "oracle", "IS IN THE LAST", "120", "MI",
       "sysdate - NUMTODSINTERVAL(120,'MINUTE')"},
      {"oracle months stay on a valid day", "oracle", "IS IN THE LAST", "1", "M", "ADD_MONTHS(sysdate,-1)"},
      {"oracle years forward", "oracle", "IS IN THE NEXT", "2", "Y", "ADD_MONTHS(sysdate,24)"},
      {"oracle fraction", "oracle", "IS IN THE LAST", "2.5", "D", ""},
      {"oracle sign", "oracle", "IS IN THE LAST", "-2", "D", ""},
      {"oracle text", "oracle", "IS IN THE LAST", "1) or (1=1", "D", ""},
      {"oracle empty count", "oracle", "IS IN THE LAST", "", "D", ""},
      {"oracle too many digits", "oracle", "IS IN THE LAST", "1234567890", "D", ""},
      {"oracle unknown unit", "oracle", "IS IN THE LAST", "3", "Q", ""},
      {"not a window operator", "postgresql", "EQUAL", "3", "D", ""},
      {"other dialect", "mssql", "IS IN THE LAST", "3", "D", ""},
  };
  // The case name is printed on failure, since the loop would otherwise not show which row failed.
  for (const Case& c : cases) EXPECT_EQ(Interval(c.dialect, c.op, c.count, c.unit), c.want) << c.name;
}

}  // namespace
}  // namespace muro::region::internal
