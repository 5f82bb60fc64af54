#include "common/json/value.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "common/json/writer.h"
#include "common/testing/status_matchers.h"

namespace common::json {
namespace {

std::string Compact(const Value& v) {
  std::string out;
  Writer w(out);
  w.Write(v);
  return out;
}

TEST(ParseTest, DocumentsReadBackAsGoReadsThem) {
  struct Case {
    const char* name;
    std::string text;
    std::string compact;  // the parsed value written back
  } cases[] = {
      // objects come out with their keys in byte order
      {"sorted keys", R"({"b":1,"a":[true,null,"x"],"B":{}})", R"({"B":{},"a":[true,null,"x"],"b":1})"},
      // a repeated key keeps its last value
      {"duplicate key", R"({"a":1,"a":2})", R"({"a":2})"},
      // integers stay exact; other numbers are doubles in their shortest form
      {"numbers", "[1, -7, 1.0, 1e2, 1.5, 9223372036854775807, 12345678901234567890]",
       "[1,-7,1,100,1.5,9223372036854775807,12345678901234567000]"},
      // surrounding whitespace is allowed
      {"whitespace", " \n\t{ \"a\" : [ ] } \r\n", R"({"a":[]})"},
      // a lone byte that is not UTF-8 becomes U+FFFD
      {"invalid UTF-8", "[\"a\xff" "b\"]", "[\"a\xEF\xBF\xBD" "b\"]"},
      // after an escaped quote the scan is still inside the string
      {"invalid UTF-8 after escaped quote", "\"\\\"\xC0\"", "\"\\\"\xEF\xBF\xBD\""},
      // an unpaired high surrogate escape becomes U+FFFD, the next text stays
      {"lone high surrogate", R"("\ud800x")", "\"\xEF\xBF\xBDx\""},
      // a low surrogate without its high half, too
      {"lone low surrogate", R"("\udc00")", "\"\xEF\xBF\xBD\""},
      // a high surrogate followed by a non-surrogate escape: only the first is replaced
      {"high surrogate then escape", R"("\ud800\u0041")", "\"\xEF\xBF\xBD" "A\""},
      // a proper pair is one character
      {"surrogate pair", R"("\ud83d\ude00")", "\"\xF0\x9F\x98\x80\""},
  };
  for (const Case& c : cases) {
    Result<Value> v = Parse(c.text);
    ASSERT_OK(v) << c.name;
    EXPECT_EQ(Compact(*v), c.compact) << c.name;
  }
}

TEST(ParseTest, SyntaxErrorsNameTheOffset) {
  struct Case {
    const char* name;
    std::string text;
    std::string error;
  } cases[] = {
      {"empty input", "", "json: syntax error at offset 0: unexpected end of input; expected '[', '{', or a literal"},
      {"bad literal", R"({"a":x})", "json: syntax error at offset 6: invalid literal"},
      {"trailing text", R"({"a":1} x)", "json: syntax error at offset 9: invalid literal; expected end of input"},
      {"unclosed array", "[1,2", "json: syntax error at offset 4: unexpected end of input; expected ']'"},
      {"missing colon", R"({"a" 1})",
       "json: syntax error at offset 6: unexpected number literal; expected ':'"},
      {"number overflow", "[1e400]", "json: syntax error at offset 6: number overflow"},
      // Read as U+FFFD, invalid UTF-8 takes more bytes than it had: the
      // offset is the text's.
      {"invalid UTF-8 before the fault", "{\"a\":\"\xff\xff\",\"b\" 1}",
       "json: syntax error at offset 15: unexpected number literal; expected ':'"},
      {"invalid UTF-8 at the end", "[\"a\xff", "json: syntax error at offset 4: invalid string: missing closing quote"},
  };
  for (const Case& c : cases) {
    Result<Value> v = Parse(c.text);
    EXPECT_ERROR_TEXT(v, c.error) << c.name;
  }
}

// A request body or a configuration file may hold a password next to the
// fault: the error keeps the offset and what was wrong, and none of the
// bytes read.
TEST(ParseTest, SyntaxErrorsQuoteNoInput) {
  struct Case {
    const char* name;
    std::string text;
    std::string error;
  } cases[] = {
      {"unquoted secret", R"({"password":s3cret})", "json: syntax error at offset 13: invalid literal"},
      {"text after the secret", R"({"login":"u","password":"s3cret" x})",
       "json: syntax error at offset 34: invalid literal; expected '}'"},
      {"secret without its closing quote", R"({"password":"s3cret)",
       "json: syntax error at offset 19: invalid string: missing closing quote"},
      {"body cut after the secret", R"({"password":"s3cret",)",
       "json: syntax error at offset 21: unexpected end of input; expected string literal"},
      {"control character inside the secret", "{\"password\":\"s3\x01" "cret\"}",
       "json: syntax error at offset 16: invalid string: control character U+0001 (SOH) must be escaped to "
       "\\u0001"},
      {"control character after the secret", "{\"password\":\"s3cret\"\x01}",
       "json: syntax error at offset 21: invalid literal; expected '}'"},
      {"line feed inside the secret", "{\"password\":\"s3\ncret\"}",
       "json: syntax error at offset 16: invalid string: control character U+000A (LF) must be escaped to "
       "\\u000A or \\n"},
      {"bad escape inside the secret", R"({"password":"s3\q"})",
       "json: syntax error at offset 17: invalid string: forbidden character after backslash"},
      {"ill-formed UTF-8 after the secret", "{\"password\":\"s3cret\"\xff}",
       "json: syntax error at offset 21: invalid literal; expected '}'"},
      // The quoted bytes may themselves read like the end of the text.
      {"secret that imitates the tail", R"({"password":"a"} s3'; expected end of input)",
       "json: syntax error at offset 18: invalid literal; expected end of input"},
      {"secret that imitates a lexer message", R"({"password":"a"} s3'; last read: 'x)",
       "json: syntax error at offset 18: invalid literal; expected end of input"},
      {"trailing secret", R"({"password":"a"} s3cret)",
       "json: syntax error at offset 18: invalid literal; expected end of input"},
      {"secret as a number", R"({"pin":-s3})",
       "json: syntax error at offset 9: invalid number; expected digit after '-'"},
      {"number overflow", R"({"pin":1e400})", "json: syntax error at offset 12: number overflow"},
      {"end of input", R"({"password":"a")", "json: syntax error at offset 15: unexpected end of input; expected '}'"},
  };
  for (const Case& c : cases) {
    Result<Value> v = Parse(c.text);
    ASSERT_FALSE(v.has_value()) << c.name;
    EXPECT_EQ(v.error().text(), c.error) << c.name;
    EXPECT_EQ(v.error().text().find("s3"), std::string::npos) << c.name;
    const SyntaxErrorInfo* info = v.error().Find<SyntaxErrorInfo>();
    ASSERT_NE(info, nullptr) << c.name;
    EXPECT_EQ(fmt::format("json: syntax error at offset {}: {}", info->offset, info->reason), c.error) << c.name;
    Status checked = Validate(c.text);
    ASSERT_FALSE(checked.has_value()) << c.name;
    EXPECT_EQ(checked.error().text().find("s3"), std::string::npos) << c.name << ": " << checked.error().text();
    EXPECT_TRUE(checked.error().text().starts_with("json: syntax error at offset ")) << c.name;
  }
}

TEST(ParseTest, NestingIsLimited) {
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  Result<Value> deepest = Parse(nested(kMaxDepth));
  ASSERT_OK(deepest);
  EXPECT_EQ(Compact(*deepest), nested(kMaxDepth));
  Result<Value> too_deep = Parse(nested(kMaxDepth + 1));
  EXPECT_ERROR_TEXT(too_deep, "json: exceeded max depth");
}

// A document that anyone may send is read only while its tree stays within
// a small multiple of its text: values packed densely ("[0,0,...]") take
// some thirty times their text and are refused; records, lists of
// records and long strings read as Parse reads them.
TEST(ParseTest, BoundedParseRefusesTreesFarLargerThanTheirText) {
  auto repeated = [](const std::string& open, const std::string& item, const std::string& close, int n) {
    std::string text = open;
    for (int i = 0; i < n; ++i) text += (i > 0 ? "," : "") + item;
    return text + close;
  };
  struct Case {
    const char* name;
    std::string text;
    bool refused;
  } cases[] = {
      {"dense numbers", repeated("[", "0", "]", 1 << 17), true},
      {"dense empty lists", repeated("[", "[]", "]", 1 << 17), true},
      {"dense empty strings", repeated("{\"a\":[", "\"\"", "]}", 1 << 17), true},
      {"records of names and values",
       repeated("{\"rows\":[", R"({"name":"a name","label":"Some label","seq":"10","kind":"ITEM"})", "]}", 1 << 12),
       false},
      {"one long string", "{\"login\":\"" + std::string(1 << 20, 'a') + "\"}", false},
      {"small document of small values", "[0,0,0,[],{},\"\"]", false},
  };
  for (const auto& c : cases) {
    auto bounded = ParseBounded(c.text);
    auto plain = Parse(c.text);
    ASSERT_OK(plain) << c.name;
    if (c.refused) {
      ASSERT_FALSE(bounded.has_value()) << c.name;
      EXPECT_EQ(bounded.error().text(), "json: document too large for its text") << c.name;
    } else {
      ASSERT_OK(bounded) << c.name;
      EXPECT_EQ(*bounded, *plain) << c.name;
    }
  }
}

TEST(ValueTest, NumbersAsIntegersAndDoubles) {
  struct Case {
    const char* name;
    const char* text;
    std::optional<int64_t> as_int;
    double as_double;
  } cases[] = {
      {"integer", "42", 42, 42},
      // integral doubles count as integers: 20.0 is the page 20
      {"integral double", "20.0", 20, 20},
      {"exponent", "2e1", 20, 20},
      {"fraction", "1.5", std::nullopt, 1.5},
      {"smallest int64", "-9223372036854775808", INT64_MIN, -9223372036854775808.0},
      // 2^63 does not fit an int64
      {"beyond int64", "9223372036854775808", std::nullopt, 9223372036854775808.0},
  };
  for (const Case& c : cases) {
    Result<Value> v = Parse(c.text);
    ASSERT_TRUE(v.has_value()) << c.name;
    EXPECT_EQ(v->kind(), Value::Kind::kNumber) << c.name;
    EXPECT_EQ(v->GetInt(), c.as_int) << c.name;
    EXPECT_EQ(v->GetNumber(), c.as_double) << c.name;
  }
  EXPECT_EQ(Value("7").GetNumber(), std::nullopt);
}

TEST(ValueTest, EqualityAndLookup) {
  EXPECT_EQ(Value(1), Value(1.0));
  EXPECT_NE(Value(1), Value("1"));
  EXPECT_NE(Value(), Value(false));
  Result<Value> a = Parse(R"({"x":[1,{"y":null}],"z":"t"})");
  Result<Value> b = Parse(R"({"z":"t","x":[1.0,{"y":null}]})");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  ASSERT_NE(a->Find("z"), nullptr);
  EXPECT_EQ(*a->Find("z")->GetString(), "t");
  EXPECT_EQ(a->Find("Z"), nullptr);
  EXPECT_EQ(Value(3).Find("z"), nullptr);
}

TEST(ValidateTest, AcceptsOnlyStrictJson) {
  EXPECT_TRUE(Validate(R"( {"a": [1, "<b>"]} )").has_value());
  struct Case {
    const char* name;
    std::string text;
  } bad[] = {
      {"invalid UTF-8 is not repaired", "\"\xff\""},
      {"trailing text", "{} {}"},
      {"empty", ""},
      {"unclosed", R"({"a":)"},
  };
  for (const Case& c : bad) {
    Status s = Validate(c.text);
    ASSERT_FALSE(s.has_value()) << c.name;
    EXPECT_TRUE(s.error().text().starts_with("json: syntax error at offset ")) << c.name << ": " << s.error().text();
  }
}

}  // namespace
}  // namespace common::json
