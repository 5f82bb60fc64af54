/*
 * Pins the exact bytes the writer produces, since clients compare or parse that text. Tables of
 * inputs and expected outputs cover string escapes, number forms and non-finite values; longer
 * call sequences cover comma placement, raw documents and Value trees. The cases write into a
 * local string and compare it whole, and the status is checked where success or failure matters.
 */
#include "common/json/writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "common/json/value.h"

namespace common::json {
namespace {

std::string Quoted(std::string_view s) {
  std::string out;
  AppendQuoted(out, s);
  return out;
}

// Some inputs are split into adjacent literals, such as "\xff" "b", because a hex escape takes in
// all hex digits that follow and would swallow the b.
TEST(WriterTest, EscapesStringsAsGoDoes) {
  struct Case {
    const char* name;
    // A std::string rather than a C string, so that the control-character case can hold a NUL and
    // keep its length of 3.
    std::string in;
    std::string out;
  } cases[] = {
      {"quote", "a\"b", R"("a\"b")"},
      {"backslash", "a\\b", R"("a\\b")"},
      {"line feed", "a\nb", R"("a\nb")"},
      {"carriage return", "\r", R"("\r")"},
      {"tab", "\t", R"("\t")"},
      // backspace and form feed have no short form here
      {"backspace", "\b", R"("\u0008")"},
      {"form feed", "\f", R"("\u000c")"},
      {"other control", std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"less than", "<", R"("\u003c")"},
      {"greater than", ">", R"("\u003e")"},
      {"ampersand", "a&b", R"("a\u0026b")"},
      {"script tag", "</script>", R"("\u003c/script\u003e")"},
      // DEL and slash stay as they are
      {"delete and slash", "\x7f/", "\"\x7f/\""},
      {"line separator", "a\xE2\x80\xA8" "b", R"("a\u2028b")"},
      {"paragraph separator", "\xE2\x80\xA9", R"("\u2029")"},
      // other non-ASCII text is copied
      {"non-ASCII", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\""},
      {"U+FFFD itself", "\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},
      // each byte that starts no valid sequence gives one U+FFFD
      {"stray byte", "a\xff" "b", R"("a\ufffdb")"},
      {"continuation byte", "\x80", R"("\ufffd")"},
      {"overlong NUL", "\xC0\x80", R"("\ufffd\ufffd")"},
      {"encoded surrogate", "\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"truncated at end", "\xE2\x82", R"("\ufffd\ufffd")"},
      {"truncated before ASCII", "\xE2\x82" "A", R"("\ufffd\ufffdA")"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
      {"empty", "", R"("")"},
  };
  for (const Case& c : cases) EXPECT_EQ(Quoted(c.in), c.out) << c.name;
}

// The rows sit on both sides of the switch to exponent form: 1e20 and 1e-6 are still plain, 1e21
// and 1e-7 are not. Negative zero keeps its sign.
TEST(WriterTest, NumbersInShortestForm) {
  struct Case {
    const char* name;
    double value;
    const char* out;
  } doubles[] = {
      {"zero", 0.0, "0"},
      {"negative zero", -0.0, "-0"},
      {"integral", 1.0, "1"},
      {"hundred", 100.0, "100"},
      {"half", 0.5, "0.5"},
      {"tenth", 0.1, "0.1"},
      {"third", 1.0 / 3, "0.3333333333333333"},
      {"negative", -2.5, "-2.5"},
      {"just below exponent form", 1e20, "100000000000000000000"},
      {"exponent form from 1e21", 1e21, "1e+21"},
      {"large with fraction digits", 1.5e21, "1.5e+21"},
      {"smallest plain", 1e-6, "0.000001"},
      {"small exponent without zero padding", 1e-7, "1e-7"},
      {"small with digits", 1.23e-10, "1.23e-10"},
      {"largest double", std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
  };
  // A fresh writer per row keeps commas from an earlier value out of the text.
  for (const Case& c : doubles) {
    std::string out;
    Writer w(out);
    w.Double(c.value);
    EXPECT_EQ(out, c.out) << c.name;
    EXPECT_TRUE(w.status().has_value()) << c.name;
  }
  struct FloatCase {
    const char* name;
    float value;
    const char* out;
  } floats[] = {
      {"float tenth keeps its own digits", 0.1f, "0.1"},
      {"float exponent form", 1e21f, "1e+21"},
      {"float small", 1e-7f, "1e-7"},
  };
  for (const FloatCase& c : floats) {
    std::string out;
    Writer w(out);
    // Float must pick digits in float precision; formatting 0.1f as a double would add digits that
    // show up here.
    w.Float(c.value);
    EXPECT_EQ(out, c.out) << c.name;
  }
  std::string out;
  Writer w(out);
  w.BeginArray();
  // The extremes of both integer types are the longest outputs, 20 characters each.
  w.Int(INT64_MIN);
  w.Uint(UINT64_MAX);
  w.EndArray();
  EXPECT_EQ(out, "[-9223372036854775808,18446744073709551615]");
}

TEST(WriterTest, NonFiniteNumbersFail) {
  struct Case {
    double value;
    const char* error;
  } cases[] = {
      {std::nan(""), "json: unsupported value: NaN"},
      {std::numeric_limits<double>::infinity(), "json: unsupported value: +Inf"},
      {-std::numeric_limits<double>::infinity(), "json: unsupported value: -Inf"},
  };
  for (const Case& c : cases) {
    std::string out;
    Writer w(out);
    w.Double(c.value);
    // For the infinities, an error that replaced the first would now read NaN and fail the text
    // check. The NaN row cannot tell the two apart.
    w.Double(std::nan(""));  // the first failure is kept
    // ASSERT ends the test here on success, before error() is read from a status that holds none.
    ASSERT_FALSE(w.status().has_value()) << c.error;
    EXPECT_EQ(w.status().error().text(), c.error);
  }
}

TEST(WriterTest, PlacesCommasAndColons) {
  std::string out = "prefix:";  // the writer appends
  Writer w(out);
  w.BeginObject();
  w.Key("a");
  w.BeginArray();
  w.Int(1);
  w.BeginObject();
  w.Key("b");
  w.Null();
  w.Key("c");
  w.Bool(false);
  w.EndObject();
  // The empty array follows a closed object, so its comma comes from the flag EndObject set;
  // BeginArray then clears it, and EndArray sets it for "s".
  w.BeginArray();
  w.EndArray();
  w.String("s");
  w.EndArray();
  w.Key("<k>");
  w.BeginObject();
  w.EndObject();
  w.EndObject();
  EXPECT_EQ(out, R"(prefix:{"a":[1,{"b":null,"c":false},[],"s"],"\u003ck\u003e":{}})");
}

TEST(WriterTest, RawDocumentsVerbatimWhenValid) {
  std::string out;
  Writer w(out);
  w.BeginArray();
  // Spaces, key order, the trailing zero of 2.50 and the unescaped <&> must all survive, which
  // shows that the text is copied and not rewritten.
  w.Raw(R"( { "b" : [1, 2.50], "a" : "<&>" } )");
  w.Raw("null");
  w.EndArray();
  EXPECT_TRUE(w.status().has_value());
  EXPECT_EQ(out, R"([ { "b" : [1, 2.50], "a" : "<&>" } ,null])");

  std::string bad;
  Writer wb(bad);
  // The input is five bytes long, so the error at offset 5 points just past its end.
  wb.Raw(R"({"a":)");
  ASSERT_FALSE(wb.status().has_value());
  EXPECT_EQ(wb.status().error().text(),
            "json: invalid raw JSON value: json: syntax error at offset 5: unexpected end of input; expected '[', "
            "'{', or a literal");
}

TEST(WriterTest, ValuesWithSortedKeys) {
  // Keys go in as zeta, Alpha, mid and come out as Alpha, mid, zeta: byte order puts capitals
  // before small letters.
  Value::Object object;
  object.emplace("zeta", Value(1));
  object.emplace("Alpha", Value(Value::Array{Value(), Value(true), Value(0.25), Value("x<")}));
  object.emplace("mid", Value(Value::Object{}));
  std::string out;
  Writer w(out);
  w.Write(Value(std::move(object)));
  EXPECT_EQ(out, R"({"Alpha":[null,true,0.25,"x\u003c"],"mid":{},"zeta":1})");
}

}  // namespace
}  // namespace common::json
