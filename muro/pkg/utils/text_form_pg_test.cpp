// ToString over the texts the server really sends for each type.
#include <gtest/gtest.h>

#include <string>

#include "common/testing/test_database.h"
#include "muro/pkg/utils/text_form.h"

namespace muro::utils {
namespace {

class ServerTextTest : public common::testing::DatabaseTest {};

TEST_F(ServerTextTest, TextFormOfServerOutput) {
  struct Case {
    const char* expr;
    const char* type_name;
    std::string want;
  };
  const Case cases[] = {
      {"-42::int4", "INT4", "-42"},
      {"3.14159::float8", "FLOAT8", "3.14"},
      {"1e21::float8", "FLOAT8", "1000000000000000000000.00"},
      {"'0.1'::float4", "FLOAT4", "0.10"},
      {"16777216::float4", "FLOAT4", "16777216.00"},
      {"12.345::numeric", "NUMERIC", "12.35"},
      {"'NaN'::numeric", "NUMERIC", "NaN"},
      {"true", "BOOL", "true"},
      {"false", "BOOL", "false"},
      {"'2024-03-05'::date", "DATE", "05.03.2024"},
      {"'2024-03-05 23:59:00'::timestamp", "TIMESTAMP", "05.03.2024"},
      // 00:30 in Kolkata is the day before in UTC; the text keeps the session zone.
      {"'2024-03-05 00:30:00+05:30'::timestamptz", "TIMESTAMPTZ", "05.03.2024"},
      {"'0044-03-15 BC'::date", "DATE", "15.03.-0043"},
      {"'infinity'::timestamp", "TIMESTAMP", "infinity"},
      {"'\\x48690a00'::bytea", "BYTEA", std::string("Hi\n\0", 4)},
      {"'{\"b\": 1, \"a\": \"<\"}'::jsonb", "JSONB", R"({"a":"\u003c","b":1})"},
      {"'{\"b\": 1, \"a\": 2.50}'::json", "JSON", R"({"a":2.5,"b":1})"},
      {"'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'::uuid", "UUID", "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11"},
      {"array[1,2]", "_INT4", "Unrecognized type"},
  };
  Exec("set timezone = 'Asia/Kolkata'");
  for (const Case& c : cases) {
    auto r = db().Query(std::string("select ") + c.expr);
    ASSERT_TRUE(r.ok()) << c.expr << ": " << r.error();
    // PgResult::value stops at a zero byte; bytea text has none.
    EXPECT_EQ(ToString(r.value(0, 0), c.type_name), c.want) << c.expr;
  }
}

// One instant read in two session time zones: each text carries its own
// date, and the text form is the date of the text as sent, never converted.
TEST_F(ServerTextTest, TimestamptzDateFollowsTheSessionZoneOfTheText) {
  struct Case {
    const char* zone;
    std::string want_text;
    std::string want;
  };
  const Case cases[] = {
      {"UTC", "2024-03-04 19:00:00+00", "04.03.2024"},
      {"Asia/Kolkata", "2024-03-05 00:30:00+05:30", "05.03.2024"},
      {"America/Los_Angeles", "2024-03-04 11:00:00-08", "04.03.2024"},
      {"Pacific/Kiritimati", "2024-03-05 09:00:00+14", "05.03.2024"},
  };
  for (const Case& c : cases) {
    Exec(std::string("set timezone = '") + c.zone + "'");
    auto r = db().Query("select '2024-03-04 19:00:00+00'::timestamptz");
    ASSERT_TRUE(r.ok()) << c.zone << ": " << r.error();
    EXPECT_EQ(r.value(0, 0), c.want_text) << c.zone;
    EXPECT_EQ(ToString(r.value(0, 0), "TIMESTAMPTZ"), c.want) << c.zone;
  }
}

}  // namespace
}  // namespace muro::utils
