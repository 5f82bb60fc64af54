/*
 * Checks the literal writers against exact strings and the readers against expected values, mostly
 * by tables whose case name or input is printed on failure. Inputs that must be refused are listed
 * apart, and the last test feeds written arrays and hstores back through the readers. Rows are
 * checked only as written text.
 */
#include "common/pg/literal.h"

#include <gtest/gtest.h>

#include "common/testing/status_matchers.h"

namespace common::pg {
namespace {

using Map = std::map<std::string, std::optional<std::string>>;

TEST(LiteralTest, WritesQuotedElements) {
  struct Case {
    const char* name;
    std::string got;
    std::string want;
  };
  // The writers run while the table is built; the loop only compares. In an array, a null, an
  // empty text and the text NULL must come out differently: NULL, "" and "NULL".
  const Case cases[] = {
      {"array", ArrayLiteral({"a,b", "c\"d", std::nullopt, "e\\f", ""}),
       R"({"a,b","c\"d",NULL,"e\\f",""})"},
      {"empty array", ArrayLiteral({}), "{}"},
      {"text NULL stays text", ArrayLiteral({"NULL"}), R"({"NULL"})"},
      {"hstore", HstoreLiteral({{"PAGE", "12"}, {"k\"ey", "v\\al, ue"}}),
       R"("PAGE"=>"12", "k\"ey"=>"v\\al, ue")"},
      {"empty hstore", HstoreLiteral({}), ""},
      {"row", RowLiteral({"PAGE", "12", "Orders, \"Edit\"", std::nullopt, ""}),
       R"(("PAGE","12","Orders, \"Edit\"",,""))"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(LiteralTest, ParsesArrays) {
  struct Case {
    const char* name;
    const char* text;
    NullableTexts want;
  };
  const Case cases[] = {
      {"server output", R"({a,"b c","d,e","f\"g","h\\i",NULL})", {"a", "b c", "d,e", "f\"g", "h\\i", std::nullopt}},
      {"empty", "{}", {}},
      {"quoted NULL is text", R"({"NULL",null})", {"NULL", std::nullopt}},
      {"blanks around elements", R"( { a b , "c" } )", {"a b", "c"}},
      {"escaped blank kept", R"({a\ })", {"a "}},
      {"empty quoted", R"({""})", {""}},
      {"dimension decoration", "[0:1]={x,y}", {"x", "y"}},
  };
  for (const Case& c : cases) {
    auto got = ParseArray(c.text);
    // Stops the test before a failed result is dereferenced.
    ASSERT_OK(got) << c.name;
    EXPECT_EQ(*got, c.want) << c.name;
  }
  // Among these, `{a,}` and `{,}` lack an element, `{a}x` has text after the brace, and the last
  // has a quote inside an unquoted element.
  for (const char* bad : {"", "a,b", "{a", R"({"a})", "{a,}", "{,}", "{a}x", "{a b\"}"}) {
    EXPECT_FALSE(ParseArray(bad)) << bad;
  }
  auto nested = ParseArray("{{1,2},{3,4}}");
  EXPECT_ERROR_TEXT(nested, "multi-dimensional arrays are not supported: \"{{1,2},{3,4}}\"");
}

TEST(LiteralTest, ParsesHstore) {
  struct Case {
    const char* name;
    const char* text;
    Map want;
  };
  const Case cases[] = {
      {"server output", R"("sort"=>"name:asc", "pagination"=>"0")", {{"sort", "name:asc"}, {"pagination", "0"}}},
      {"null value", R"("a"=>NULL, "b"=>"NULL")", {{"a", std::nullopt}, {"b", "NULL"}}},
      {"escapes", R"("k\"1"=>"v\\1")", {{"k\"1", "v\\1"}}},
      {"unquoted input", "a=>1,b => 2", {{"a", "1"}, {"b", "2"}}},
      {"first of a repeated key", R"("a"=>"1", "a"=>"2")", {{"a", "1"}}},
      {"empty", "  ", {}},
  };
  for (const Case& c : cases) {
    auto got = ParseHstore(c.text);
    ASSERT_OK(got) << c.name;
    EXPECT_EQ(*got, c.want) << c.name;
  }
  // In `"a=>"1"` the key's quote closes just before the 1, so the key reads `a=>` and no arrow
  // follows.
  for (const char* bad : {R"("a")", R"("a"=>)", R"("a"=>"1" "b"=>"2")", R"("a=>"1")", "=>1"}) {
    EXPECT_FALSE(ParseHstore(bad)) << bad;
  }
}

TEST(LiteralTest, WrittenLiteralsParseBack) {
  // Blanks at the ends, braces and the word NULL survive only because the writer quotes them.
  NullableTexts texts = {"", " lead", "trail ", "{}", "a\"b\\c", "NULL", std::nullopt, "ünï"};
  auto array = ParseArray(ArrayLiteral(texts));
  ASSERT_OK(array);
  EXPECT_EQ(*array, texts);

  std::map<std::string, std::string> pairs = {{"", "empty key"}, {"a b", ""}, {"q\"", "=>,"}};
  auto hstore = ParseHstore(HstoreLiteral(pairs));
  ASSERT_OK(hstore);
  // Widens the values to optionals, so the empty value of `a b` must return as text, not null.
  Map want(pairs.begin(), pairs.end());
  EXPECT_EQ(*hstore, want);
}

}  // namespace
}  // namespace common::pg
