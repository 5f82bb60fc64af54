/*
 * Checks which bind names the lexer reports and how it cuts a source into parts. One table drives
 * the free BindNames function from source to names; a second test uses Scan, because the list of
 * names alone would not show where text is split or whether a colon was dropped.
 */
#include "dorv/pkg/query/sql_lexer.h"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace dorv::query {
namespace {

using Names = std::vector<std::string>;

// Every part in order; bind names in angle brackets.
Names Scan(std::string_view src) {
  SqlLexer lx(src);
  lx.Parse();
  Names out;
  for (const SqlLexer::Part& p : lx.parts()) {
    // Copies each text into its own string, so the result no longer depends on the lexer or on
    // src.
    out.push_back(p.kind == SqlLexer::Part::Kind::kArg ? "<" + std::string(p.text) + ">" : std::string(p.text));
  }
  return out;
}

TEST(SqlLexerTest, BindNames) {
  struct Case {
    const char* name;
    std::string_view src;
    Names want;
  } cases[] = {
      {"distinct, case-sensitive, first appearance", "x := :P1 || :p1 || :P1;", {"P1", "p1"}},
      {"assignment and a lone colon add none", "a := 1; b : c; :", {}},
      {"colon in quotes", "x := ':A' || \":B\" || :C", {"C"}},
      {"escape string with an escaped quote", "x := E'\\':A' || :B", {"B"}},
      {"plain string ends at its quote", "x := 'a\\' || :B", {"B"}},
      {"comments", "-- :A\n/* :B /* :C */ :D */ :E", {"E"}},
      {"digit starts a bind", "x = :1", {"1"}},
      {"Cyrillic name", "x = :имя_1;", {"имя_1"}},
      {"# and $ continue a name", "x = :a#b$c + :d", {"a#b$c", "d"}},
      {"# and $ start none", "x = :#a + :$b", {}},
      {"dollar is text", "$$ :A $$ $1", {"A"}},
      {"U+FFFD ends the scan", "x = :A \xEF\xBF\xBD :B", {"A"}},
      {"bad byte ends the scan", "x = :A\xff :B", {"A"}},
      {"name at the end", "x = :last", {"last"}},
  };
  for (const auto& c : cases) EXPECT_EQ(BindNames(c.src), c.want) << c.name;
}

TEST(SqlLexerTest, PartsAroundBinds) {
  // The leading ":A" yields no empty text part before it, and neither colon shows up in a part.
  EXPECT_EQ(Scan(":A, b = :B;"), (Names{"<A>", ", b = ", "<B>", ";"}));
  // "=" cannot start a name, so ":=" does not split the text.
  EXPECT_EQ(Scan("a := 'x'"), (Names{"a := 'x'"}));
}

}  // namespace
}  // namespace dorv::query
