/*
 * Checks the text forms of database values without a server, by passing literal texts and type
 * names to ToString and comparing whole results. The main table runs through the kinds of value
 * one after another, including their rounding, range and NULL edges. Two smaller tests call
 * FormatFloat and EncodeUUID directly, for the longest finite number and for the layout of the
 * bytes. The tests share no state and can run in any order.
 */
#include "muro/pkg/utils/text_form.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <string>

namespace muro::utils {
namespace {

// One row of the ToString table: an input text with its column type, and the exact output
// expected.
struct Case {
  // Printed when the row fails, as the only label that tells rows with equal inputs apart.
  const char* name;
  // std::nullopt stands for NULL, which differs from an empty text as input although both can give
  // empty output.
  Text text;
  // Compared exactly by KindOf, so it is in upper case; a name KindOf does not list, even an empty
  // one, counts as text.
  const char* type_name;
  // A std::string rather than a char pointer, because the bytea rows may expect a zero byte, where
  // a C string would end.
  std::string want;
};

TEST(ToStringTest, Table) {
  // Some results worth tracing. 0.125 and 0.375 are exact in binary, so they are true ties and go
  // to the even digit, 0.12 and 0.38. A 1 with 400 zeros overflows a double and has a digit above
  // zero before the point, so OutOfRange gives infinity; "0." with 400 zeros and a 1 has none, so
  // it gives zero. Year 44 BC becomes 1 - 44 = -43, and year 1 BC becomes 0, padded to "0000".
  const Case cases[] = {
      // NULL is the empty text whatever the type.
      {"null text", std::nullopt, "TEXT", ""},
      {"null integer", std::nullopt, "INT4", ""},
      {"null json", std::nullopt, "JSONB", ""},
      // Integers keep every digit.
      {"negative int4", "-42", "INT4", "-42"},
      {"int8 max", "9223372036854775807", "INT8", "9223372036854775807"},
      {"int2", "7", "INT2", "7"},
      // 64-bit floats: two decimals, rounded on the exact binary value.
      {"pi", "3.14159", "FLOAT8", "3.14"},
      {"sign of a tiny negative stays", "-0.001", "FLOAT8", "-0.00"},
      {"negative zero", "-0", "FLOAT8", "-0.00"},
      {"2.5", "2.5", "FLOAT8", "2.50"},
      {"exact tie 0.125 to even", "0.125", "FLOAT8", "0.12"},
      {"exact tie 0.375 to even", "0.375", "FLOAT8", "0.38"},
      {"2.675 is below the tie in binary", "2.675", "FLOAT8", "2.67"},
      {"1e21 without exponent", "1e+21", "FLOAT8", "1000000000000000000000.00"},
      {"large negative", "-1.5e+22", "FLOAT8", "-15000000000000000000000.00"},
      {"tiny", "1e-300", "FLOAT8", "0.00"},
      {"nan", "NaN", "FLOAT8", "NaN"},
      {"infinity", "Infinity", "FLOAT8", "+Inf"},
      {"negative infinity", "-Infinity", "FLOAT8", "-Inf"},
      // 32-bit floats are widened first.
      {"float4 0.1", "0.1", "FLOAT4", "0.10"},
      {"float4 rounds in its own precision", "0.615", "FLOAT4", "0.62"},
      {"float8 of the same decimal", "0.615", "FLOAT8", "0.61"},
      {"float4 exponent output", "1.6777216e+07", "FLOAT4", "16777216.00"},
      // Decimal types go through a 64-bit double.
      {"numeric integral", "42", "NUMERIC", "42.00"},
      {"numeric fraction", "12.345", "NUMERIC", "12.35"},
      {"numeric beyond double precision", "12345678901234567890.123", "NUMERIC", "12345678901234567168.00"},
      {"numeric nan", "NaN", "NUMERIC", "NaN"},
      {"numeric beyond double range", "1" + std::string(400, '0'), "NUMERIC", "+Inf"},
      {"numeric below double range", "0." + std::string(400, '0') + "1", "NUMERIC", "0.00"},
      {"oracle number", "1.5", "NUMBER", "1.50"},
      {"oracle binary_float", "0.1", "BINARY_FLOAT", "0.10"},
      // Truth values.
      {"bool t", "t", "BOOL", "true"},
      {"bool f", "f", "BOOL", "false"},
      {"boolean word", "TRUE", "BOOLEAN", "true"},
      // Points in time: the date as sent, no zone conversion.
      {"date", "2024-03-05", "DATE", "05.03.2024"},
      {"timestamp late in the day", "2024-03-05 23:59:00", "TIMESTAMP", "05.03.2024"},
      {"timestamptz keeps its own zone", "2024-03-05 00:30:00+02", "TIMESTAMPTZ", "05.03.2024"},
      {"timestamptz with fraction", "2024-12-31 23:59:59.999999+05:30", "TIMESTAMPTZ", "31.12.2024"},
      {"oracle timestamp with time zone", "2024-03-05 23:59:00.000000 +01:00", "TIMESTAMP WITH TIME ZONE",
       "05.03.2024"},
      {"five-digit year", "12345-01-02", "DATE", "02.01.12345"},
      {"year 1 pads to four digits", "0001-01-01", "DATE", "01.01.0001"},
      {"year BC", "0044-03-15 BC", "DATE", "15.03.-0043"},
      {"timestamp BC", "0001-02-03 04:05:06 BC", "TIMESTAMP", "03.02.0000"},
      {"infinity stays", "infinity", "DATE", "infinity"},
      // Byte strings: the bytes themselves.
      {"bytea hex", "\\x48690a", "BYTEA", "Hi\n"},
      {"bytea empty", "\\x", "BYTEA", ""},
      {"bytea escape form", "a\\\\b\\001", "BYTEA", std::string("a\\b\x01")},
      {"bytea zero byte", "\\x610062", "BYTEA", std::string("a\0b", 3)},
      // JSON: objects as compact JSON with sorted keys, scalars by their kind.
      {"json object", R"({"b": 1, "a": [1, 2.5, "<x&y>"]})", "JSON",
       R"({"a":[1,2.5,"\u003cx\u0026y\u003e"],"b":1})"},
      {"jsonb nested sorted", R"({"z": {"y": null, "x": true}, "A": 1e21})", "JSONB",
       R"({"A":1e+21,"z":{"x":true,"y":null}})"},
      {"json string", R"("abc")", "JSON", "abc"},
      {"json number", "5", "JSON", "5.00"},
      {"json true", "true", "JSONB", "true"},
      {"json null", "null", "JSON", ""},
      {"json array is a list", "[1, 2]", "JSON", "Unrecognized type"},
      {"json unreadable", "{", "JSON", ""},
      // Texts pass unchanged.
      {"text", "a b\tc", "TEXT", "a b\tc"},
      {"empty text", "", "VARCHAR", ""},
      {"uuid", "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11", "UUID", "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11"},
      {"hstore", R"("a"=>"1")", "HSTORE", R"("a"=>"1")"},
      {"varchar2", "x", "VARCHAR2", "x"},
      {"no type name", "x", "", "x"},
      // Values the driver decodes into records of its own.
      {"array", "{1,2}", "_INT4", "Unrecognized type"},
      {"interval", "1 day", "INTERVAL", "Unrecognized type"},
      {"range", "[1,5)", "INT4RANGE", "Unrecognized type"},
      {"inet", "10.0.0.1", "INET", "Unrecognized type"},
  };
  for (const Case& c : cases) {
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch.
    EXPECT_EQ(ToString(c.text, c.type_name), c.want) << c.name;
  }
}

TEST(FormatFloatTest, LargestDoubleHasNoExponent) {
  std::string s = FormatFloat(std::numeric_limits<double>::max());
  // 309 integer digits plus the point and two decimals make 312 characters. This is the longest
  // positive output, and with a minus sign it is 313, which must fit the fixed buffer in
  // FormatFloat.
  EXPECT_EQ(s.size(), 309u + 3u);
  // Compares just the 17 leading digits that identify the largest double; the digits after them
  // are its exact binary value written out.
  EXPECT_TRUE(s.starts_with("17976931348623157")) << s;
  EXPECT_TRUE(s.ends_with(".00")) << s;
}

TEST(EncodeUUIDTest, Table) {
  std::array<uint8_t, 16> counting{};
  // Distinct bytes 0 to 15 reveal a swapped byte or a misplaced dash, and values below 16 show
  // that each byte keeps its leading zero.
  for (uint8_t i = 0; i < 16; ++i) counting[i] = i;
  std::array<uint8_t, 16> high{};
  // 0xAB is above 127, so it would expose a byte treated as signed, and its letters pin the lower
  // case of the output.
  high.fill(0xAB);
  // Sixteen bytes give 32 digits, and the dashes before bytes 4, 6, 8 and 10 bring the text to 36
  // characters.
  EXPECT_EQ(EncodeUUID(std::array<uint8_t, 16>{}), "00000000-0000-0000-0000-000000000000");
  EXPECT_EQ(EncodeUUID(counting), "00010203-0405-0607-0809-0a0b0c0d0e0f");
  EXPECT_EQ(EncodeUUID(high), "abababab-abab-abab-abab-abababababab");
}

}  // namespace
}  // namespace muro::utils
