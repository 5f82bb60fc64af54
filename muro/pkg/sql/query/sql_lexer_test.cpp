/*
 * Checks how a statement is split into text and placeholder parts in each dialect, and how the
 * distinct names are numbered. The splitting tests pass their texts to Scan, which renders the
 * parts as strings, so one comparison covers the kind, content and order of the parts. The
 * numbering test works on the lexer directly, since it also needs the initial count, the name list
 * and the ordinal map.
 */
#include "muro/pkg/sql/query/sql_lexer.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace muro::query {
namespace {

using Parts = std::vector<std::string>;

// Every part in order, empty text parts included; names in angle brackets.
Parts Scan(std::string_view src, std::string_view dial) {
  // The count starts at 0 here, but ordinals play no part in the rendered result.
  SqlLexer lx = SqlLexer::NewArgParser(src, dial);
  lx.Parse();
  Parts out;
  for (const SqlLexer::Part& p : lx.parts()) {
    // The "$" or ":" sign is in neither part, so "a=$1" is rendered as "a=" and "<1>".
    out.push_back(p.kind == SqlLexer::Part::Kind::kArg ? "<" + std::string(p.text) + ">"
                                                       : std::string(p.text));
  }
  // The parts were copied into strings, so the result does not depend on lx or on the scanned
  // text.
  return out;
}

// One text with its parts in the form Scan renders them. src views a string literal, which lives
// as long as the program.
struct LexCase {
  const char* name;
  std::string_view src;
  Parts want;
};

// A placeholder at the very start gives an empty text part before it, but one at the very end
// gives none after it: "$1abc" has two parts, not three.
TEST(SqlLexerTest, PostgresPlaceholders) {
  // The last rows show where a scan breaks off. The bad byte closes the last part and the rest is
  // dropped, even a well-formed $2; of a truncated sequence only the first byte is kept, while a
  // written U+FFFD keeps its three bytes.
  const LexCase cases[] = {
      {"placeholders between texts", "a=$1,b=$2", {"a=", "<1>", ",b=", "<2>"}},
      // The text before a leading "$" is an empty part.
      {"placeholder first", "$1 x", {"", "<1>", " x"}},
      {"name runs over letters", "$1abc", {"", "<1abc>"}},
      {"name runs over $ and #", "$1$2 $3#x", {"", "<1$2>", " ", "<3#x>"}},
      {"name runs over Unicode letters", "$1имя+", {"", "<1имя>", "+"}},
      {"cast is no placeholder", "x::int", {"x::int"}},
      {"cast after placeholder", "$1::int", {"", "<1>", "::int"}},
      {"dollar before a letter opens no placeholder", "$a", {"$a"}},
      // The tag reading of "$a" consumes the blank; $1 still counts.
      {"after a failed tag reading", "$a $1", {"$a ", "<1>"}},
      {"lone dollar", "x $ y $", {"x $ y $"}},
      {"colon is ordinary", "x = :P1", {"x = :P1"}},
      {"in single quotes", "'$1' $1", {"'$1' ", "<1>"}},
      {"after a doubled quote", "'it''s $1' $1", {"'it''s $1' ", "<1>"}},
      {"in double quotes", "\"$1\" $1", {"\"$1\" ", "<1>"}},
      {"in escape string", "E'\\'$1' $1", {"E'\\'$1' ", "<1>"}},
      // Any E or e before a quote opens an escape string, also at the end of
      // a word or after a digit; its backslash then escapes the quote.
      {"escape string after a word", "LIKE'x\\' $1' $2", {"LIKE'x\\' $1' ", "<2>"}},
      {"lower-case escape string after a digit", "1e'\\'$1'$2", {"1e'\\'$1'", "<2>"}},
      {"plain string keeps a backslash", "'x\\' $1", {"'x\\' ", "<1>"}},
      {"in line comment", "-- $1\n$1", {"-- $1\n", "<1>"}},
      {"carriage return ends a line comment", "-- $1\r$1", {"-- $1\r", "<1>"}},
      {"line comment carried over by backslash", "-- a\\\n$1\n$2", {"-- a\\\n$1\n", "<2>"}},
      {"in block comment", "/* $1 */$1", {"/* $1 */", "<1>"}},
      {"in nested block comment", "/* a /* $1 */ $2 */ $3", {"/* a /* $1 */ $2 */ ", "<3>"}},
      {"in dollar-quoted body", "$$ $1 $$ $1", {"$$ $1 $$ ", "<1>"}},
      {"in tagged body", "$fn$ $1 $$ $2 $fn$ $3", {"$fn$ $1 $$ $2 $fn$ ", "<3>"}},
      {"text ends inside a quote", "select $1, '$2", {"select ", "<1>", ", '$2"}},
      {"invalid byte after a name", "$1\xff $2", {"", "<1>", "\xff"}},
      {"invalid byte in text", "a \xff $2", {"a \xff"}},
      {"U+FFFD ends the scan", "a \xEF\xBF\xBD $2", {"a \xEF\xBF\xBD"}},
      {"invalid byte inside a quote", "'\xff' $1", {"'\xff"}},
      {"invalid byte inside a dollar-quoted body", "$$ \xC3 $$ $1", {"$$ \xC3"}},
      {"truncated sequence at the end", "$1 \xE2\x82", {"", "<1>", " \xE2"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Scan(c.src, "postgresql"), c.want) << c.name;
}

// Repeats the quote and comment cases with ":" binds and adds what differs. In "$$ :P1 $$ $1" the
// dollar signs open no body, so the bind between them counts and $1 stays text.
TEST(SqlLexerTest, OracleBinds) {
  // In "a := 1" the character after the colon is "=", which starts no name, so the raw state reads
  // on and the text stays one part.
  const LexCase cases[] = {
      {"item name", "where x = :P1_NAME", {"where x = ", "<P1_NAME>"}},
      {"digit and underscore start a bind", ":1,:_x", {"", "<1>", ",", "<_x>"}},
      {"Unicode letters", ":имя_1)", {"", "<имя_1>", ")"}},
      {"assignment is no bind", "a := 1", {"a := 1"}},
      // The first colon is ordinary text, the second starts the bind x.
      {"double colon", "y::x", {"y:", "<x>"}},
      {"name stops at other characters", ":P1_NAME||'x'", {"", "<P1_NAME>", "||'x'"}},
      {"name runs over # and $", ":A#1$ ", {"", "<A#1$>", " "}},
      {"colon at the end", "x :", {"x :"}},
      {"in single quotes", "':P1' :P2", {"':P1' ", "<P2>"}},
      {"in double quotes", "\":P1\" :P2", {"\":P1\" ", "<P2>"}},
      {"in comments", "-- :P1\n/* :P2 */:P3", {"-- :P1\n/* :P2 */", "<P3>"}},
      {"in nested block comment", "/* a /* :P1 */ :P2 */ :P3", {"/* a /* :P1 */ :P2 */ ", "<P3>"}},
      {"line comment carried over by backslash", "-- a\\\n:P1\n:P2", {"-- a\\\n:P1\n", "<P2>"}},
      {"invalid byte ends the scan", ":P1 \xff :P2", {"", "<P1>", " \xff"}},
      // Any E before a quote opens an escape string, so the backslash
      // escapes the quote and the string runs on.
      {"escape string after a word", "LIKE'x\\' :P1' :P2", {"LIKE'x\\' :P1' ", "<P2>"}},
      {"dollar is ordinary", "$$ :P1 $$ $1", {"$$ ", "<P1>", " $$ $1"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Scan(c.src, "oracle"), c.want) << c.name;
}

// The constructor maps "mssql" to kOther, for which the raw state tests neither "$" nor ":", so
// the text comes back as a single part.
TEST(SqlLexerTest, OtherDialectFindsNothing) {
  EXPECT_EQ(Scan("select $1, :P1", "mssql"), Parts{"select $1, :P1"});
}

// Compares the two results a parse offers, the ordered name list and the number of each name. For
// "$2 $1 $2" with initial count 3, the name 2 gets 4 and 1 gets 5; the second $2 adds nothing to
// either.
TEST(SqlLexerTest, ArgsAndOrdinalsByFirstAppearance) {
  // args and ordinals run in parallel, ordinals[i] being the number of args[i], so a new row needs
  // both lists at the same length.
  struct OrdinalCase {
    const char* name;
    std::string_view src;
    std::string_view dial;
    int initial_count;
    std::vector<std::string_view> args;
    std::vector<int> ordinals;  // of args, in order
  } cases[] = {
      {"repeated bind", "select :B, :A, :B from dual", "oracle", 0, {"B", "A"}, {1, 2}},
      {"names are case-sensitive", ":P1 :p1 :P1", "oracle", 0, {"P1", "p1"}, {1, 2}},
      {"1 and 01 differ", "$01 $1 $01", "postgresql", 0, {"01", "1"}, {1, 2}},
      {"start after the initial count", "$2 $1 $2", "postgresql", 3, {"2", "1"}, {4, 5}},
      {"no placeholders", "select 1", "postgresql", 0, {}, {}},
  };
  for (const auto& c : cases) {
    // The constructor is called directly because NewArgParser would fix the initial count at 0.
    SqlLexer lx(c.src, c.dial, c.initial_count);
    // Parse has to run before the reads below, since it fills both the parts and the ordinal map.
    lx.Parse();
    EXPECT_EQ(lx.GetArgs(), c.args) << c.name;
    // Catches surplus names in the map, which the lookups below would not notice. A mismatch ends
    // the whole test, not just this case.
    ASSERT_EQ(lx.ordinal_map().size(), c.args.size()) << c.name;
    for (size_t i = 0; i < c.args.size(); ++i) {
      // The map is const, so the lookup goes through at(), which throws for a missing name.
      EXPECT_EQ(lx.ordinal_map().at(c.args[i]), c.ordinals[i]) << c.name << " " << c.args[i];
    }
  }
}

}  // namespace
}  // namespace muro::query
