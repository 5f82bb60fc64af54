/*
 * Runs one table of texts through RewriteQuery and compares whole output strings, so the new
 * numbers and the text copied around them are checked together.
 */
#include "muro/pkg/sql/query/rewrite.h"

#include <gtest/gtest.h>

namespace muro::query {
namespace {

// In the case with start 5 only the bare $1 is a placeholder and becomes $6; the four in quotes
// and comments stay as written.
TEST(RewriteQueryTest, RenumbersByFirstAppearance) {
  struct Case {
    const char* name;
    std::string_view text;
    int start;
    std::string_view dialect;
    std::string want;
  } cases[] = {
      {"repeated placeholder keeps its number", "select name from t where a = $2 and b = $1 or c = $2", 3,
       "postgresql", "select name from t where a = $4 and b = $5 or c = $4"},
      {"start 0 reorders", "$2, $1", 0, "postgresql", "$1, $2"},
      {"1 and 01 are two placeholders", "$01 $1", 0, "postgresql", "$1 $2"},
      {"quotes and comments copied unchanged", "'$1' || $1 || \"$1\" -- $1\n/* $1 */", 5, "postgresql",
       "'$1' || $6 || \"$1\" -- $1\n/* $1 */"},
      {"dollar-quoted body copied unchanged", "do $b$ begin perform $1; end $b$; select $1", 1, "postgresql",
       "do $b$ begin perform $1; end $b$; select $2"},
      {"casts untouched", "$1::int + x::text", 2, "postgresql", "$3::int + x::text"},
      // The name runs over the letters, so they go with it.
      {"name with letters replaced whole", "$1abc + 1", 0, "postgresql", "$1 + 1"},
      {"text after an invalid byte is lost", "$2 \xff $1", 0, "postgresql", "$1 \xff"},
      {"Oracle binds come out in the PostgreSQL form", "select :a, :b, :a", 0, "oracle",
       "select $1, $2, $1"},
      {"empty text", "", 7, "postgresql", ""},
  };
  // The case name is printed with a mismatch, and EXPECT_EQ lets the remaining cases run.
  for (const auto& c : cases) EXPECT_EQ(RewriteQuery(c.text, c.start, c.dialect), c.want) << c.name;
}

}  // namespace
}  // namespace muro::query
