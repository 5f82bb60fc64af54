/*
 * Checks the query language through its public calls, Compile and Search, mostly with tables of
 * expression, document and expected outcome. Documents are written as JSON text and results are
 * compared as compact JSON text, so a failure prints readable values. The tests cover reuse of a
 * compiled expression, error texts and kinds, the nesting limit, searches over values built on the
 * way, and edge cases of numbers, strings and slices.
 */
#include "common/jmespath/jmespath.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "common/json/value.h"
#include "common/json/writer.h"
#include "common/testing/status_matchers.h"

namespace common::jmespath {
namespace {

json::Value Json(std::string_view text) {
  // Text that does not parse fails the test but yields a null value, so the caller can go on
  // without touching a failed result.
  Result<json::Value> v = json::Parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : json::Value();
}

using json::internal::CompactText;

// A count of zero or less gives an empty string.
std::string Repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The filter keeps ages 40 and 31 and drops 3, in document order. An empty list gives an empty
// list, while a document without the key gives null, so the two cases must stay distinct.
TEST(ExpressionTest, CompiledOnceSearchesManyDocuments) {
  Result<Expression> e = Compile("people[?age > `30`].name");
  ASSERT_OK(e);
  struct Case {
    const char* doc;
    const char* want;
  } cases[] = {
      {R"({"people":[{"name":"bo","age":40},{"name":"al","age":31},{"name":"cy","age":3}]})", R"(["bo","al"])"},
      {R"({"people":[]})", "[]"},
      {R"({"other":1})", "null"},
  };
  for (const Case& c : cases) {
    Result<json::Value> got = e->Search(Json(c.doc));
    ASSERT_OK(got) << c.doc;
    EXPECT_EQ(CompactText(*got), c.want) << c.doc;
  }
  // A copy shares the compiled tree and outlives the original.
  Expression copy = *e;
  // Assigning to e drops its share of the first tree. The search below then works only if the copy
  // holds a share of its own.
  e = Compile("a");
  Result<json::Value> got = copy.Search(Json(R"({"people":[{"name":"x","age":99}]})"));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(CompactText(*got), R"(["x"])");
}

// Projections move elements out of arrays they computed themselves; the
// literals of the tree and the searched document must stay as they were.
TEST(ExpressionTest, SearchingLeavesLiteralsAndDocumentIntact) {
  // The literals are flattened and projected alone, then together with the document, and last the
  // document is flattened by itself, so both sources of elements are exercised.
  const char* expressions[] = {"`[[1, null], [2]]`[]", "`[[1, null], [2]]`[*]", "[@, `[1]`][][]", "@[]"};
  const json::Value doc = Json("[[3], 4]");
  // The state of the document before the first search, compared with it after the last one.
  const json::Value copy = doc;
  for (const char* text : expressions) {
    Result<Expression> e = Compile(text);
    ASSERT_TRUE(e.has_value()) << text;
    // Both searches use the same compiled tree. If the first one moved elements out of a literal,
    // the second would print something else.
    Result<json::Value> first = e->Search(doc);
    Result<json::Value> second = e->Search(doc);
    ASSERT_TRUE(first.has_value() && second.has_value()) << text;
    EXPECT_EQ(CompactText(*first), CompactText(*second)) << text;
  }
  EXPECT_EQ(doc, copy);
}

// Pins the whole text of each error, as callers may show it, together with its kind. Offsets count
// bytes from 0: in "a.b]" the bracket is at 3.
TEST(ExpressionTest, ErrorsNameWhatWentWrong) {
  struct Case {
    const char* expression;
    // Rows that fail while compiling never reach the document, so theirs is just an empty object.
    const char* doc;
    ErrorKind kind;
    const char* text;
  } cases[] = {
      {"foo[", "{}", ErrorKind::kSyntax, "jmespath: unexpected end of expression: syntax error"},
      {"a.b]", "{}", ErrorKind::kSyntax, "jmespath: unexpected ']' at offset 3: syntax error"},
      {"a # b", "{}", ErrorKind::kSyntax, "jmespath: unexpected character '#' at offset 2: syntax error"},
      {"a = b", "{}", ErrorKind::kSyntax, "jmespath: '=' at offset 2 is not '==': syntax error"},
      {"'abc", "{}", ErrorKind::kSyntax, "jmespath: unterminated raw string at offset 0: syntax error"},
      {"`[1,`", "{}", ErrorKind::kSyntax, "jmespath: invalid JSON literal at offset 0: syntax error"},
      {"[99999999999999999999]", "{}", ErrorKind::kSyntax,
       "jmespath: number out of range at offset 1: syntax error"},
      // unknown functions and argument counts are found when compiling
      {"nope(@)", "{}", ErrorKind::kUnknownFunction, "jmespath: nope(): unknown function"},
      {"abs(`1`, `2`)", "{}", ErrorKind::kInvalidArity, "jmespath: abs() takes 1 argument, got 2: invalid arity"},
      {"merge()", "{}", ErrorKind::kInvalidArity,
       "jmespath: merge() takes at least 1 argument, got 0: invalid arity"},
      // argument types are checked when the call runs
      {"abs(a)", R"({"a":"x"})", ErrorKind::kInvalidType,
       "jmespath: abs() argument 1 must be number, got string: invalid type"},
      {"max(a)", R"({"a":[1,"x"]})", ErrorKind::kInvalidType,
       "jmespath: max() argument 1 must be array[number]|array[string], got array with string at index 1: "
       "invalid type"},
      {"sort_by(a, &k)", R"({"a":[{"k":1},{"k":"x"}]})", ErrorKind::kInvalidType,
       "jmespath: sort_by() expression must give only numbers or only strings, got string after number: "
       "invalid type"},
      {"map(a, b)", R"({"a":1,"b":[]})", ErrorKind::kInvalidType,
       "jmespath: map() argument 1 must be expression, got number: invalid type"},
      {"[&a]", "{}", ErrorKind::kInvalidType,
       "jmespath: an expression reference (&) is only allowed as a function argument: invalid type"},
      {"a[::0]", R"({"a":[1]})", ErrorKind::kInvalidValue, "jmespath: slice step cannot be 0: invalid value"},
  };
  for (const Case& c : cases) {
    Result<json::Value> got = Search(c.expression, Json(c.doc));
    // The message reads the value of got, which is sound because gtest evaluates it only when the
    // assertion fails, that is, when there is a value.
    ASSERT_FALSE(got.has_value()) << c.expression << " gave " << CompactText(*got);
    EXPECT_EQ(got.error().text(), c.text) << c.expression;
    EXPECT_EQ(KindOf(got.error()), c.kind) << c.expression;
  }
  // An error that wraps none of the kind errors has no kind.
  EXPECT_EQ(KindOf(Error::New("other")), std::nullopt);
  // The kind survives wrapping by callers.
  Result<Expression> bad = Compile("(");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(KindOf(Error::Wrap("rest call", bad.error())), ErrorKind::kSyntax);
}

// The limit is 1000 levels, so 5000 repeats must fail and 900 steps must pass. Chains of fields
// and pipes are bounded like brackets, although their text looks flat.
TEST(ExpressionTest, NestingIsBoundedInsteadOfExhaustingTheStack) {
  struct Case {
    const char* name;
    std::string expression;
    bool ok;
  } cases[] = {
      {"deep parentheses", Repeat("(", 5000) + "a" + Repeat(")", 5000), false},
      {"long field chain", "a" + Repeat(".a", 5000), false},
      {"long pipe chain", "a" + Repeat("|a", 5000), false},
      {"deep multi-select", Repeat("[", 5000) + "a" + Repeat("]", 5000), false},
      {"deep not", Repeat("!", 5000) + "a", false},
      {"deep projection", Repeat("a[*].", 5000) + "a", false},
      {"chain within the bound", "a" + Repeat(".a", 900), true},
      {"projections within the bound", Repeat("a[*].", 300) + "a", true},
  };
  // Only the first three field steps find something here. The rest of a long chain runs on over
  // null, which still counts as a successful search.
  const json::Value doc = Json(R"({"a":{"a":{"a":[]}}})");
  for (const Case& c : cases) {
    Result<json::Value> got = Search(c.expression, doc);
    EXPECT_EQ(got.has_value(), c.ok) << c.name;
    // The expectation above does not stop the test, so the error is read only when there really is
    // one.
    if (!c.ok && !got) {
      EXPECT_EQ(KindOf(got.error()), ErrorKind::kSyntax) << c.name;
    }
  }
}

// Results built during a search (multi-selects, function results, slices)
// are searched further; under the sanitizer build a part of a dropped
// intermediate value would show up here.
TEST(ExpressionTest, SearchesOverComputedValues) {
  // The list has k = 2 before k = 1, so sorting or taking the minimum must pick the second
  // element. An implementation that just kept the document's order would give "two" where "one" is
  // wanted.
  const json::Value doc = Json(R"({
    "a": {"x": "ax", "n": [3, 1, 2]}, "b": {"x": "bx", "y": {"z": "bz"}},
    "list": [{"k": 2, "v": {"w": "two"}}, {"k": 1, "v": {"w": "one"}}]
  })");
  // Two rows traced: in `[list, list][0:1][].k` the slice keeps one of the two lists, flattening
  // gives its two elements, and their k values are 2 and 1. In `[[b], [b]][][]` the first flatten
  // gives two objects and the second leaves them as they are, since they are not arrays.
  struct Case {
    const char* expression;
    const char* want;
  } cases[] = {
      {"[a, b][1].y.z", R"("bz")"},
      {"{p: b}.p.y", R"({"z":"bz"})"},
      {"merge(a, b).y.z", R"("bz")"},
      {"sort_by(list, &k)[0].v.w", R"("one")"},
      {"max_by(list, &k).v", R"({"w":"two"})"},
      {"min_by([list[0], list[1]], &k).v.w", R"("one")"},
      {"to_array(b)[0].y", R"({"z":"bz"})"},
      {"not_null(missing, [b][0]).y.z", R"("bz")"},
      {"max([a.n, `[7, 5]`][])", "7"},
      {"(missing || [b])[0].x", R"("bx")"},
      {"list[::-1].v.w", R"(["one","two"])"},
      {"[list, list][0:1][].k", "[2,1]"},
      {"sort(a.n)[-1:]", "[3]"},
      {"reverse(list)[0] | v | w", R"("one")"},
      {"map(&v, [list][])[*].w", R"(["two","one"])"},
      {"values({p: b})[0].y", R"({"z":"bz"})"},
      {"[b][?x == 'bx'].y.z", R"(["bz"])"},
      {"[[b]][][].y | [0]", R"({"z":"bz"})"},
      {"[a.n, `[9, null]`][]", "[3,1,2,9]"},
      {"[b, b][*].x", R"(["bx","bx"])"},
      {"[[b], [b]][][]", R"([{"x":"bx","y":{"z":"bz"}},{"x":"bx","y":{"z":"bz"}}])"},
  };
  for (const Case& c : cases) {
    // The one-off Search drops its compiled tree before the result is printed, so a result still
    // pointing into the tree would show up here too.
    Result<json::Value> got = Search(c.expression, doc);
    ASSERT_OK(got) << c.expression;
    EXPECT_EQ(CompactText(*got), c.want) << c.expression;
  }
}

// The large integers sit where a double loses exactness: 9007199254740993 is 2^53 + 1, which a
// double rounds to 2^53, so both the sum and the comparison would come out wrong if done in
// doubles. 9223372036854775808 is 2^63, one more than int64 holds, and is reached once by adding
// and once by taking an absolute value.
TEST(ExpressionTest, ValuesTheSuiteLeavesOpen) {
  struct Case {
    // Shown on failure, because the expression alone does not tell rows apart: `sum(@)` occurs
    // twice.
    const char* name;
    const char* expression;
    // The UTF-8 rows hold characters of one, two and four bytes, so a length of 3 shows that code
    // points are counted and not the 7 bytes.
    const char* doc;
    // JSON text that is parsed and written again before the comparison, so its spacing does not
    // matter. In the reversed string the literal is split before the last letter, since "a" is a
    // hex digit and would otherwise extend the escape \xBC.
    const char* want;
  } cases[] = {
      // integers stay exact through sum, abs, ceil and comparisons
      {"exact sum", "sum(@)", "[9007199254740993, 1]", "9007199254740994"},
      {"sum overflowing 64 bits", "sum(@)", "[9223372036854775807, 1]", "9223372036854775808"},
      {"abs of the most negative integer", "abs(@)", "-9223372036854775808", "9223372036854775808"},
      {"ceil of an integer", "ceil(@)", "9007199254740993", "9007199254740993"},
      {"integers compare exactly", "[0] < [1]", "[9007199254740992, 9007199254740993]", "true"},
      {"integer equals double", "`1` == `1.0`", "null", "true"},
      {"ordering a string", "'a' < 'b'", "null", "null"},
      // to_string writes JSON as JSON.stringify does: only what JSON requires is escaped
      {"to_string escapes", "to_string(@)", R"({"b":"<&>\n\u0001","a":[1.5,1e-7,true,null]})",
       R"("{\"a\":[1.5,1e-7,true,null],\"b\":\"<&>\\n\\u0001\"}")"},
      {"to_string of a string", "to_string(@)", R"("x\"y")", R"("x\"y")"},
      // to_number reads JSON numbers, with surrounding white space
      {"to_number with spaces", "to_number(' 4 ')", "null", "4"},
      {"to_number large integer", "to_number('12345678901234567890')", "null", "12345678901234567000"},
      {"to_number leading zero", "to_number('01')", "null", "null"},
      {"to_number hex", "to_number('0x10')", "null", "null"},
      {"to_number too large", "to_number('1e999')", "null", "null"},
      {"to_number empty", "to_number('')", "null", "null"},
      // strings count and reverse by code points
      {"length of UTF-8", "length(@)", "\"a\xC3\xBC\xF0\x9D\x84\x9E\"", "3"},
      {"reverse of UTF-8", "reverse(@)", "\"a\xC3\xBC\xF0\x9D\x84\x9E\"", "\"\xF0\x9D\x84\x9E\xC3\xBC" "a\""},
      // objects are visited in byte order of their keys
      {"keys", "keys(@)", R"({"b":1,"B":2,"a":3})", R"(["B","a","b"])"},
      {"values", "values(@)", R"({"b":1,"B":2,"a":3})", "[2,3,1]"},
      {"object projection", "*", R"({"b":1,"B":2,"a":3})", "[2,3,1]"},
      // a literal that is not JSON reads as a string, as older expressions wrote them
      {"legacy literal", "`foo`", "null", R"("foo")"},
      {"legacy literal with escape", "` a\\u0062`", "null", R"("ab")"},
      // steps longer than the array visit one element
      {"huge positive step", "[::9223372036854775807]", "[1,2,3]", "[1]"},
      {"huge negative step", "[::-9223372036854775808]", "[1,2,3]", "[3]"},
      {"most negative index", "[-9223372036854775808]", "[1]", "null"},
      // contains with a non-string search in a string
      {"contains number in string", "contains('a1', `1`)", "null", "false"},
      // the slice step is checked only when a slice is taken
      {"zero step over null", "missing[::0]", "{}", "null"},
  };
  for (const Case& c : cases) {
    // Search gives one result for errors of both stages, so a row fails here whether its
    // expression does not compile or its evaluation goes wrong.
    Result<json::Value> got = Search(c.expression, Json(c.doc));
    ASSERT_OK(got) << c.name;
    // Compared as written, so an integer that lost its exactness shows.
    EXPECT_EQ(CompactText(*got), CompactText(Json(c.want))) << c.name;
  }
}

}  // namespace
}  // namespace common::jmespath
